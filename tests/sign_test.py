#!/usr/bin/env python3
"""Checks the signing of a release and its apt repository (make sign,
release/signing/sign.sh), with throwaway keys made in the test's own folder.

    sign_test.py make WORK DIST
        makes WORK afresh: the throwaway keys (keys.py's, with no
        passphrase), the bad key files, and WORK/signed, a copy of the
        release in DIST signed with the first key
    sign_test.py --check CHECK WORK
        CHECK is:
        - sums: the README's own commands (sqv, gpgv, sha256sum -c) accept
          SHA256SUMS.asc, run as typed beside the keyring; sqv and gpgv
          refuse it for a SHA256SUMS changed by one byte and against
          another key's certificate; the source archive's own signature
          verifies, and not for the archive changed by one byte;
        - repository: the one suite's Release names the suite and
          codename, the project's own and none of Debian's, component and
          architecture, Acquire-By-Hash and the release's own date, and
          no Valid-Until, and lists every index with its SHA256 and size, each
          also under by-hash/SHA256/, and no sum stronger than SHA256
          (apt would ask by-hash/ for that one); InRelease and Release.gpg are good
          signatures of it; Packages lists the .deb and the keyring
          package with their own SHA256; the keyring is the key's
          certificate alone, and the keyring package installs it, is the
          one at the repository's top and gets no tag from lintian
          --pedantic; signing
          again, with the key exported binary, gives the same Release; KEYRING_EXTRA's certificate joins
          the keyring; a repository grown with APT_REPO keeps its earlier
          by-hash indexes and is dated after the one it replaces, and an
          APT_REPO whose suite is Debian's stable is refused in one line; no
          secret key material is in the signed release or the sign's
          output, and the sign leaves no folder of its own behind;
        - bad-keys: make sign without SIGNING_KEY, and the sign with a key
          file that is missing, unreadable, not OpenPGP, only a
          certificate, expired or revoked, or with a date in the future,
          each fails with one line that names the file and the reason, and
          changes nothing;
        - passphrase: with a key that has a passphrase, the sign asks for
          it once on the terminal, however much it signs, shows it
          nowhere and hands it to no command line or file, and the
          signatures are the key's; a wrong passphrase, and no terminal
          to ask on, are each refused in one line, changing nothing;
        - whole: make sign's check that dist/ holds a whole release takes
          the release, and refuses, in one line, a dist/ as make deb
          leaves it and a release with a file changed since SHA256SUMS.

The sign runs as make sign runs it, on a copy of the release, so that the
release's own folder holds the release alone.
"""

import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from harness import ROOT, driver, on_terminal

SIGN = os.path.join(ROOT, "release", "signing", "sign.sh")
# make sign's own driver, which runs sign.sh's steps.
MAKE_SIGN = ["python3", os.path.join(ROOT, "release", "signing", "sign-release.py")]
# The passphrase of the protected throwaway key, and what the sign asks
# for it with.
PASSPHRASE = "segreta-di-prova-7Qx"
PROMPT = b"make sign: the passphrase of the OpenPGP key"
# A bound on a run of the sign or of a tool that checks it.
TIMEOUT = 300
# Debian's suites and codenames, which a pin of a Debian system names
# (a=stable, n=trixie): the repository's must be none of them.
DEBIAN_SUITES = {"stable", "oldstable", "oldoldstable", "testing", "unstable", "experimental",
                 "sid", "buster", "bullseye", "bookworm", "trixie", "forky", "duke"}


def run(command, cwd=None, env=None, user=None, stdin=None):
    """(exit status, standard output, standard error) of a bounded run."""
    preexec = None
    if user is not None:
        def preexec():
            os.setgid(user)
            os.setgroups([])
            os.setuid(user)
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=TIMEOUT, preexec_fn=preexec, stdin=stdin)
    return done.returncode, done.stdout, done.stderr


def gpg(home, *args, passphrase=""):
    """gpg in the key folder `home`, in batch mode, with that passphrase
    (none by default)."""
    os.makedirs(home, mode=0o700, exist_ok=True)
    status, out, err = run(["gpg", "--homedir", home, "--batch", "--quiet", "--no-tty",
                            "--passphrase", passphrase, "--pinentry-mode", "loopback"] +
                           list(args))
    if status != 0:
        raise SystemExit("sign_test.py: gpg %s: %s" % (" ".join(args), err.strip()))
    return out


def fingerprint(home):
    return re.search(r"^fpr:+([0-9A-F]+):", gpg(home, "--with-colons", "--list-keys"),
                     re.M).group(1)


def make_key(home, name, when=None, expiry="1y", passphrase="", revoked=False):
    """A throwaway key in `home`, a primary key that only certifies and a
    signing subkey, made at `when` (now by default), protected by
    `passphrase` (none by default), and with `revoked` revoked; its secret
    key, and its certificate, as armored files beside `home`. gpg-agent
    makes its sockets in the key's folder and gpg takes a socket's path
    only up to 106 bytes: the key is made in a short folder in /tmp, then
    moved to `home`."""
    shutil.rmtree(home, ignore_errors=True)
    short = tempfile.mkdtemp(prefix="chiave.", dir="/tmp")
    made = os.path.join(short, "k")
    try:
        faked = ["--faked-system-time", when + "!"] if when else []
        gpg(made, *(faked + ["--quick-gen-key", "%s <%s@example.invalid>" % (name, name),
                             "ed25519", "cert", expiry]), passphrase=passphrase)
        fpr = fingerprint(made)
        gpg(made, *(faked + ["--quick-add-key", fpr, "ed25519", "sign", expiry]),
            passphrase=passphrase)
        if revoked:
            with open(os.path.join(made, "openpgp-revocs.d", fpr + ".rev")) as f:
                certificate = f.read().replace(":-----BEGIN", "-----BEGIN")
            with open(home + ".rev.asc", "w") as f:
                f.write(certificate)
            gpg(made, "--import", home + ".rev.asc")
        with open(home + ".secret.asc", "w") as f:
            f.write(gpg(made, "--armor", "--export-secret-keys", fpr, passphrase=passphrase))
        with open(home + ".cert.asc", "w") as f:
            f.write(gpg(made, "--armor", "--export", fpr))
        gpg(made, "--yes", "--output", home + ".secret.pgp", "--export-secret-keys", fpr,
            passphrase=passphrase)
        subprocess.run(["gpgconf", "--homedir", made, "--kill", "all"], capture_output=True)
        shutil.move(made, home)
    finally:
        shutil.rmtree(short, ignore_errors=True)
    return fpr


def keys(work):
    """The folder of the throwaway keys in WORK."""
    return os.path.join(work, "keys")


def make_keys(work):
    """The throwaway keys, each a folder of its own with its secret key
    and certificate beside it: the signing key (a), another (b), one with
    a passphrase (protected), an expired one and a revoked one; and a
    file that is no key."""
    folder = keys(work)
    os.makedirs(folder)
    make_key(os.path.join(folder, "a"), "signer")
    make_key(os.path.join(folder, "b"), "another")
    make_key(os.path.join(folder, "protected"), "protected", passphrase=PASSPHRASE)
    make_key(os.path.join(folder, "expired"), "expired", when="20200101T000000", expiry="1d")
    make_key(os.path.join(folder, "revoked"), "revoked", revoked=True)
    with open(os.path.join(folder, "not-openpgp.asc"), "w") as f:
        f.write("This is no OpenPGP key.\n")


def sign(dist, key, work, *more, env=None, step=False):
    """Runs the sign on `dist` as make sign does (or, with `step`, its
    OpenPGP step alone, sign.sh, which takes part of a release too), with
    its temporary folders in WORK/tmp; (exit status, output, errors)."""
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env = dict(env or os.environ, TMPDIR=tmp)
    command = ["sh", SIGN] if step else MAKE_SIGN
    return run(command + [dist, key] + list(more), env=env, stdin=subprocess.DEVNULL)


def copy_release(source, target):
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target, ignore=shutil.ignore_patterns("apt", "*.asc"))
    return target


def suite_of(repo):
    """The folder of the one suite the repository `repo` serves."""
    suites = os.listdir(os.path.join(repo, "dists"))
    if len(suites) != 1:
        raise SystemExit("sign_test.py: %s serves the suites %s, want one" % (repo, suites))
    return os.path.join(repo, "dists", suites[0])


def make(work, dist):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    make_keys(work)
    signed = copy_release(dist, os.path.join(work, "signed"))
    status, out, err = sign(signed, os.path.join(keys(work), "a.secret.asc"), work)
    print(out + err, end="")
    return status


def readme_checks():
    """The README's commands that check a download, as typed."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    return re.findall(r"^    ((?:sqv|gpgv|sha256sum -c) .*)$", text, re.M)


def check_sums(tally, work):
    signed = os.path.join(work, "signed")
    keyring = os.path.join(signed, "apt", "calcolatrice-archive-keyring.pgp")
    commands = readme_checks()
    tally.problems("the README shows sqv, gpgv and sha256sum -c", [] if [
        c.split()[0] for c in commands] == ["sqv", "gpgv", "sha256sum"] else [
        "it shows %s" % commands])
    beside = tempfile.mkdtemp(dir=work)
    for name in os.listdir(signed):
        if name != "apt":
            shutil.copy(os.path.join(signed, name), beside)
    shutil.copy(keyring, beside)
    for command in commands:
        status, out, err = run(["sh", "-c", command], cwd=beside)
        tally.problems("as the README types it: " + command, [] if status == 0 else [
            "exit status %d: %s" % (status, (out + err).strip())])
    # One byte changed, and another key's certificate.
    with open(os.path.join(beside, "SHA256SUMS"), "rb") as f:
        data = bytearray(f.read())
    data[0] ^= 1
    with open(os.path.join(beside, "SHA256SUMS"), "wb") as f:
        f.write(data)
    other = os.path.join(work, "b.pgp")
    gpg_out = subprocess.run(["gpg", "--batch", "--yes", "--dearmor", "--output", other,
                              os.path.join(keys(work), "b.cert.asc")], capture_output=True)
    refusals = [("a SHA256SUMS changed by one byte", keyring, beside),
                ("another key's certificate", other, signed)]
    archive = [n for n in os.listdir(signed) if re.fullmatch(r"calcolatrice-[0-9.]+\.tar\.gz", n)]
    for name in archive:
        status, _, err = run(["gpgv", "--keyring", keyring, name + ".asc", name], cwd=signed)
        tally.problems("%s.asc is the key's signature of %s" % (name, name), [] if status == 0
                       else [err.strip() or "no such signature"])
        with open(os.path.join(beside, name), "r+b") as f:
            f.seek(100)
            byte = f.read(1)
            f.seek(100)
            f.write(bytes([byte[0] ^ 1]))
        status, _, _ = run(["gpgv", "--keyring", keyring, name + ".asc", name], cwd=beside)
        tally.check("gpgv refuses %s.asc for the archive changed by one byte" % name, status != 0,
                    "it accepted it")
    tally.problems("the release holds one source archive", [] if len(archive) == 1 else [
        "it holds %s" % archive])
    for what, ring, folder in refusals:
        for tool, command in (("sqv", ["sqv", "SHA256SUMS.asc", "SHA256SUMS", "--keyring", ring]),
                              ("gpgv", ["gpgv", "--keyring", ring, "SHA256SUMS.asc",
                                        "SHA256SUMS"])):
            status, _, _ = run(command, cwd=folder)
            tally.check("%s refuses the signature for %s" % (tool, what),
                        status != 0 and gpg_out.returncode == 0,
                        "it accepted it" if status == 0 else "gpg could not dearmor the other key")


def release_fields(text):
    """{field: value} of a Release, and {path: (sha256, size)} of what its
    SHA256 lists."""
    fields = dict(re.findall(r"^([A-Za-z-]+): (.+)$", text, re.M))
    listed = {}
    block = re.search(r"^SHA256:\n((?: .*\n)*)", text, re.M)
    for line in (block.group(1).splitlines() if block else []):
        digest, size, path = line.split()
        listed[path] = (digest, int(size))
    return fields, listed


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def show_keys(path):
    """The fingerprints of the primary keys a keyring file holds."""
    said = subprocess.run(["gpg", "--batch", "--with-colons", "--show-keys", path],
                          capture_output=True, text=True).stdout
    found, primary = [], False
    for line in said.splitlines():
        kind = line.split(":")[0]
        if kind == "pub":
            primary = True
        elif kind == "fpr" and primary:
            found.append(line.split(":")[9])
            primary = False
    return found


def repository_problems(repo, epoch, keyring_fprs):
    """What is wrong with the apt repository in `repo`."""
    problems = []
    stable = suite_of(repo)
    with open(os.path.join(stable, "Release")) as f:
        release = f.read()
    fields, listed = release_fields(release)
    suite = os.path.basename(stable)
    want = {"Suite": suite, "Codename": suite, "Components": "main",
            "Architectures": "amd64", "Acquire-By-Hash": "yes",
            "Date": time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime(epoch))}
    problems += ["Release's %s is %r, want %r" % (k, fields.get(k), v) for k, v in want.items()
                 if fields.get(k) != v]
    if suite in DEBIAN_SUITES:
        problems.append("the suite %s is one of Debian's" % suite)
    if "Valid-Until" in fields:
        problems.append("Release has a Valid-Until, %s" % fields["Valid-Until"])
    # apt asks by-hash/ for the strongest sum Release lists: SHA256 must be
    # the strongest, as by-hash/ serves that alone.
    sums = re.findall(r"^(MD5Sum|SHA1|SHA256|SHA512):$", release, re.M)
    if sums != ["MD5Sum", "SHA256"]:
        problems.append("Release lists the sums %s, want MD5Sum and SHA256, which by-hash/ "
                        "serves" % sums)
    indexes = []
    for folder, subfolders, files in os.walk(stable):
        subfolders[:] = [s for s in subfolders if s != "by-hash"]
        indexes += [os.path.relpath(os.path.join(folder, f), stable) for f in files
                    if folder != stable]
    if sorted(indexes) != sorted(listed):
        problems.append("Release lists %s, want every index: %s" % (sorted(listed),
                                                                    sorted(indexes)))
    for path, (digest, size) in sorted(listed.items()):
        full = os.path.join(stable, path)
        if not os.path.exists(full) or sha256(full) != digest or os.path.getsize(full) != size:
            problems.append("%s is not there with the SHA256 and size Release gives" % path)
        elif not os.path.exists(os.path.join(os.path.dirname(full), "by-hash", "SHA256", digest)):
            problems.append("%s is not under by-hash/SHA256/%s" % (path, digest))
    keyring = os.path.join(repo, "calcolatrice-archive-keyring.pgp")
    for signature, command in (
            ("InRelease", ["gpgv", "--keyring", keyring, "InRelease"]),
            ("Release.gpg", ["gpgv", "--keyring", keyring, "Release.gpg", "Release"])):
        status, _, err = run(command, cwd=stable)
        if status != 0:
            problems.append("%s is no good signature: %s" % (signature, err.strip()))
    status, signed_text, _ = run(["gpg", "--batch", "--decrypt", os.path.join(stable,
                                                                              "InRelease")])
    if signed_text != release:
        problems.append("InRelease does not sign Release's text")
    with open(os.path.join(stable, "main", "binary-amd64", "Packages")) as f:
        stanzas = [dict(re.findall(r"^([A-Za-z0-9-]+): (.*)$", s, re.M))
                   for s in f.read().split("\n\n") if s.strip()]
    for stanza in stanzas:
        path = os.path.join(repo, stanza.get("Filename", "?"))
        if not os.path.exists(path) or sha256(path) != stanza.get("SHA256"):
            problems.append("Packages lists %s with a SHA256 that is not its file's" % path)
    names = sorted(s.get("Package") for s in stanzas)
    if not {"calcolatrice", "calcolatrice-archive-keyring"} <= set(names):
        problems.append("Packages lists %s, want calcolatrice and its keyring package" % names)
    if show_keys(keyring) != keyring_fprs:
        problems.append("the keyring holds %s, want %s" % (show_keys(keyring), keyring_fprs))
    return problems


def newest_keyring_package(repo):
    folder = os.path.join(repo, "pool", "main", "c", "calcolatrice-archive-keyring")
    return os.path.join(folder, sorted(os.listdir(folder))[-1])


def keyring_package(repo):
    """The keyring that the newest keyring package in `repo` installs."""
    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", newest_keyring_package(repo)],
                             capture_output=True, check=True).stdout
    return subprocess.run(["tar", "-xOf", "-",
                           "./usr/share/keyrings/calcolatrice-archive-keyring.pgp"],
                          input=listing, capture_output=True, check=True).stdout


def check_repository(tally, work):
    signed = os.path.join(work, "signed")
    repo = os.path.join(signed, "apt")
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    a = fingerprint(os.path.join(keys(work), "a"))
    b = fingerprint(os.path.join(keys(work), "b"))
    tally.problems("the repository of the signed release", repository_problems(repo, epoch, [a]))
    with open(os.path.join(repo, "calcolatrice-archive-keyring.pgp"), "rb") as f:
        tally.check("the keyring package installs the repository's keyring",
                    keyring_package(repo) == f.read())
    newest = newest_keyring_package(repo)
    tally.check("the keyring package at the repository's top is the newest in its pool",
                read_bytes(newest) == read_bytes(os.path.join(
                    repo, "calcolatrice-archive-keyring.deb")))
    status, out, err = run(["lintian", "--pedantic", "--display-info", "--tag-display-limit", "0",
                            newest])
    tags = [line for line in (out + err).splitlines() if re.match(r"^[EWIPX]: ", line)]
    tally.problems("lintian --pedantic gives the keyring package no tag", tags + (
        [] if status == 0 else ["lintian: exit status %d: %s" % (status, (out + err).strip())]))
    # Again, into other copies: with the key's binary export, the same
    # Release; with KEYRING_EXTRA; and grown from the first repository.
    key = os.path.join(keys(work), "a.secret.asc")
    again = copy_release(signed, os.path.join(work, "again"))
    status, out, err = sign(again, os.path.join(keys(work), "a.secret.pgp"), work)
    if tally.problems("signed again, with the key binary", [] if status == 0 else [out + err]):
        with open(os.path.join(suite_of(repo), "Release")) as f, \
                open(os.path.join(suite_of(os.path.join(again, "apt")), "Release")) as g:
            tally.check("signing again gives the same Release", f.read() == g.read())
    extra = copy_release(signed, os.path.join(work, "extra"))
    status, out, err = sign(extra, key, work, "", os.path.join(keys(work), "b.cert.asc"))
    if tally.problems("signed with KEYRING_EXTRA", [] if status == 0 else [out + err]):
        keyring = os.path.join(extra, "apt", "calcolatrice-archive-keyring.pgp")
        tally.problems("KEYRING_EXTRA's certificate joins the keyring", [] if show_keys(
            keyring) == [a, b] else ["the keyring holds %s" % show_keys(keyring)])
    grown = copy_release(signed, os.path.join(work, "grown"))
    status, out, err = sign(grown, key, work, repo)
    if tally.problems("signed with APT_REPO, the first repository", [] if status == 0 else [
            out + err]):
        problems = repository_problems(os.path.join(grown, "apt"), epoch + 1, [a])
        old = os.path.join(suite_of(repo), "main", "binary-amd64", "by-hash", "SHA256")
        new = old.replace(repo, os.path.join(grown, "apt"))
        problems += ["the earlier index %s is gone" % h for h in sorted(os.listdir(old))
                     if not os.path.exists(os.path.join(new, h))]
        tally.problems("a grown repository is dated a second after the one it replaces, "
                       "and keeps its earlier indexes", problems)
    # A copy of a repository whose suite is Debian's stable: refused.
    old = os.path.join(work, "suite-stable")
    shutil.rmtree(old, ignore_errors=True)
    shutil.copytree(repo, old)
    os.rename(suite_of(old), os.path.join(old, "dists", "stable"))
    refused = copy_release(signed, os.path.join(work, "grown-from-stable"))
    status, out, err = sign(refused, key, work, old)
    said = (out + err).strip()
    tally.problems("APT_REPO of the suite stable is refused in one line", ([] if status != 0 else [
        "it was taken"]) + ([] if len(said.splitlines()) == 1 and "stable" in said else [
        "it said: " + said]) + (["it wrote %s" % refused + "/apt"] if os.path.exists(
            os.path.join(refused, "apt")) else []))
    # Nothing of a secret key anywhere the sign wrote, nor left behind.
    problems = []
    for top in (signed, again, extra, grown):
        for folder, _, files in os.walk(top):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                if b"PRIVATE KEY BLOCK" in data:
                    problems.append("%s holds a secret key" % os.path.join(folder, name))
            if os.path.basename(folder).startswith(".sign."):
                problems.append("the sign left %s behind" % folder)
        packets = subprocess.run(["gpg", "--batch", "--list-packets", os.path.join(
            top, "apt", "calcolatrice-archive-keyring.pgp")], capture_output=True, text=True)
        if "secret" in packets.stdout:
            problems.append("%s's keyring holds a secret key packet" % top)
    left = os.listdir(os.path.join(work, "tmp"))
    if left:
        problems.append("the sign left its private folders behind: %s" % left)
    tally.problems("no secret key material in what the sign wrote, nothing left behind",
                   problems)


def snapshot(folder):
    found = {}
    for top, _, files in os.walk(folder):
        for name in files:
            found[os.path.relpath(os.path.join(top, name), folder)] = sha256(
                os.path.join(top, name))
    return found


def check_bad_keys(tally, work):
    folder = keys(work)
    dist = copy_release(os.path.join(work, "signed"), os.path.join(work, "unsigned"))
    unreadable = os.path.join(folder, "unreadable.asc")
    shutil.copy(os.path.join(folder, "a.secret.asc"), unreadable)
    os.chmod(unreadable, 0)
    # Root reads any file: the unreadable key is tried as nobody.
    nobody = 65534 if os.geteuid() == 0 else None
    if nobody is not None:
        os.chmod(work, 0o755)
        os.chmod(dist, 0o777)
    later = dict(os.environ, SOURCE_DATE_EPOCH=str(int(time.time()) + 86400))
    # (what, the command where not the sign of the copy, the key, the
    # environment, what the one line must say)
    cases = [
        ("no SIGNING_KEY", ["make", "-C", ROOT, "--no-print-directory", "sign"], None, None,
         ["SIGNING_KEY"]),
        ("a key file that is missing", None, os.path.join(folder, "missing.asc"), None,
         ["missing.asc", "no such file"]),
        ("a key file that cannot be read", None, unreadable, None,
         [unreadable, "cannot be read"]),
        ("a file that is not OpenPGP", None, os.path.join(folder, "not-openpgp.asc"), None,
         ["not-openpgp.asc", "not an OpenPGP secret key"]),
        ("a certificate only", None, os.path.join(folder, "a.cert.asc"), None,
         ["a.cert.asc", "only a certificate"]),
        ("an expired key", None, os.path.join(folder, "expired.secret.asc"), None,
         ["expired.secret.asc", "expired"]),
        ("a revoked key", None, os.path.join(folder, "revoked.secret.asc"), None,
         ["revoked.secret.asc", "revoked"]),
        ("a release dated in the future", None, os.path.join(folder, "a.secret.asc"), later,
         ["in the future"]),
    ]
    for what, command, key, env, said in cases:
        before = snapshot(dist)
        if command is None:
            tmp = os.path.join(work, "tmp")
            os.makedirs(tmp, exist_ok=True)
            os.chmod(tmp, 0o1777)
            command = MAKE_SIGN + [dist, key]
            env = dict(env or os.environ, TMPDIR=tmp)
        status, out, err = run(command, env=env, user=nobody if key == unreadable else None)
        lines = [line for line in err.splitlines() if line.strip() and "*** [" not in line]
        problems = [] if status != 0 else ["it succeeded"]
        if len(lines) != 1 or any(words not in lines[0] for words in said):
            problems.append("it said %r, want one line that says %s" % (err.strip(), said))
        if snapshot(dist) != before:
            problems.append("it changed %s" % dist)
        tally.problems("make sign refuses %s, in one line" % what, problems)


def check_deep_folders(tally, work):
    """The key taken whatever the depth of TMPDIR, in which sign.sh makes
    the key's folder (mktemp's tmp.XXXXXXXXXX) and gpg-agent its sockets:
    a table of the length the longest socket's path would have there,
    either side of the most gpg takes."""
    key = os.path.join(keys(work), "a.secret.asc")
    base = tempfile.mkdtemp(prefix="prof.", dir="/tmp")
    try:
        for length in (104, 105, 106, 107, 108, 120):
            # TMPDIR/tmp.XXXXXXXXXX/S.gpg-agent.browser
            depth = length - len("/tmp.XXXXXXXXXX/S.gpg-agent.browser")
            tmp = os.path.join(base, "p" * (depth - len(base) - 1))
            os.makedirs(tmp)
            status, out, err = run(["sh", SIGN, "check", key], env=dict(os.environ, TMPDIR=tmp),
                                   stdin=subprocess.DEVNULL)
            tally.problems("sign.sh takes the key where the agent's socket would be %d bytes"
                           " long" % length, [] if status == 0 else
                           ["it failed: %s" % (out + err).strip()])
    finally:
        shutil.rmtree(base, ignore_errors=True)


def check_passphrase(tally, work):
    """A key with a passphrase: asked once on the terminal however much is
    signed, never shown, in no file and on no command line; a wrong one,
    or no terminal to ask on, refused in one line, the release
    unchanged."""
    key = os.path.join(keys(work), "protected.secret.asc")
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ, TMPDIR=tmp)
    dist = copy_release(os.path.join(work, "signed"), os.path.join(work, "protected"))
    status, shown, prompts, in_ps = on_terminal(MAKE_SIGN + [dist, key], PASSPHRASE, PROMPT, env,
                                                TIMEOUT)
    problems = [] if status == 0 else ["exit status %s: %s" % (status, shown.strip()[-2000:])]
    if prompts != 1:
        problems.append("it asked for the passphrase %d times, want once" % prompts)
    if PASSPHRASE in shown:
        problems.append("the terminal showed the passphrase")
    if in_ps:
        problems.append("a command line held the passphrase")
    # gpg --yes --output replaces the file it is given: the sign gave it
    # /dev/null once.
    if not stat.S_ISCHR(os.stat("/dev/null").st_mode):
        problems.append("/dev/null is no longer the null device")
    written = [name for name, _ in snapshot(dist).items()
               if PASSPHRASE.encode() in read_bytes(os.path.join(dist, name))]
    problems += ["%s holds the passphrase" % name for name in written]
    cert = os.path.join(keys(work), "protected.cert.asc")
    keyring = os.path.join(work, "protected.pgp")
    subprocess.run(["gpg", "--batch", "--yes", "--dearmor", "--output", keyring, cert], check=True)
    release = os.path.relpath(os.path.join(suite_of(os.path.join(dist, "apt")), "Release"), dist)
    for signature, data in (("SHA256SUMS.asc", "SHA256SUMS"), (release + ".gpg", release)):
        good, _, err = run(["gpgv", "--keyring", keyring, os.path.join(dist, signature),
                            os.path.join(dist, data)])
        if good != 0:
            problems.append("%s is not the protected key's signature: %s" % (signature,
                                                                            err.strip()))
    tally.problems("a key with a passphrase: asked once, shown and kept nowhere", problems)
    unsigned = copy_release(dist, os.path.join(work, "protected-refused"))
    for what, command, answer, said in (
            ("a wrong passphrase", MAKE_SIGN + [unsigned, key], "not-" + PASSPHRASE,
             "not the key's passphrase"),
            ("no terminal to ask on", None, None, "no terminal")):
        before = snapshot(unsigned)
        if command:
            status, shown, _, _ = on_terminal(command, answer, PROMPT, env, TIMEOUT)
            lines = [line for line in shown.splitlines()
                     if line.strip() and not line.startswith(PROMPT.decode())]
        else:
            status, out, err = run(MAKE_SIGN + [unsigned, key], env=env)
            lines = [line for line in (out + err).splitlines() if line.strip()]
        problems = [] if status != 0 else ["it succeeded"]
        if len(lines) != 1 or said not in lines[0]:
            problems.append("it said %r, want one line that says %r" % (lines, said))
        if snapshot(unsigned) != before:
            problems.append("it changed %s" % unsigned)
        tally.problems("make sign refuses %s, in one line" % what, problems)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def check_whole(tally, work):
    """make sign signs a whole release only: sign.sh whole, which it asks
    first, takes the release, and refuses in one line a dist/ as make deb
    leaves it, and one whose file has changed since SHA256SUMS, so that
    make sign makes the release again."""
    dist = copy_release(os.path.join(work, "signed"), os.path.join(work, "whole"))
    status, out, err = run(["sh", SIGN, "whole", dist])
    tally.problems("a whole release is signed as it is", [] if status == 0 and not out + err else
                   ["exit status %d: %s" % (status, (out + err).strip())])
    deb = copy_release(dist, os.path.join(work, "deb-only"))
    kept = [n for n in os.listdir(deb) if n.endswith((".deb", ".deb.cdx.json"))
            and not n.startswith("glibc-source")] + ["toolchain.buildinfo"]
    for name in os.listdir(deb):
        if name not in kept:
            os.remove(os.path.join(deb, name))
    with open(os.path.join(deb, "SHA256SUMS"), "w") as f:
        f.writelines("%s  %s\n" % (sha256(os.path.join(deb, n)), n) for n in sorted(kept))
    changed = copy_release(dist, os.path.join(work, "changed"))
    msi = next(n for n in sorted(os.listdir(changed)) if n.endswith(".msi"))
    with open(os.path.join(changed, msi), "r+b") as f:
        byte = f.read(1)
        f.seek(0)
        f.write(bytes([byte[0] ^ 1]))
    for what, folder in (("a dist/ as make deb leaves it", deb),
                         ("a release whose %s changed since SHA256SUMS" % msi, changed)):
        status, out, err = run(["sh", SIGN, "whole", folder])
        lines = [line for line in err.splitlines() if line.strip()]
        tally.problems("make sign makes the release first for %s" % what,
                       (["it took it for a whole release"] if status == 0 else []) +
                       ([] if len(lines) == 1 else ["it said %r, want one line" % err]))


def signed_release(work):
    """WORK, where it holds the signed release the checks read."""
    if not os.path.exists(os.path.join(work, "signed", "SHA256SUMS.asc")):
        sys.exit("sign_test.py: no signed release in %s: ctest --preset release -R "
                 "'^release.signed$' makes it" % work)
    return work


def main():
    checks = {"sums": check_sums, "repository": check_repository, "bad-keys": check_bad_keys,
              "deep-tmp": check_deep_folders,
              "whole": check_whole, "passphrase": check_passphrase}
    commands = {("make",): (make, -2)}
    for name, check in checks.items():
        commands["--check", name] = (lambda tally, work, check=check: check(
            tally, signed_release(work)), 1)
    return driver(__doc__, commands)

if __name__ == "__main__":
    sys.exit(main())
