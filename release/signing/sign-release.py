#!/usr/bin/env python3
"""make sign: the release in DIST signed whole, or left as it was.

    sign-release.py DIST KEY [APT_REPO] [EXTRA...]

signs the release that make package made in DIST with the OpenPGP secret
key in the file KEY (release/signing/sign.sh: SHA256SUMS.asc and the apt
repository apt/, grown from the copy APT_REPO of the one published before
where one is given, its keyring holding the EXTRA files' certificates
too), and, where CODE_SIGNING_CERT and CODE_SIGNING_KEY are set, its exes
and MSIs with Authenticode first (release/signing/authenticode.sh, which reads
them and PKCS11_MODULE and TIMESTAMP_URL from the environment). In turn:

1.  Every check that needs no secret: DIST is a plain folder (no mount
    point) on the file system of the folder it is in, and holds no
    signed release (unless RESIGN=yes asks to sign it again); the OpenPGP
    key can sign; the certificate, its chain, its publisher, the key or
    the token, and the time-stamping authority; DIST holds one whole
    release (sign.sh whole) and nothing that make package did not make;
    the repository APT_REPO and the release's date; there is room beside
    DIST for the signed release.
2.  Every secret, each asked once on the terminal with echo off before
    its prompt shows, and each checked at once: the token's PIN (the
    prompt says when the token has one try left; a locked PIN is refused
    before it is asked) or the key file's passphrase, then the OpenPGP
    key's passphrase. Each is handed to the scripts on a pipe.
3.  The whole signed release, made in a folder of its own beside DIST, on
    the same file system (.NAME.signing.XXXXXX), and checked: SHA256SUMS
    lists each file with its sum, its signature and the repository's
    verify against the repository's keyring, and each Authenticode
    signature is of its file.
4.  The signed release put in place by one rename that exchanges it with
    DIST, so that at every moment DIST is the release as it was or the
    whole signed one; signals wait while it happens.

Whatever stops it before the exchange (a refusal, a wrong secret, Ctrl-C,
SIGTERM, a full disk, a failing tool), DIST is left as it was, and one
line says so; the work folder is removed then, or by the next run where
the run was killed outright. Every step runs in the process group the
run was started in (make's), and what a step leaves running becomes the
run's child: a kill of that group (SIGKILL too) ends every step with it,
and nothing of the run goes on after it ends. Only one run at a time signs a DIST. The last line
says what was signed, and what was not (no Authenticode signature, or
one without a time stamp, which lapses with the certificate).
"""

import ctypes
import errno
import fcntl
import glob
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

import pkcs11_token

HERE = os.path.dirname(os.path.abspath(__file__))

SIGN = os.path.join(HERE, "sign.sh")
AUTHENTICODE = os.path.join(HERE, "authenticode.sh")
# What signing adds to a release, beside the files SHA256SUMS lists, as
# regular expressions of names: the signatures of SHA256SUMS and of the
# source archive (SOURCE_ARCHIVE, whose signature uscan checks), and the
# apt repository.
SOURCE_ARCHIVE = r"calcolatrice-[0-9.]+\.tar\.gz"
SIGNED_PARTS = (r"SHA256SUMS", r"SHA256SUMS\.asc", SOURCE_ARCHIVE + r"\.asc", r"apt")
# What make manifests writes of a release, which signing replaces.
MANIFESTS = ("winget", "scoop", "LATEST")
# How long a step that is asked to stop may take to clean up; how long a
# step that a signal from the terminal reached too is left to stop by
# itself first.
STOP_TIMEOUT = 60
STOP_GRACE = 3
# The signals that stop a run.
STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
PR_SET_CHILD_SUBREAPER = 36
# DIST, once the signed release has taken its place; the OpenPGP key's
# fingerprint.
SWAPPED, FINGERPRINT = [], []


class Stopped(Exception):
    """A signal asked the run to stop."""


class Failed(Exception):
    """A step failed; it has said why (or the message says it)."""


def say(message):
    print("make sign: " + message, file=sys.stderr, flush=True)


def stop(signum, frame):
    raise Stopped(signal.Signals(signum).name)


def descendants():
    """This process's descendants that have not ended: its steps and all
    they started, those they left behind included (this process is their
    subreaper)."""
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                state, parent = f.read().rsplit(")", 1)[1].split()[:2]
        except (OSError, ValueError):
            continue
        children.setdefault(int(parent), []).append((int(pid), state == "Z"))
    found, todo = [], [os.getpid()]
    while todo:
        for child, ended in children.get(todo.pop(), []):
            if not ended:
                found.append(child)
            todo.append(child)
    return found


def reap():
    """Waits for what is left of the steps to end (killed), and reaps it,
    for a moment at most."""
    end = time.monotonic() + 5
    while time.monotonic() < end:
        try:
            while os.waitpid(-1, os.WNOHANG)[0]:
                pass
        except ChildProcessError:
            pass
        if not descendants():
            return
        time.sleep(0.05)


def signal_steps(signum):
    for pid in descendants():
        try:
            os.kill(pid, signum)
        except OSError:
            pass


def end_steps(proc=None):
    """Stops what is left of the steps, signals held meanwhile: `proc`
    is left to stop by itself a moment (a signal from the terminal
    reached it too), then every step is asked to stop (SIGTERM, so that
    it cleans up), then killed."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING)
    try:
        try:
            if proc is not None:
                proc.wait(STOP_GRACE)
        except subprocess.TimeoutExpired:
            pass
        if descendants():
            signal_steps(signal.SIGTERM)
            try:
                if proc is not None:
                    proc.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                pass
        signal_steps(signal.SIGKILL)
        if proc is not None:
            proc.wait()
        reap()
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPPING)


def call(command, secret=None, capture=False):
    """Runs a step, in this process's group (so that a kill of the group,
    SIGKILL too, ends it with the rest), its standard input the
    secret (a line) or nothing. What it says on standard error is passed
    on once it ends; on a signal, the step is stopped (end_steps), and
    what it said as it stopped is dropped. Raises Failed where it fails;
    returns its output where `capture`."""
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE if capture
                            else None, stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate((secret or "").encode() + b"\n")
    except BaseException:
        end_steps(proc)
        raise
    sys.stderr.buffer.write(err)
    sys.stderr.flush()
    if proc.returncode != 0:
        raise Failed()
    return out.decode().strip() if capture else None


def ask(prompt, no_terminal):
    """A secret, asked once on the terminal with echo off before the
    prompt shows; where there is no terminal, fails saying `no_terminal`."""
    try:
        tty = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY) if os.isatty(0) else None
    except OSError:
        tty = None
    if tty is None:
        raise Failed(no_terminal)
    before = termios.tcgetattr(tty)
    quiet = list(before)
    quiet[3] &= ~termios.ECHO
    answer = b""
    try:
        termios.tcsetattr(tty, termios.TCSAFLUSH, quiet)
        os.write(tty, ("make sign: %s: " % prompt).encode())
        while not answer.endswith(b"\n"):
            chunk = os.read(tty, 1)
            if not chunk:
                break
            answer += chunk
    finally:
        termios.tcsetattr(tty, termios.TCSAFLUSH, before)
        os.write(tty, b"\n")
        os.close(tty)
    return answer.rstrip(b"\r\n").decode()


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def listed(dist):
    """{name: sum} of what DIST's SHA256SUMS lists."""
    with open(os.path.join(dist, "SHA256SUMS")) as f:
        return {line.split("  ", 1)[1]: line.split("  ", 1)[0]
                for line in f.read().splitlines() if "  " in line}


def check_strays(dist):
    """Nothing in DIST but the release SHA256SUMS lists, and what signing
    and make manifests add to it."""
    names = listed(dist)
    for name in sorted(os.listdir(dist)):
        if name not in names and not signed_part(name) and name not in MANIFESTS:
            raise Failed("%s holds %s, which is no part of the release that SHA256SUMS "
                         "lists: move it away first" % (dist, name))


def signed_part(name):
    """Whether NAME is one of what signing adds to a release."""
    return any(re.fullmatch(part, name) for part in SIGNED_PARTS)


def leftovers(parent, name):
    """The work folders that runs before this one left beside DIST."""
    return glob.glob(os.path.join(glob.escape(parent), "." + glob.escape(name) + ".signing.*"))


def remove_leftover(folder):
    """Removes a work folder a run left, and the key folders outside it
    that its links name (sign.sh's, in /tmp where TMPDIR is too deep)."""
    for top, folders, files in os.walk(folder):
        for entry in folders + files:
            path = os.path.join(top, entry)
            if os.path.islink(path) and os.path.basename(os.readlink(path)).startswith(
                    "calcolatrice-sign."):
                shutil.rmtree(os.readlink(path), ignore_errors=True)
    shutil.rmtree(folder, ignore_errors=True)


def size_on_disk(path):
    return os.stat(path).st_blocks * 512


def check_room(dist, parent, authenticode):
    """Room in PARENT for what the signing writes there: the signed copy
    of the release, its repository (the .deb again), and with
    Authenticode the copies authenticode.sh gathers the release from."""
    names = list(listed(dist)) + ["SHA256SUMS"]
    release = sum(size_on_disk(os.path.join(dist, n)) for n in names)
    debs = sum(size_on_disk(os.path.join(dist, n)) for n in names
               if n.startswith("calcolatrice_") and n.endswith(".deb"))
    needed = release + debs + (4 << 20) + (release if authenticode else 0)
    stats = os.statvfs(parent)
    free = stats.f_bavail * stats.f_frsize
    if free < needed:
        raise Failed("the signed release needs %d MiB free in %s, which has %d MiB: make room "
                     "there and run make sign again" % (-(-needed >> 20), parent, free >> 20))


def check_folder(dist, parent):
    """DIST a plain folder on PARENT's file system, as the rename that
    puts the signed release in place needs."""
    if os.path.ismount(dist) or os.stat(dist).st_dev != os.stat(parent).st_dev:
        raise Failed("%s %s, but the signed release is made beside it in %s and put in its "
                     "place by one rename, which cannot cross file systems: %s must be a "
                     "plain folder (copy the release out, %s, copy the release back in) "
                     "before make sign" % (
                         dist, "is a mount point" if os.path.ismount(dist) else
                         "lies on another file system than the folder it is in", parent, dist,
                         "unmount it" if os.path.ismount(dist) else "make it a folder"))


def check_unsigned(dist):
    """DIST holds no signed release, unless RESIGN=yes asks to sign it
    again."""
    signed = [n for n in ("SHA256SUMS.asc", "apt") if os.path.exists(os.path.join(dist, n))]
    signed += sorted(n for n in os.listdir(dist) if n.endswith(".p7s"))
    if signed and os.environ.get("RESIGN") != "yes":
        raise Failed("%s holds a signed release already (%s): signed again it gets new "
                     "signatures and time stamps, and no longer matches a copy published; "
                     "make sign RESIGN=yes signs it again on purpose" % (dist, signed[0]))


def exchange(a, b):
    """Swaps the folders a and b in one rename (renameat2's
    RENAME_EXCHANGE); where the file system cannot, b goes aside and a
    takes its place, b put back should that fail."""
    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, rename_exchange = -100, 2
    renameat2 = getattr(libc, "renameat2", None)
    if renameat2 is not None:
        if renameat2(at_fdcwd, os.fsencode(a), at_fdcwd, os.fsencode(b), rename_exchange) == 0:
            return
        error = ctypes.get_errno()
        if error not in (errno.EINVAL, errno.ENOSYS, errno.ENOTSUP):
            raise OSError(error, os.strerror(error))
    aside = a + ".before"
    os.rename(b, aside)
    try:
        os.rename(a, b)
    except OSError:
        os.rename(aside, b)
        raise
    os.rename(aside, a)


def verify(out, authenticode, stamped):
    """What is wrong with the signed release in OUT, as a list."""
    problems = []
    names = listed(out)
    for name, digest in sorted(names.items()):
        path = os.path.join(out, name)
        if not os.path.isfile(path) or sha256(path) != digest:
            problems.append("%s is not there with the sum SHA256SUMS gives" % name)
    extra = sorted(n for n in set(os.listdir(out)) - set(names) if not signed_part(n))
    problems += ["%s is not listed in SHA256SUMS" % name for name in extra]
    keyring = os.path.join(out, "apt", "calcolatrice-archive-keyring.pgp")
    # The repository's one suite, whatever sign.sh names it.
    suites = os.listdir(os.path.join(out, "apt", "dists")) if os.path.isdir(
        os.path.join(out, "apt", "dists")) else []
    if len(suites) != 1:
        problems.append("the repository holds the suites %s, want one" % sorted(suites))
    suite = "apt/dists/%s/" % (suites or ["?"])[0]
    folder = os.path.join(out, suite)
    archives = [n for n in names if re.fullmatch(SOURCE_ARCHIVE, n)]
    if not archives:
        problems.append("SHA256SUMS lists no source archive")
    for signature, data in [("SHA256SUMS.asc", "SHA256SUMS"),
                            (suite + "Release.gpg", suite + "Release"),
                            (suite + "InRelease", None)] + [(n + ".asc", n) for n in archives]:
        command = ["gpgv", "--keyring", keyring, os.path.join(out, signature)]
        done = subprocess.run(command + ([os.path.join(out, data)] if data else []),
                              capture_output=True)
        if done.returncode != 0:
            problems.append("%s does not verify against the repository's keyring" % signature)
    release = os.path.join(folder, "Release")
    if os.path.exists(release):
        with open(release) as f:
            text = f.read()
        block = text.split("\nSHA256:\n", 1)[-1] if "\nSHA256:\n" in text else ""
        for line in block.splitlines():
            if not line.startswith(" "):
                break
            digest, _, path = line.split()
            if not os.path.isfile(os.path.join(folder, path)) or sha256(
                    os.path.join(folder, path)) != digest:
                problems.append("the repository's %s is not as its Release lists it" % path)
        debs = [n for n in names if n.startswith("calcolatrice_") and n.endswith(".deb")]
        for deb in debs:
            served = os.path.join(out, "apt", "pool", "main", "c", "calcolatrice", deb)
            if not os.path.isfile(served) or sha256(served) != names[deb]:
                problems.append("the repository does not serve the release's %s" % deb)
    else:
        problems.append("the repository has no Release")
    if authenticode:
        problems += verify_authenticode(out, names, stamped)
    return problems


def verify_authenticode(out, names, stamped):
    problems = []
    checker = os.path.join(HERE, "authenticode.py")
    with tempfile.TemporaryDirectory() as scratch:
        for name in sorted(names):
            if not name.endswith((".zip", ".msi")) or "-win" not in name:
                continue
            signature = name[:-len(".zip")] + ".exe.p7s" if name.endswith(".zip") else \
                name + ".p7s"
            if signature not in names:
                problems.append("%s has no signature beside it" % name)
                continue
            path = os.path.join(out, name)
            if name.endswith(".zip"):
                inside = name[:-len(".zip")] + "/calcolatrice.exe"
                done = subprocess.run(["unzip", "-q", "-o", path, inside, "-d", scratch])
                path = os.path.join(scratch, inside)
                if done.returncode != 0:
                    problems.append("%s holds no calcolatrice.exe" % name)
                    continue
            done = subprocess.run([sys.executable, checker, "fits", path,
                                   os.path.join(out, signature)], capture_output=True, text=True)
            if done.returncode != 0:
                problems.append(done.stderr.strip().replace("authenticode.py: ", ""))
            elif stamped:
                said = subprocess.run(["osslsigncode", "verify", "-in", path],
                                      capture_output=True, text=True).stdout
                if "Timestamp is not available" in said or "imestamp" not in said:
                    problems.append("%s's signature has no time stamp" % name)
    return problems


def secrets(dist, key, authenticode):
    """(the Authenticode secret, the OpenPGP passphrase), each asked where
    it is needed and checked."""
    code_secret = None
    if authenticode:
        needs = call(["sh", AUTHENTICODE, "needs"], capture=True)
        if needs == "pin":
            module = os.environ.get("PKCS11_MODULE", "")
            uri = pkcs11_uri(os.environ.get("CODE_SIGNING_KEY", ""))
            state = pkcs11_token.state(module, uri)
            if state == "locked":
                call(["sh", AUTHENTICODE, "check"])  # says it is locked, in one line
            warning = {"final": " (the token has one try left: a wrong PIN now locks it)",
                       "low": " (wrong PINs have cost this token tries already)"}.get(state, "")
            code_secret = ask("the PIN of the token of %s%s" % (uri, warning),
                              "the token's PIN is needed, and there is no terminal to ask it on")
        elif needs == "passphrase":
            where = os.environ.get("CODE_SIGNING_KEY", "")
            code_secret = ask("the passphrase of %s" % where, "the passphrase of %s is needed, "
                              "and there is no terminal to ask it on" % where)
        call(["sh", AUTHENTICODE, "probe", dist], secret=code_secret)
    passphrase = None
    needs = call(["sh", SIGN, "needs-passphrase", key], capture=True).split()
    FINGERPRINT.append(needs[1])
    if needs[0] == "yes":
        passphrase = ask("the passphrase of the OpenPGP key %s" % needs[1], "%s: the key has a "
                         "passphrase, and there is no terminal to ask it on" % key)
        call(["sh", SIGN, "unlock", key], secret=passphrase)
    return code_secret, passphrase


def pkcs11_uri(uri):
    """The URI without the PIN it may give."""
    kept = [part for part in uri.replace("?", ";").split(";")
            if not part.startswith(("pin-value=", "pin-source="))]
    return ";".join(kept)


def sign(dist, key, repo, extras):
    authenticode = bool(os.environ.get("CODE_SIGNING_CERT") or
                        os.environ.get("CODE_SIGNING_KEY"))
    stamped = bool(os.environ.get("TIMESTAMP_URL"))
    parent, name = os.path.split(dist)
    if not os.path.isdir(dist):
        raise Failed("%s holds no release: make package makes it" % dist)
    check_folder(dist, parent)
    check_unsigned(dist)
    # One run at a time beside DIST: the lock is the folder's, held until
    # this process ends.
    lock = os.open(parent, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        raise Failed("another make sign is at work in %s" % parent)
    for folder in leftovers(parent, name):
        remove_leftover(folder)
    # 1. The checks: the key first, which needs no folder of this run's.
    call(["sh", SIGN, "check", key])
    # The work folder, beside DIST on its file system; the steps' own
    # temporary folders (the OpenPGP key's, the Windows parts') are made in
    # it too, so that a run killed outright leaves nothing but it behind.
    try:
        work = tempfile.mkdtemp(prefix="." + name + ".signing.", dir=parent)
        os.mkdir(os.path.join(work, "tmp"))
    except OSError as error:
        raise Failed("no work folder can be made beside %s: %s" % (dist, error.strerror))
    os.environ["TMPDIR"] = os.path.join(work, "tmp")
    try:
        if authenticode:
            call(["sh", AUTHENTICODE, "check"])
        call(["sh", SIGN, "whole", dist])
        check_strays(dist)
        call(["sh", SIGN, "ready", dist] + ([repo] if repo else []))
        check_room(dist, parent, authenticode)
        # 2. The secrets.
        code_secret, passphrase = secrets(dist, key, authenticode)
        # 3. The signed release, beside DIST.
        out = os.path.join(work, name)
        if authenticode:
            call(["sh", AUTHENTICODE, "sign", dist, out], secret=code_secret)
        else:
            os.mkdir(out)
            for part in listed(dist):
                shutil.copy2(os.path.join(dist, part), out)
            shutil.copy2(os.path.join(dist, "SHA256SUMS"), out)
        call(["sh", SIGN, out, key, repo] + extras, secret=passphrase)
        problems = verify(out, authenticode, stamped)
        if problems:
            raise Failed("the signed release does not hold together: " + "; ".join(problems))
        # 4. In place, in one rename, no signal between it and its record.
        blocked = set(STOPPING)
        signal.pthread_sigmask(signal.SIG_BLOCK, blocked)
        try:
            exchange(out, dist)
            SWAPPED.append(dist)
        except OSError as error:
            raise Failed("%s could not be replaced by the signed release: %s" % (
                dist, error.strerror))
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, blocked)
    except OSError as error:
        raise Failed("the signed release could not be made beside %s: %s" % (
            dist, error.strerror or error))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    dist, key = os.path.abspath(args[0].rstrip("/") or "/"), args[1]
    repo = args[2] if len(args) > 2 else ""
    extras = args[3:]
    for signum in STOPPING:
        signal.signal(signum, stop)
    # What a step leaves running (a daemon it started) is this process's
    # child, and ends with it (end_steps).
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    try:
        try:
            sign(dist, key, repo, extras)
        finally:
            end_steps()
    except Failed as failure:
        if failure.args:
            say(failure.args[0])
        return 1
    except Stopped as stopped:
        say("stopped by %s: %s %s" % (stopped.args[0], dist, "holds the whole signed release"
                                      if SWAPPED else "is as it was"))
        return 130
    say("%s holds the whole signed release: %s" % (dist, what_was_signed(dist)))
    return 0


def what_was_signed(dist):
    """What the last line says was signed, and what was not, of the
    signed release in DIST."""
    said = "SHA256SUMS.asc and the repository apt/ signed by %s" % FINGERPRINT[0]
    if not (os.environ.get("CODE_SIGNING_CERT") or os.environ.get("CODE_SIGNING_KEY")):
        if any(name.endswith(".p7s") for name in listed(dist)):
            # Signed again (RESIGN=yes) with the OpenPGP key alone.
            return said + "; the exes and MSIs keep the Authenticode signatures they had, and " \
                "got no new one (CODE_SIGNING_CERT and CODE_SIGNING_KEY name none)"
        return said + "; the exes and MSIs carry no Authenticode signature (CODE_SIGNING_CERT " \
            "and CODE_SIGNING_KEY name none)"
    if not os.environ.get("TIMESTAMP_URL"):
        return said + ", the exes and MSIs with Authenticode, but with no time stamp (no " \
            "TIMESTAMP_URL): their signatures lapse with the certificate"
    return said + ", the exes and MSIs with Authenticode, time-stamped by %s" % os.environ[
        "TIMESTAMP_URL"]


if __name__ == "__main__":
    sys.exit(main())
