#!/usr/bin/env python3
"""Debian's uscan following the project's releases as debian/watch says,
against a web server on 127.0.0.1 that holds two releases in the layout
RELEASING.md names: a folder per version, each with its zips beside its
source archive and that archive's signature, and LATEST beside them.

    uscan_test.py WORK SIGNING
        SIGNING is the folder of release.signed (tests/sign_test.py): its
        signed/ is the release as make sign signed it with the throwaway
        key a, the newer release; the older, of a lower version, holds
        the same files renamed, its source archive signed by the same key.
        In WORK, a source tree of the older version holds the project's
        debian/watch, its address the server's, and
        debian/upstream/signing-key.asc as release/signing/upstream-key.sh
        writes it from the project's KEYS with the key's certificate
        added (its check refuses the tree before and takes it after).
        Then, each a run of uscan --download in that tree:
        - the releases as published: uscan takes the newer release's
          source archive, byte for byte, with a good signature, and asks
          for no zip;
        - the newer archive changed by one byte, its signature by
          another key, or no signature beside it: uscan fails, saying so,
          and leaves no .orig.tar.gz.

Each run of uscan is bounded in time, and each of its requests too.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from harness import ROOT, WebServer, driver
from sign_test import gpg, keys

# The older release's version.
OLDER = "0.1"
# Where debian/watch names the releases' address, until the project has one.
PLACEHOLDER = "https://HOST/PATH/"
# A bound on a run of uscan, and on each of its requests.
TIMEOUT = 300
REQUEST_TIMEOUT = 30
UPSTREAM_KEY = os.path.join(ROOT, "release", "signing", "upstream-key.sh")


def run(command, cwd=None):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=TIMEOUT,
                          stdin=subprocess.DEVNULL,
                          env=dict(os.environ, no_proxy="127.0.0.1", http_proxy=""))
    return done.returncode, done.stdout + done.stderr


def sign_with(folder, name, path):
    """PATH.asc, PATH's detached signature by the throwaway key NAME of
    FOLDER, made in a short folder of /tmp, as gpg-agent's sockets need."""
    home = tempfile.mkdtemp(prefix="chiave.", dir="/tmp")
    try:
        gpg(home, "--import", os.path.join(folder, name + ".secret.asc"))
        gpg(home, "--yes", "--armor", "--detach-sign", "--output", path + ".asc", path)
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)


def archive_of(folder):
    names = [n for n in os.listdir(folder) if re.fullmatch(r"calcolatrice-[0-9.]+\.tar\.gz", n)]
    if len(names) != 1:
        raise SystemExit("uscan_test.py: %s holds the source archives %s, want one" % (
            folder, names))
    return names[0]


def site(work, signed, newer, keyfolder):
    """The releases' address as published: WORK/site/{OLDER,NEWER}/ and
    LATEST, naming the newer."""
    top = os.path.join(work, "site")
    new = os.path.join(top, newer)
    shutil.copytree(signed, new, ignore=shutil.ignore_patterns("apt"))
    old = os.path.join(top, OLDER)
    os.makedirs(old)
    for name in os.listdir(new):
        if name.startswith("calcolatrice-" + newer) and not name.endswith(".asc"):
            shutil.copy(os.path.join(new, name), os.path.join(old, name.replace(newer, OLDER, 1)))
    older_archive = os.path.join(old, "calcolatrice-%s.tar.gz" % OLDER)
    sign_with(keyfolder, "a", older_archive)
    with open(os.path.join(top, "LATEST"), "w") as f:
        f.write(newer + "\n")
    return top


def tree(work, server, keyfolder):
    """A source tree of the older version with the project's debian/watch
    and the signing key as upstream-key.sh writes it; the check's
    problems."""
    folder = os.path.join(work, "tree")
    os.makedirs(os.path.join(folder, "debian", "source"))
    with open(os.path.join(ROOT, "debian", "watch")) as f:
        watch = f.read()
    problems = [] if watch.count(PLACEHOLDER) == 1 else [
        "debian/watch names %s %d times, want once" % (PLACEHOLDER, watch.count(PLACEHOLDER))]
    with open(os.path.join(folder, "debian", "watch"), "w") as f:
        f.write(watch.replace(PLACEHOLDER, server.address))
    with open(os.path.join(folder, "debian", "source", "format"), "w") as f:
        f.write("3.0 (quilt)\n")
    with open(os.path.join(folder, "debian", "changelog"), "w") as f:
        f.write("calcolatrice (%s-1) unstable; urgency=medium\n\n  * The older release.\n\n"
                " -- Prova <prova@example.invalid>  Thu, 01 Jan 2026 00:00:00 +0000\n" % OLDER)
    with open(os.path.join(ROOT, "KEYS")) as f, open(os.path.join(
            keyfolder, "a.cert.asc")) as g, open(os.path.join(folder, "KEYS"), "w") as h:
        h.write(f.read() + "\n" + g.read())
    status, said = run(["sh", UPSTREAM_KEY, "check", folder])
    if status == 0:
        problems.append("upstream-key.sh check took a tree with no signing-key.asc")
    status, said = run(["sh", UPSTREAM_KEY, "write", folder])
    if status != 0:
        problems.append("upstream-key.sh write: " + said.strip())
    status, said = run(["sh", UPSTREAM_KEY, "check", folder])
    if status != 0:
        problems.append("upstream-key.sh check, after write: " + said.strip())
    return folder, problems


def uscan(folder, dest):
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    return run(["uscan", "--no-conf", "--download", "--destdir", dest,
                "--timeout", str(REQUEST_TIMEOUT)], cwd=folder)


def check(tally, work, signing):
    if not shutil.which("uscan"):
        tally.problems("uscan", ["uscan is not installed (devscripts)"])
        return
    signed = os.path.join(signing, "signed")
    newer_archive = archive_of(signed)
    newer = newer_archive[len("calcolatrice-"):-len(".tar.gz")]
    if subprocess.run(["dpkg", "--compare-versions", OLDER, "lt", newer]).returncode != 0:
        tally.problems("the releases", ["the release's version %s is not above %s" % (
            newer, OLDER)])
        return
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    keyfolder = keys(signing)
    published = site(work, signed, newer, keyfolder)
    # The refused layouts: the newer archive changed by one byte, signed
    # by another key, or with no signature.
    changed = shutil.copytree(published, os.path.join(work, "site-changed"))
    path = os.path.join(changed, newer, newer_archive)
    with open(path, "r+b") as f:
        f.seek(200)
        byte = f.read(1)
        f.seek(200)
        f.write(bytes([byte[0] ^ 1]))
    other = shutil.copytree(published, os.path.join(work, "site-other-key"))
    path = os.path.join(other, newer, newer_archive)
    sign_with(keyfolder, "b", path)
    unsigned = shutil.copytree(published, os.path.join(work, "site-unsigned"))
    os.remove(os.path.join(unsigned, newer, newer_archive + ".asc"))
    orig = "calcolatrice_%s.orig.tar.gz" % newer
    with WebServer(published) as server:
        folder, problems = tree(work, server, keyfolder)
        if not tally.problems("debian/upstream/signing-key.asc as upstream-key.sh writes it from "
                              "KEYS", problems):
            return
        dest = os.path.join(work, "dest")
        status, said = uscan(folder, dest)
        problems = [] if status == 0 else ["exit status %d" % status]
        got = os.path.join(dest, orig)
        if not os.path.exists(got):
            problems.append("it left no %s" % orig)
        else:
            with open(got, "rb") as f, open(os.path.join(signed, newer_archive), "rb") as g:
                if f.read() != g.read():
                    problems.append("%s is not the release's %s" % (orig, newer_archive))
        if "Good signature" not in said:
            problems.append("gpgv said no good signature")
        asked = [p for p, _ in server.log]
        problems += ["it asked for %s" % p for p in asked if p.endswith(".zip")]
        if "/%s/%s.asc" % (newer, newer_archive) not in asked:
            problems.append("it did not ask for the signature")
        if problems:
            problems.append("uscan said:\n" + said[-3000:])
        tally.problems("uscan takes %s, the newer release, with its signature checked" %
                       newer_archive, problems)
        for what, layout, reason in (
                ("the archive changed by one byte", changed, r"did not verify"),
                ("its signature by another key", other, r"did not verify"),
                ("no signature beside it", unsigned, r"OpenPGP signature")):
            server.folder, server.log = layout, []
            status, said = uscan(folder, dest)
            problems = [] if status != 0 else ["exit status 0"]
            if not re.search(reason, said):
                problems.append("it did not say %r" % reason)
            if os.path.lexists(os.path.join(dest, orig)):
                problems.append("it left %s" % orig)
            if problems:
                problems.append("uscan said:\n" + said[-3000:])
            tally.problems("uscan refuses %s, with %s" % (newer_archive, what), problems)


def main():
    return driver(__doc__, {(): (check, 2)})


if __name__ == "__main__":
    sys.exit(main())
