#!/usr/bin/env python3
"""make sign all or nothing: one table of cases, each a run of make sign's
driver (release/signing/sign-release.py) on a copy of the release, at a pseudo
terminal that answers its prompts, and its outcome: either the release as
it was, byte for byte, with one line that says why, or the whole signed
release, which verifies.

    sign_cases_test.py WORK DIST

WORK is made afresh, and everything in it lies under a folder whose path
holds blanks and a letter beyond ASCII ("dir with spaces/calcolatrice è"):
the copies of the release, the throwaway OpenPGP keys (sign_test.py's),
a certificate authority with an intermediate and a code-signing
certificate of the publisher the MSIs name (its root in no file make sign
is given, as a CA delivers it), a time-stamping authority on the loopback
(authenticode_test.py's), SoftHSM2 tokens holding the key, and in front of
them a small PKCS#11 module (token_shim.c) that counts wrong PINs and
locks after three, as hardware does, and a relay in front of the
time-stamping authority that goes silent after the checks. A run whose
process group is killed (SIGKILL) must leave no process and write nothing
after; every run leaves no process behind. The cases that need root (a
folder made immutable, a full file system, a dist/ that is a mount point)
fail, saying why, where they cannot be tried.
"""

import glob
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

from harness import ROOT, at_terminal, driver
from authenticode_test import MODULE, TimeStamps, certificate, make_authority, openssl
from sign_test import PASSPHRASE, make_key

DRIVER = ["python3", os.path.join(ROOT, "release", "signing", "sign-release.py")]
SPACED = os.path.join("dir with spaces", "calcolatrice è")
PIN, SO_PIN, TOKEN = "4815-prova", "0000-prova", "calcolatrice prova"
# A case's outcome: dist/ as it was, the whole signed release, or either
# (Ctrl-C at the very moment of the replacement).
unchanged, signed, either = "unchanged", "signed", "either"
OPENPGP_PROMPT = b"make sign: the passphrase of the OpenPGP key"
PIN_PROMPT = b"make sign: the PIN of the token"
# A bound on one run of make sign; on how long the processes of a run
# killed with SIGKILL may take to end (the kernel's work alone).
TIMEOUT = 600
KILLED_TIMEOUT = 5
# What the last line of a signed run says of what was signed.
STAMPED = ["whole signed", "the exes and MSIs with Authenticode, time-stamped by"]


class Paths:
    """Where everything of the run lies, under WORK/SPACED."""

    def __init__(self, work):
        self.top = os.path.join(work, SPACED)
        self.keys = os.path.join(self.top, "chiavi OpenPGP")
        self.authority = os.path.join(self.top, "autorità")
        self.tmp = os.path.join(self.top, "tmp")
        self.unsigned = os.path.join(self.top, "rilascio")

    def key(self, name):
        return os.path.join(self.keys, name + ".secret.asc")


def sh(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise SystemExit("sign_cases_test.py: %s: %s" % (command[0], (done.stdout + done.stderr)
                                                         .strip()))
    return done.stdout


def make_chain(folder):
    """The authority (authenticode_test.py's, its ca.pem the root), an
    intermediate it certifies, and the code-signing certificate the
    intermediate certifies: leaf+intermediate.pem (the chain as a CA
    delivers it), intermediate+leaf.pem (out of order) and leaf.pem (the
    intermediate missing)."""
    make_authority(folder)
    with open(os.path.join(folder, "extensions.cnf"), "a") as f:
        f.write("[intermediate]\nbasicConstraints = critical,CA:TRUE,pathlen:0\n"
                "keyUsage = critical,keyCertSign,cRLSign\n")
    certificate(folder, "intermediate", "calcolatrice test intermediate", "intermediate")
    key = os.path.join(folder, "leaf.key")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", key + ".csr",
            "-subj", "/O=The calcolatrice developers/CN=The calcolatrice developers",
            "-config", os.path.join(folder, "extensions.cnf"))
    openssl("x509", "-req", "-in", key + ".csr", "-CA", os.path.join(folder, "intermediate.pem"),
            "-CAkey", os.path.join(folder, "intermediate.key"), "-CAcreateserial", "-out",
            os.path.join(folder, "leaf.pem"), "-days", "30", "-extfile",
            os.path.join(folder, "extensions.cnf"), "-extensions", "signing")
    for chain, names in (("leaf+intermediate.pem", ("leaf.pem", "intermediate.pem")),
                         ("intermediate+leaf.pem", ("intermediate.pem", "leaf.pem"))):
        with open(os.path.join(folder, chain), "w") as f:
            for name in names:
                with open(os.path.join(folder, name)) as g:
                    f.write(g.read())


def make_locking_token(paths, name):
    """A SoftHSM2 token of its own holding the leaf's key, and the module
    in front of it that locks after three wrong PINs, its count in a file
    of its own: (the module, SOFTHSM2_CONF)."""
    folder = os.path.join(paths.top, "token " + name)
    os.makedirs(os.path.join(folder, "oggetti"))
    conf = os.path.join(folder, "softhsm2.conf")
    with open(conf, "w") as f:
        f.write("directories.tokendir = %s\nobjectstore.backend = file\n" %
                os.path.join(folder, "oggetti"))
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    sh(["softhsm2-util", "--init-token", "--free", "--label", TOKEN, "--pin", PIN, "--so-pin",
        SO_PIN], env=env)
    sh(["softhsm2-util", "--import", os.path.join(paths.authority, "leaf.key"), "--token", TOKEN,
        "--label", "firma", "--id", "01", "--pin", PIN], env=env)
    module = os.path.join(folder, "modulo pkcs11 è.so")
    sh(["cc", "-shared", "-fPIC", "-Wall", "-Werror", "-DTARGET=\"%s\"" % MODULE,
        "-DSTATE=\"%s\"" % os.path.join(folder, "tentativi"), "-I/usr/include/p11-kit-1",
        os.path.join(ROOT, "tests", "fixtures", "token_shim.c"), "-o", module, "-ldl"])
    return module, conf


def snapshot(folder):
    """{path: sha256} of every file under `folder`, and its folders."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(top, name), folder) + "/"] = ""
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                found[os.path.relpath(os.path.join(top, name), folder)] = hashlib.sha256(
                    f.read()).hexdigest()
    return found


def differences(before, after):
    """What changed between two snapshots, named."""
    return (["%s is gone" % p for p in sorted(set(before) - set(after))] +
            ["%s was added" % p for p in sorted(set(after) - set(before))] +
            ["%s changed" % p for p in sorted(set(before) & set(after))
             if before[p] != after[p]])


class Relay:
    """A relay on 127.0.0.1 in front of the time-stamping authority that
    passes its first `passed` connections on, then goes silent: each
    later one is held open, never answered."""

    def __init__(self, stamps, passed):
        self.target = ("127.0.0.1", int(stamps.url.rsplit(":", 1)[1].strip("/")))
        self.passed, self.held = passed, []
        self.server = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d/" % self.server.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            if self.passed <= 0:
                self.held.append(client)
                continue
            self.passed -= 1
            upstream = socket.create_connection(self.target, timeout=30)
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self.pump, args=(a, b), daemon=True).start()

    @staticmethod
    def pump(source, sink):
        try:
            while True:
                chunk = source.recv(65536)
                if not chunk:
                    break
                sink.sendall(chunk)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def stop(self):
        self.server.close()
        for client in self.held:
            client.close()


def session_pids(session):
    """The processes of a session."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.getsid(int(pid)) == session:
                pids.append(int(pid))
        except OSError:
            pass
    return pids


def remains(session, folder):
    """The processes left of a run (running: an ended one that no one
    reaps is no process): of its session, or whose command line or
    environment names its folder."""
    left = set(session_pids(session))
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    left.discard(int(pid))
                    continue
        except (OSError, IndexError):
            continue
        for part in ("cmdline", "environ"):
            try:
                with open("/proc/%s/%s" % (pid, part), "rb") as f:
                    if os.fsencode(folder) in f.read():
                        left.add(int(pid))
            except OSError:
                pass
    left.discard(os.getpid())
    return sorted(left)


def process_names(pids):
    names = []
    for pid in pids:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                names.append("%d %s" % (pid, f.read().replace(b"\0", b" ").decode(
                    "utf-8", "replace").strip()[:120]))
        except OSError:
            pass
    return names


def drive(command, env, answers, interrupt=None):
    """Runs `command` at a pseudo terminal (harness.at_terminal), typing
    each answer of `answers` ([(prompt, answer)]) at its prompt in turn;
    where `interrupt` is (moment, how), once moment() is true: "ctrl-c"
    types Ctrl-C at the terminal, a signal number is sent to the driver
    alone (as a service manager sends SIGTERM), "kill" sends SIGKILL to
    the driver's process group (as kill -9 of make's group does). (exit
    status, what the terminal showed, the prompts it showed, whether it
    was interrupted, [its session])."""
    prompts, interrupted, waiting, session = [], [], list(answers), []

    def stop(master, proc, shown):
        session[:] = [proc.pid]
        if not interrupt or interrupted or not interrupt[0](shown):
            return
        interrupted.append(True)
        how = interrupt[1]
        if how == "ctrl-c":
            os.write(master, b"\x03")
        elif how == "kill":
            os.killpg(proc.pid, signal.SIGKILL)
        else:
            proc.send_signal(how)

    def answer_prompts(master, shown):
        for prompt in (OPENPGP_PROMPT, PIN_PROMPT):
            while shown.count(prompt) > sum(1 for p in prompts if p.startswith(prompt)):
                line = shown[shown.rindex(prompt):].split(b"\n")[0]
                prompts.append(line)
                if waiting and waiting[0][0] == prompt:
                    os.write(master, waiting.pop(0)[1].encode() + b"\n")

    status, shown = at_terminal(command, env, TIMEOUT, stop, answer_prompts, poll=0.02)
    return ("still running after %d s" % TIMEOUT if status is None else status,
            shown.decode("utf-8", "replace"), prompts, bool(interrupted), session)


def said_lines(shown):
    """What the run said, beyond its prompts and the terminal's ^C."""
    prompts = (OPENPGP_PROMPT.decode(), PIN_PROMPT.decode())
    return [line.replace("^C", "").strip() for line in shown.replace("\r", "").split("\n")
            if line.replace("^C", "").strip() and not line.replace("^C", "").startswith(prompts)]


def verify_signed(paths, dist, authenticode, stamped):
    """What is wrong with DIST as a whole signed release, checked as its
    users check it: sha256sum -c, gpgv against the key's certificate, and
    osslsigncode against the root Windows' store would hold (with a time
    stamp where `stamped`)."""
    problems = []
    done = subprocess.run(["sha256sum", "--quiet", "--strict", "-c", "SHA256SUMS"], cwd=dist,
                          capture_output=True, text=True)
    if done.returncode != 0:
        problems.append("sha256sum -c SHA256SUMS: " + (done.stdout + done.stderr).strip())
    with open(os.path.join(dist, "SHA256SUMS")) as f:
        listed = {line.split("  ", 1)[1] for line in f.read().splitlines()}
    extra = {n for n in set(os.listdir(dist)) - listed - {"SHA256SUMS", "SHA256SUMS.asc", "apt"}
             if not (n.endswith(".asc") and n[:-len(".asc")] in listed)}
    problems += ["%s is in the release, not in SHA256SUMS" % n for n in sorted(extra)]
    keyring = os.path.join(paths.tmp, "keyring.gpg")
    if not os.path.exists(keyring):
        with open(paths.key("a").replace(".secret.asc", ".cert.asc"), "rb") as f:
            sh(["gpg", "--batch", "--yes", "--dearmor", "--output", keyring], input=f.read()
               .decode())
    suites = os.listdir(os.path.join(dist, "apt", "dists"))
    release = "apt/dists/%s/Release" % suites[0]
    archives = [n for n in listed if re.fullmatch(r"calcolatrice-[0-9.]+\.tar\.gz", n)]
    for signature, data in [("SHA256SUMS.asc", "SHA256SUMS"), (release + ".gpg", release)] + [
            (n + ".asc", n) for n in archives]:
        done = subprocess.run(["gpgv", "--keyring", keyring, os.path.join(dist, signature),
                               os.path.join(dist, data)], capture_output=True, text=True)
        if done.returncode != 0:
            problems.append("gpgv %s: %s" % (signature, done.stderr.strip()))
    if authenticode:
        ca = os.path.join(paths.authority, "ca.pem")
        scratch = os.path.join(paths.tmp, "verify")
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        files = sorted(glob.glob(os.path.join(glob.escape(dist), "calcolatrice-*-win*.msi")))
        for zip_path in sorted(glob.glob(os.path.join(glob.escape(dist),
                                                      "calcolatrice-*-win*.zip"))):
            name = os.path.basename(zip_path)[:-len(".zip")]
            sh(["unzip", "-q", "-o", zip_path, name + "/calcolatrice.exe", "-d", scratch])
            files.append(os.path.join(scratch, name, "calcolatrice.exe"))
        for path in files:
            done = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca,
                                   "-in", path], capture_output=True, text=True)
            if done.returncode != 0 or (stamped and "Timestamp is not available" in
                                        done.stdout):
                problems.append("osslsigncode verify %s: %s" % (
                    os.path.relpath(path, paths.top), (done.stdout + done.stderr).strip()
                    .splitlines()[-1]))
        shutil.rmtree(scratch, ignore_errors=True)
    return problems


def work_folders(dist):
    parent, name = os.path.split(dist)
    return glob.glob(os.path.join(glob.escape(parent), "." + glob.escape(name) + ".signing.*"))


def moment(kind, paths, dist):
    """A moment of a run to stop it at, as a function of what the terminal
    showed."""
    def work():
        return [w for w in work_folders(dist) if not w.endswith(".lock")]

    if kind == "openpgp prompt":
        return lambda shown: OPENPGP_PROMPT in shown
    if kind == "pin prompt":
        return lambda shown: PIN_PROMPT in shown
    if kind == "exes signed":
        # authenticode.sh's work folder, in the driver's, holds a signature.
        return lambda shown: any(glob.glob(os.path.join(glob.escape(w), "tmp", "tmp.*", "cache",
                                                        "*.exe.p7s")) for w in work())
    if kind == "apt repository":
        # sign.sh's staging folder, in the signed release being made.
        return lambda shown: any(glob.glob(os.path.join(glob.escape(w), "*", ".sign.*"))
                                 for w in work())
    if kind == "replacement":
        # The signed release complete beside DIST: what is left is its
        # check and the rename.
        return lambda shown: any(os.path.isdir(os.path.join(w, os.path.basename(dist), "apt"))
                                 for w in work())
    raise ValueError(kind)


def check_cases(tally, work, release):
    work, release = os.path.abspath(work), os.path.abspath(release)
    shutil.rmtree(work, ignore_errors=True)
    paths = Paths(work)
    for folder in (paths.keys, paths.tmp):
        os.makedirs(folder)
    for name, passphrase in (("a", ""), ("protected", PASSPHRASE)):
        make_key(os.path.join(paths.keys, name), name, passphrase=passphrase)
    make_chain(paths.authority)
    shutil.copytree(release, paths.unsigned, ignore=shutil.ignore_patterns(
        "*.asc", "apt", "winget", "scoop"))
    signing_module, signing_conf = make_locking_token(paths, "firma")
    locking_module, locking_conf = make_locking_token(paths, "che si blocca")
    stamps = TimeStamps(paths.authority)
    try:
        run_cases(tally, paths, stamps, (signing_module, signing_conf),
                  (locking_module, locking_conf))
    finally:
        stamps.stop()


def run_cases(tally, paths, stamps, signing_token, locking_token):
    # The authority, silent after the check's request and the first exe's.
    silent = Relay(stamps, 2)
    try:
        run_table(tally, paths, stamps, signing_token, locking_token, silent)
    finally:
        silent.stop()


def run_table(tally, paths, stamps, signing_token, locking_token, silent):
    authority = paths.authority
    chain = os.path.join(authority, "leaf+intermediate.pem")

    def key_file(**more):
        return dict({"CODE_SIGNING_CERT": chain, "CODE_SIGNING_KEY": os.path.join(
            authority, "leaf.key")}, **more)

    def token(which, cert=chain):
        module, conf = which
        return {"CODE_SIGNING_CERT": cert, "PKCS11_MODULE": module, "SOFTHSM2_CONF": conf,
                "CODE_SIGNING_KEY": "pkcs11:token=%s;object=firma" % TOKEN.replace(" ", "%20")}

    wrong = "sbagliato-" + PIN
    # (what, OpenPGP key, Authenticode settings (and RESIGN; TIMESTAMP_URL
    # the test's authority unless they give it, None for none), the
    # answers typed at the prompts, the moment to stop at and how, what is
    # done to the copy first, the outcome, the words of its one line (a
    # signed run's last), the prompts' words (None: no prompt at all),
    # then a case run after it on the same copy)
    cases = [
        ("a wrong OpenPGP passphrase", "protected", key_file(),
         [(OPENPGP_PROMPT, "non-" + PASSPHRASE)], None, None, unchanged,
         ["not the key's passphrase"], ["OpenPGP"], None),
        ("no terminal for a key with a passphrase", "protected", key_file(), "no terminal",
         None, None, unchanged, ["no terminal to ask it on"], None, None),
        ("Ctrl-C at the passphrase prompt", "protected", key_file(), [],
         ("openpgp prompt", "ctrl-c"), None, unchanged, ["stopped by SIGINT", "as it was"],
         ["OpenPGP"], None),
        ("Ctrl-C as the exes are signed", "a", key_file(), [], ("exes signed", "ctrl-c"), None,
         unchanged, ["stopped by SIGINT", "as it was"], None, None),
        ("Ctrl-C as the apt repository is made", "a", key_file(), [],
         ("apt repository", "ctrl-c"), None, unchanged, ["stopped by SIGINT", "as it was"], None,
         None),
        ("Ctrl-C as the signed release is put in place", "a", key_file(), [],
         ("replacement", "ctrl-c"), None, either, ["stopped by SIGINT"], None, None),
        ("SIGTERM as the apt repository is made", "a", key_file(), [],
         ("apt repository", signal.SIGTERM), None, unchanged, ["stopped by SIGTERM",
                                                               "as it was"], None, None),
        ("its process group killed (SIGKILL) as the exes are signed, then make sign again", "a",
         key_file(), [], ("exes signed", "kill"), None, unchanged, [], None,
         ("the run after it", "a", key_file(), [], None, None, signed, STAMPED, None,
          ("signed again with RESIGN=yes, the OpenPGP key alone", "a", {"RESIGN": "yes"}, [],
           None, None, signed, ["whole signed", "keep the Authenticode signatures they had",
                                "no new one"], None, None))),
        ("a time-stamping authority that goes silent after the checks", "a",
         key_file(TIMESTAMP_URL=silent.url), [], None, None, unchanged,
         ["TIMESTAMP_URL=" + silent.url, "no time stamp within"], None, None),
        ("Authenticode without TIMESTAMP_URL", "a", key_file(TIMESTAMP_URL=None), [], None, None,
         signed, ["whole signed", "no time stamp", "TIMESTAMP_URL", "lapse with the certificate"],
         None, None),
        ("the OpenPGP key alone, then make sign again, then again with RESIGN=yes", "a", {}, [],
         None, None, signed, ["whole signed", "no Authenticode signature", "CODE_SIGNING_CERT",
                              "CODE_SIGNING_KEY"], None,
         ("signed again without RESIGN=yes", "a", {}, [], None, None, unchanged,
          ["signed release already", "RESIGN=yes"], None,
          ("signed again with RESIGN=yes", "a", {"RESIGN": "yes"}, [], None, None, signed,
           ["whole signed"], None, None))),
        ("a final rename that fails (DIST immutable)", "a", {}, [], None, "immutable",
         unchanged, ["could not be replaced"], None, None),
        ("a full file system", "protected", {}, [(OPENPGP_PROMPT, PASSPHRASE)], None, "full",
         unchanged, ["needs", "MiB free in", "which has"], None, None),
        ("dist/ a mount point", "protected", {}, [(OPENPGP_PROMPT, PASSPHRASE)], None,
         "mounted", unchanged, ["is a mount point", "must be a plain folder"], None, None),
        ("leaf + intermediate without the root, the key on a token", "a",
         token(signing_token), [(PIN_PROMPT, PIN)], None, None, signed, STAMPED, ["PIN"], None),
        ("a chain out of order: the intermediate first", "a",
         token(signing_token, os.path.join(authority, "intermediate+leaf.pem")), [], None, None,
         unchanged, ["out of order", "code-signing certificate", "certificate 2", "first"],
         None, None),
        ("a chain missing its intermediate", "a",
         token(signing_token, os.path.join(authority, "leaf.pem")), [], None, None, unchanged,
         ["lacks the certificate of", "intermediate"], None, None),
        ("a token that locks: a first wrong PIN", "a", token(locking_token), [(PIN_PROMPT, wrong)],
         None, None, unchanged, ["the token refused the PIN"], ["PIN"], None),
        ("a token that locks: a second wrong PIN", "a", token(locking_token),
         [(PIN_PROMPT, wrong)], None, None, unchanged, ["refused the PIN", "one try is left"],
         ["tries already"], None),
        ("a token that locks: the last try, wrong", "a", token(locking_token),
         [(PIN_PROMPT, wrong)], None, None, unchanged, ["has locked it", "SO PIN"],
         ["one try left"], None),
        ("a token that locks: locked, the right PIN is not asked", "a", token(locking_token),
         [(PIN_PROMPT, PIN)], None, None, unchanged, ["has locked its PIN", "SO PIN"], None, None),
        ("a stray file in dist/", "a", {}, [], None, "stray", unchanged, ["NOTES.txt"], None,
         None),
    ]
    for case in cases:
        run_case(tally, paths, stamps, case)
    check_package_after_sign(tally, paths)


def main():
    return driver(__doc__, {(): (check_cases, 2)})


def run_case(tally, paths, stamps, case, dist=None):
    what, key, settings, answers, interrupt, setup, outcome, words, prompt_words, then = case
    if dist is None:
        folder = os.path.join(paths.top, "casi", re.sub(r"[^a-z0-9]+", "-", what.lower()))
        dist = os.path.join(folder, "dist")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        if setup == "full":
            # The copy alone on a file system of its own, with room for a
            # little more than one copy of the release.
            size = sum(os.path.getsize(os.path.join(t, n)) for t, _, ns in
                       os.walk(paths.unsigned) for n in ns)
            done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (size + (4 << 20)),
                                   "tmpfs", folder], capture_output=True, text=True)
            if done.returncode != 0:
                tally.problems(what, ["it cannot be tried here: mount -t tmpfs: " +
                                      done.stderr.strip()])
                return
        if setup == "mounted":
            # DIST a file system of its own, with room to spare.
            os.makedirs(dist)
            done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (256 << 20),
                                   "tmpfs", dist], capture_output=True, text=True)
            if done.returncode != 0:
                tally.problems(what, ["it cannot be tried here: mount -t tmpfs: " +
                                      done.stderr.strip()])
                return
        shutil.copytree(paths.unsigned, dist, dirs_exist_ok=True)
    env = dict(os.environ, TMPDIR=paths.tmp)
    for name in ("CODE_SIGNING_CERT", "CODE_SIGNING_KEY", "PKCS11_MODULE", "TIMESTAMP_URL",
                 "RESIGN"):
        env.pop(name, None)
    authenticode = "CODE_SIGNING_KEY" in settings
    if authenticode:
        env["TIMESTAMP_URL"] = stamps.url
    env.update(settings)
    for name, value in settings.items():
        if value is None:
            env.pop(name)
    stamped = bool(env.get("TIMESTAMP_URL"))
    problems, undo = [], None
    try:
        undo = prepare(setup, paths, dist)
    except OSError as error:
        tally.problems(what, ["it cannot be tried here: %s" % error])
        return
    before = snapshot(dist)
    command = DRIVER + [dist, paths.key(key)]
    if answers == "no terminal":
        done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=TIMEOUT)
        status, shown, prompts, interrupted = done.returncode, done.stdout + done.stderr, [], None
        session = [-1]
    else:
        when = (moment(interrupt[0], paths, dist), interrupt[1]) if interrupt else None
        status, shown, prompts, interrupted, session = drive(command, env, answers, when)
        if interrupt and not interrupted:
            problems.append("the run ended before the moment %r came" % interrupt[0])
    lines = said_lines(shown)
    killed = interrupt is not None and interrupt[1] == "kill"
    if killed:
        problems += check_killed(session[0], os.path.dirname(dist))
    after = snapshot(dist)
    if undo:
        undo()
    whole = outcome == signed or (outcome == either and after != before)
    if whole:
        problems += ([] if status == 0 or outcome == either else ["exit status %s" % status])
        problems += verify_signed(paths, dist, authenticode, stamped)
    else:
        problems += [] if status != 0 else ["exit status 0"]
        problems += differences(before, after)
    if not killed:
        problems += ["process %s outlived the run" % p for p in process_names(remains(
            session[0] if session else -1, os.path.dirname(dist)))]
        if len(lines) != 1 or not all(w in lines[0] for w in words):
            problems.append("it said %r, want one line that says %s" % (lines, words))
        left = work_folders(dist) + os.listdir(paths.tmp)
        left = [p for p in left if not p.endswith((".lock", "keyring.gpg"))]
        problems += ["%s was left behind" % p for p in left]
    if prompt_words is None:
        problems += ["it asked %r, want no prompt" % p for p in prompts]
    else:
        if len(prompts) != len(prompt_words) or not all(
                w.encode() in p for w, p in zip(prompt_words, prompts)):
            problems.append("its prompts were %r, want one that says %s" % (prompts,
                                                                            prompt_words))
    tally.problems("%s: %s" % (what, {unchanged: "dist/ as it was, one line",
                                      signed: "the whole signed release",
                                      either: "dist/ as it was or the whole signed release"}[
        outcome]), problems)
    if then:
        keys = [os.readlink(link) for w in work_folders(dist) for link in glob.glob(
            os.path.join(glob.escape(w), "tmp", "*", "key")) if os.path.islink(link)]
        run_case(tally, paths, stamps, then, dist)
        if killed:
            problems = ["%s was left behind" % p for p in work_folders(dist)]
            problems += ["the key folder %s was left behind" % p for p in keys
                         if os.path.exists(p)]
            tally.problems("%s: what it left is gone after the next run" % what, problems)
    else:
        shutil.rmtree(os.path.dirname(dist), ignore_errors=True)


def check_killed(session, folder):
    """What is wrong after a kill of a run's process group: a process of
    it left (once KILLED_TIMEOUT has passed), or a file written in
    `folder` after it was killed."""
    before = snapshot(folder)
    end = time.monotonic() + KILLED_TIMEOUT
    while remains(session, folder) and time.monotonic() < end:
        time.sleep(0.1)
    problems = ["process %s outlived the kill" % p for p in process_names(remains(session,
                                                                                  folder))]
    time.sleep(2)
    problems += ["%s after the kill" % p for p in differences(before, snapshot(folder))]
    return problems


def prepare(setup, paths, dist):
    """Does `setup` to the copy DIST; returns what undoes it, if anything."""
    if setup == "stray":
        with open(os.path.join(dist, "NOTES.txt"), "w") as f:
            f.write("Not part of the release.\n")
    elif setup == "immutable":
        done = subprocess.run(["chattr", "+i", dist], capture_output=True, text=True)
        if done.returncode != 0:
            raise OSError("chattr +i: " + done.stderr.strip())
        return lambda: subprocess.run(["chattr", "-i", dist])
    elif setup == "full":
        return lambda: subprocess.run(["umount", os.path.dirname(dist)])
    elif setup == "mounted":
        return lambda: subprocess.run(["umount", dist])
    return None


def check_package_after_sign(tally, paths):
    """make package on a dist/ that holds a signed release: its guard
    (sign.sh unsigned) and packages.cmake each refuse, the release as it
    was."""
    dist = os.path.join(paths.top, "firmato", "dist")
    shutil.rmtree(os.path.dirname(dist), ignore_errors=True)
    shutil.copytree(paths.unsigned, dist)
    env = dict(os.environ, TMPDIR=paths.tmp)
    done = subprocess.run(DRIVER + [dist, paths.key("a")], env=env, capture_output=True,
                          text=True, timeout=TIMEOUT)
    if not tally.problems("make package after make sign: the release signed first", [] if
                          done.returncode == 0 else [(done.stdout + done.stderr).strip()]):
        return
    before = snapshot(dist)
    native = subprocess.run(["cmake", "-P", os.path.join(ROOT, "cmake", "configure.cmake"),
                             "folder", "native"], capture_output=True, text=True).stdout.strip()
    for how, command in (("the Makefile's guard", ["sh", os.path.join(ROOT, "release", "signing", "sign.sh"),
                                                    "unsigned", dist]),
                         ("release/packages.cmake", ["cmake", "-P", os.path.join(
                             ROOT, "release", "packages.cmake"), dist, native])):
        done = subprocess.run(command, capture_output=True, text=True, env=env)
        said = " ".join((done.stdout + done.stderr).split())
        problems = ([] if done.returncode != 0 else ["it went on"]) + differences(
            before, snapshot(dist))
        if "holds a signed release" not in said or "move it away" not in said:
            problems.append("it said %r, want that dist/ holds a signed release and how to go "
                            "on" % said)
        tally.problems("make package after make sign: %s refuses, dist/ as it was" % how,
                       problems)


if __name__ == "__main__":
    sys.exit(main())
