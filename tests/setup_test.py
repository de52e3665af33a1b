#!/usr/bin/env python3
"""Tries the README's set-up as it stands, as root, on a fresh Debian root
that tests/fixtures/debian-root.sh made, with the sources (release/packaging/sources.sh) in
/root/calcolatrice.

    setup_test.py readme ROOT RELEASE
        empties the package lists, as a new container's are; runs the
        README's apt-get line, then `make run` on a short session, which
        must end with the farewell and leave GoogleTest uninstalled, then
        `make test`, which must pass
    setup_test.py make-deb ROOT RELEASE FOLDER
        runs `make deb` there and copies the .deb into FOLDER
    setup_test.py install-deb ROOT RELEASE FOLDER
        installs the .deb in FOLDER with apt-get and runs the end-to-end
        tests against /usr/bin/calcolatrice
    setup_test.py lagging-make-linux ROOT RELEASE SUITE
        makes the root what most machines of RELEASE are between two
        point releases: g++, make and git installed from the release
        alone, then the security suite (SUITE-security, from the archive
        this system's apt takes it from) added to its apt sources; says
        whether its C library then lags the security suite's; runs `make
        linux` first, which must pass and leave the root's libc6 and
        libc6-dev as they were, and the end-to-end tests against the
        x86_64 program it built

    setup_test.py rebuild ROOT RELEASE SUITE DIST
        rebuilds the release in DIST as anyone may, from what it
        publishes, in the root, which holds a copy of DIST in /root/release:
        the security suite added, as an installed system has it; the
        package lists emptied; the source archive unpacked, with the
        release's libc.lock, toolchain.buildinfo and the .deb's .buildinfo
        in its build-sources/,
        with the Authenticode signatures it publishes, where it has them;
        the README's apt-get line; then make package, with no
        SOURCE_DATE_EPOCH: every file that SHA256SUMS lists must be the
        release's, byte for byte; a file that differs is named with its
        first member that differs (and diffoscope's report, where it is
        installed)

RELEASE is the root's Debian release, as the lines name it. Each command
run in the root has its output shown, and is bounded in time.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile

from harness import ADDIO, FACTS, ROOT, driver, facts, somma
from package_files import deb_members, read

# A step's bound: make test builds and runs every test, apt-get fetches.
STEP_TIMEOUT = 3000


def in_root(root, command, stdin=None, folder="/root/calcolatrice"):
    """Runs `command` by the shell in `folder` (the sources' by default) in
    `root`; returns (exit status, what it wrote, both streams together).
    The record of the project's facts that this test was given is the
    root's /root/facts.json there, as a driver run in it reads it."""
    env = dict(os.environ)
    record = env.pop(FACTS, None)
    if record and os.path.exists(record) and os.path.isdir(os.path.join(root, "root")):
        shutil.copy(record, os.path.join(root, "root", "facts.json"))
        env[FACTS] = "/root/facts.json"
    try:
        done = subprocess.run(["chroot", root, "/bin/sh", "-c", "cd %s && %s" % (folder, command)],
                              input=stdin, stdout=subprocess.PIPE, env=env,
                              stderr=subprocess.STDOUT, text=True, timeout=STEP_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        return "still running after %d s" % STEP_TIMEOUT, e.output or ""
    return done.returncode, done.stdout


def readme_lines():
    """The README's apt-get line and its two commands."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    setup = re.findall(r"^    (apt-get update .*)$", text, re.M)
    commands = re.findall(r"^    (make [a-z]*) *#.*$", text, re.M)
    return setup, commands


def step(tally, name, root, command, stdin=None, want=None, last=None,
         folder="/root/calcolatrice"):
    """One command in the root, run in `folder`, which must end with status
    0; with `want`, its output must hold that, and with `last`, end with
    it, line ends aside. Its output is shown when it fails."""
    status, said = in_root(root, command, stdin, folder)
    problems = [] if status == 0 else ["exit status %s" % status]
    if want is not None and want not in said:
        problems.append("its output does not hold %r" % want)
    if last is not None and not said.rstrip("\n").endswith(last):
        problems.append("its output does not end with %r" % last)
    if problems:
        problems.append("its output, from the end: ...\n" + "\n".join(said.splitlines()[-40:]))
    return tally.problems(name, problems)


def readme(tally, root, release):
    setup, commands = readme_lines()
    if len(setup) != 1 or commands != ["make run", "make test"]:
        tally.problems("the README's set-up", [
            "the README shows %s and %s, want one apt-get update line, make run and make test" %
            (setup, commands)])
        return
    for lists in glob.glob(os.path.join(root, "var/lib/apt/lists/*_*")):
        os.remove(lists)
    if not step(tally, "Debian %s: %s" % (release, setup[0]), root, setup[0]):
        return
    if not step(tally, "Debian %s: make run, on a session" % release, root, "make run",
                stdin="7 2\nS\nU\n", want=somma("9"), last=ADDIO):
        return
    status, _ = in_root(root, "dpkg -s libgtest-dev")
    tally.check("Debian %s: make run left GoogleTest uninstalled, which only the tests need" %
                release, status != 0)
    step(tally, "Debian %s: make test" % release, root, "make test")


def make_deb(tally, root, release, folder):
    if not step(tally, "Debian %s: make deb" % release, root, "make deb"):
        return
    debs = glob.glob(os.path.join(root, "root/calcolatrice/dist/calcolatrice_*.deb"))
    if tally.problems("Debian %s: one .deb in dist/" % release,
                      [] if len(debs) == 1 else ["dist/ holds %s" % debs]):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(debs[0], folder)


def install_deb(tally, root, release, folder):
    debs = glob.glob(os.path.join(folder, "calcolatrice_*.deb"))
    if not tally.problems("the .deb of Debian 12", [] if len(debs) == 1 else
                          ["%s holds %s, want one .deb" % (folder, debs)]):
        return
    name = os.path.basename(debs[0])
    shutil.copy(debs[0], os.path.join(root, "root", name))
    if not step(tally, "Debian %s: apt-get install the .deb of Debian 12" % release, root,
                "apt-get install -y -qq /root/" + name):
        return
    step(tally, "Debian %s: the end-to-end tests against Debian 12's /usr/bin/calcolatrice" %
         release, root, "python3 tests/dialogo_test.py -- /usr/bin/calcolatrice")


def add_security(tally, root, release, suite):
    """Adds the security suite (SUITE-security, from the archive this
    system's apt takes it from) to the root's apt sources, as an installed
    system has it; whether it could."""
    security = subprocess.run(["sh", "-c", '. "$0"; debian_archive setup_test.py security',
                               os.path.join(ROOT, "tests", "fixtures", "debian-archive.sh")],
                              capture_output=True, text=True)
    if not tally.problems("Debian %s: this system's security archive" % release, [] if
                          security.returncode == 0 else [security.stderr.strip()]):
        return False
    with open(os.path.join(root, "etc/apt/sources.list.d/security.list"), "w") as f:
        f.write("deb %s %s-security main\n" % (security.stdout.strip(), suite))
    return True


def lagging_make_linux(tally, root, release, suite):
    libc = "dpkg-query -W libc6 libc6-dev"
    if not step(tally, "Debian %s: g++, make and git from the release alone" % release, root,
                "apt-get update -qq && apt-get install -y -qq --no-install-recommends g++ make git"):
        return
    if not add_security(tally, root, release, suite):
        return
    if not step(tally, "Debian %s: the security suite added to apt's sources" % release, root,
                "apt-get update -qq"):
        return
    _, before = in_root(root, libc)
    _, policy = in_root(root, "apt-cache policy libc6")
    installed = re.search(r"Installed: (\S+)", policy)
    candidate = re.search(r"Candidate: (\S+)", policy)
    print("Debian %s: the root's libc6 is %s, the newest served %s: %s" % (
        release, installed and installed.group(1), candidate and candidate.group(1),
        "it lags the security suite" if installed and candidate and
        installed.group(1) != candidate.group(1) else "it does not lag today"))
    if not step(tally, "Debian %s: make linux, first" % release, root, "make linux"):
        return
    _, after = in_root(root, libc)
    tally.problems("Debian %s: make linux left libc6 and libc6-dev as they were" % release,
                   [] if after == before else ["before:\n%safter:\n%s" % (before, after)])
    # The static build for this machine's processor, which make linux made.
    host = [build for build in facts()["builds"] if build["static"] and not build["crosscompiling"]]
    step(tally, "Debian %s: the end-to-end tests against the %s program" % (
        release, host[0]["processor"]), root,
         "python3 tests/dialogo_test.py -- %s/%s" % (host[0]["folder"], host[0]["program"]))


def archive_members(path):
    """[(name, bytes or None)] of a zip, a tarball or a .deb, in order."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return [(n, archive.read(n)) for n in archive.namelist()]
    if path.endswith(".deb"):
        return [(name, data) for name, (_, data) in deb_members(path).items()]
    with tarfile.open(path) as archive:
        return [(m.name, archive.extractfile(m).read() if m.isfile() else None)
                for m in archive.getmembers()]


def differences_of(mine, theirs):
    """Where two files of the same name first differ, as a member of both
    where they are archives."""
    try:
        a, b = archive_members(mine), archive_members(theirs)
    except (tarfile.TarError, zipfile.BadZipFile, subprocess.CalledProcessError, OSError):
        return "its bytes differ"
    for (name, data), (other, other_data) in zip(a, b):
        if name != other:
            return "its members part at %s, where the release's has %s" % (name, other)
        if data != other_data:
            return "its member %s differs" % name
    if len(a) != len(b):
        return "it holds %d members, the release's %d" % (len(a), len(b))
    return "its members are the same, but not the archive's own bytes"


def rebuild(tally, root, release, suite, dist):
    with open(os.path.join(dist, "SHA256SUMS")) as f:
        listed = [line.split(None, 1)[1].strip() for line in f if line.strip()]
    archive = next(n for n in listed if re.fullmatch(r"calcolatrice-[0-9.]+\.tar\.gz", n))
    tree = "/root/rebuild/" + archive[:-len(".tar.gz")]
    if not add_security(tally, root, release, suite):
        return
    for lists in glob.glob(os.path.join(root, "var/lib/apt/lists/*_*")):
        os.remove(lists)
    if not step(tally, "Debian %s: the source archive unpacked, with the release's records" %
                release, root, "mkdir -p /root/rebuild && tar -xzf /root/release/%s -C "
                "/root/rebuild && mkdir -p %s/build-sources && cp /root/release/libc.lock "
                "/root/release/toolchain.buildinfo $(ls /root/release/*.p7s "
                "/root/release/calcolatrice_*.buildinfo 2>/dev/null) "
                "%s/build-sources/" % (archive, tree, tree),
                folder="/root"):
        return
    setup, _ = readme_lines()
    if not step(tally, "Debian %s: %s" % (release, setup[0]), root, setup[0], folder=tree):
        return
    status, said = in_root(root, "env -u SOURCE_DATE_EPOCH make package", folder=tree)
    for line in said.splitlines():
        if "toolchain differs" in line:
            print(line)
    if not tally.problems("Debian %s: make package, from the source archive alone" % release,
                          [] if status == 0 else ["exit status %s; its output, from the end: ..."
                                                  % status + "\n".join(said.splitlines()[-40:])]):
        return
    rebuilt = os.path.join(root, tree.lstrip("/"), "dist")
    names = sorted(os.listdir(rebuilt))
    tally.problems("Debian %s: the rebuild holds the files the release lists" % release, [] if
                   names == sorted(listed + ["SHA256SUMS"]) else ["it holds %s" % names])
    for name in ["SHA256SUMS"] + listed:
        mine, theirs = os.path.join(rebuilt, name), os.path.join(dist, name)
        problems = []
        if not os.path.exists(mine):
            problems.append("the rebuild made no %s" % name)
        elif read(mine) != read(theirs):
            problems.append(differences_of(mine, theirs))
            if shutil.which("diffoscope"):
                report = subprocess.run(["diffoscope", "--text", "-", theirs, mine],
                                        capture_output=True, text=True, timeout=STEP_TIMEOUT)
                problems.append("diffoscope, from the start:\n" +
                                "\n".join(report.stdout.splitlines()[:60]))
        tally.problems("Debian %s: rebuilt, %s is the release's, byte for byte" % (release, name),
                       problems)


def main():
    return driver(__doc__, {("readme",): (readme, 2), ("make-deb",): (make_deb, 3),
                            ("install-deb",): (install_deb, 3),
                            ("lagging-make-linux",): (lagging_make_linux, 3),
                            ("rebuild",): (rebuild, 4)})

if __name__ == "__main__":
    sys.exit(main())
