#!/usr/bin/env python3
"""The project's apt repository, as Debian users take it: added as the
README says, in fresh Debian roots that tests/fixtures/debian-root.sh made, as
root.

    apt_test.py repositories WORK PART
        makes WORK afresh: a throwaway key (sign_test.py's), the first
        repository, of the native build's packages in PART
        (release.package.native) with their SHA256SUMS, signed as make
        sign signs them (WORK/first); the same release with its version raised,
        built from a copy of the sources, added to a copy of the first with
        APT_REPO (WORK/later); and three repositories that apt must
        refuse: the first with one byte of InRelease changed, signed by
        another key, and with no signature (WORK/refused-*)
    apt_test.py install ROOT RELEASE SUITE WORK
        adds the root's security suite, as an installed system has it,
        and the first repository as the README says (the one-line form on
        Debian 12, deb822 on 13), by the README's own lines run as root:
        apt-get update says nothing of W: or E:, calcolatrice and its
        keyring package install, the program plays a session, and the
        keyring package's keyring is the repository's, and a pin of
        Debian's a=stable at 990 leaves the repository at 500; then the later
        repository: apt-get upgrade takes the raised version, which
        calcolatrice --version names, and the later repository still
        serves the first version, with the first's by-hash indexes;
        then the keyring package purged: apt-get update warns that it
        cannot check the repository's signature, as the README says,
        until the README's first two lines install it again; and the
        README's lines that leave the repository: apt-get update says
        nothing of W: or E:, and asks the repository for nothing
    apt_test.py refuse ROOT RELEASE SUITE WORK
        adds each of the refused repositories as the README says, in turn:
        apt-get update names the signature, and nothing is installed

The repository is served over HTTP on the loopback, as a plain web server
serves it, by a server of the test's own that logs what apt asks for; the
README's REPOSITORY is its address, and a request that it answers with
404 fails the test (but for the signature of the unsigned repository,
which is not there). Each command run in the root has its output shown
where it fails, and is bounded in time.
"""

import os
import re
import shutil
import subprocess
import sys
import time

from harness import ADDIO, ROOT, WebServer, driver, record, somma, version
from setup_test import add_security, in_root, step
from sign_test import copy_release, keys, make_keys, sign, suite_of

KEYRING = "calcolatrice-archive-keyring.pgp"
# The keyring package at the repository's top, which the README installs
# first.
KEYRING_PACKAGE = "calcolatrice-archive-keyring.deb"
# The raised version of the later release.
LATER = "9.9"


def run(command, cwd=None, env=None):
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        raise SystemExit("apt_test.py: %s: exit status %d\n%s" % (
            " ".join(command), done.returncode, (done.stdout + done.stderr)[-4000:]))
    return done.stdout


def signed(work, dist, name, key="a", *more):
    """A copy of the .deb's part of the release in `dist`, signed with the
    key `key` by sign.sh, the OpenPGP step of make sign, which alone makes
    the repository (make sign itself signs whole releases only): its
    repository, as WORK/NAME."""
    copy = copy_release(dist, os.path.join(work, "dist-" + name))
    status, out, err = sign(copy, os.path.join(keys(work), key + ".secret.asc"), work, *more,
                            step=True)
    if status != 0:
        raise SystemExit("apt_test.py: the sign of %s failed:\n%s" % (name, out + err))
    shutil.move(os.path.join(copy, "apt"), os.path.join(work, name))
    return os.path.join(work, name)


def raised(work):
    """The release's .deb of a copy of the sources whose version is
    raised to LATER, dated a minute after the release; its dist."""
    sources = os.path.join(work, "later-sources")
    run(["sh", os.path.join(ROOT, "release", "packaging", "sources.sh"), sources])
    # The version is project()'s, in the top CMake file (the Debian
    # package's, the changelog's, below); the later build's record must
    # then say LATER.
    lists = os.path.join(sources, "CMakeLists.txt")
    with open(lists) as f:
        text = f.read()
    later, count = re.subn(r"(\bproject\(\s*calcolatrice\b[^)]*\bVERSION\s+)%s\b" % re.escape(
        version()), r"\g<1>%s" % LATER, text)
    if count != 1:
        raise SystemExit("apt_test.py: %s names version %s in no project() call: the later "
                         "release cannot be made" % (lists, version()))
    with open(lists, "w") as f:
        f.write(later)
    # The Debian package's version is its changelog's top entry's: one of
    # LATER goes on top, dated as the later release.
    when = int(os.environ["SOURCE_DATE_EPOCH"]) + 60
    changelog = os.path.join(sources, "debian", "changelog")
    with open(changelog, encoding="utf-8") as f:
        entries = f.read()
    with open(changelog, "w", encoding="utf-8") as f:
        f.write("calcolatrice (%s) unstable; urgency=medium\n\n  * The later release.\n\n"
                " -- %s  %s\n\n" % (LATER, re.search(r"^ -- (.+?>)  ", entries, re.M).group(1),
                                    time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(when))))
        f.write(entries)
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(when))
    build = os.path.join(work, "later-build")
    run(["cmake", "--preset", "native", "-B", build, "-DCALCOLATRICE_TESTS=OFF"], cwd=sources,
        env=env)
    run(["cmake", "--build", build, "--parallel"], env=env)
    made = record(build)["version"]
    if made != LATER:
        raise SystemExit("apt_test.py: the later build's record names version %s, want %s: "
                         "the raised project() did not take" % (made, LATER))
    dist = os.path.join(work, "later-dist")
    run(["cmake", "-P", os.path.join(sources, "release", "packages.cmake"), dist, build],
        env=env)
    return dist, env


def repositories(work, part):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    make_keys(work)
    dist = os.path.join(work, "dist")
    run(["cmake", "-P", os.path.join(ROOT, "release", "packages.cmake"), "gather", dist, part])
    first = signed(work, dist, "first")
    later_dist, env = raised(work)
    grown = os.path.join(work, "grown-from")
    shutil.copytree(first, grown)
    status, out, err = sign(later_dist, os.path.join(keys(work), "a.secret.asc"), work, grown,
                            env=env, step=True)
    if status != 0:
        raise SystemExit("apt_test.py: the sign of the later release failed:\n" + out + err)
    shutil.move(os.path.join(later_dist, "apt"), os.path.join(work, "later"))
    # Refused: InRelease with one byte changed (in its signed text), signed
    # by another key, not signed at all.
    changed = os.path.join(work, "refused-changed")
    shutil.copytree(first, changed)
    inrelease = os.path.join(suite_of(changed), "InRelease")
    with open(inrelease, "rb") as f:
        data = bytearray(f.read())
    at = data.index(b"Codename: ") + len(b"Codename: ")
    data[at] = ord("S")
    with open(inrelease, "wb") as f:
        f.write(data)
    other = signed(work, dist, "refused-other-key", "b")
    # The user holds the first's key, and its keyring package.
    for name in (KEYRING, KEYRING_PACKAGE):
        shutil.copy(os.path.join(first, name), os.path.join(other, name))
    unsigned = os.path.join(work, "refused-unsigned")
    shutil.copytree(first, unsigned)
    for name in ("InRelease", "Release.gpg"):
        os.remove(os.path.join(suite_of(unsigned), name))
    print("apt_test.py: the repositories are in %s" % work)
    return 0


def readme_block(release):
    """The README's lines that add the repository on Debian RELEASE: the
    one-line form on 12, deb822 on 13; or, for "leave", those that leave
    it."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    lead = {"12": r"on Debian\s+12, in the one-line form of apt's sources:",
            "13": r"or on Debian\s+13, in the deb822 form:",
            "leave": r"remove its sources first, then its keyring\s+package:"}[release]
    found = re.search(lead + r"\n\n((?:      .*\n)+)", text)
    if not found:
        raise SystemExit("apt_test.py: the README has no block after %r" % lead)
    return [line.strip() for line in found.group(1).splitlines()]


def serve(server, root, repository):
    """Serves `repository`."""
    server.folder, server.log = repository, []
    # apt's lists of it go, so that only what is served now counts.
    lists = os.path.join(root, "var/lib/apt/lists")
    served = re.sub(r"^http://|/$", "", server.address).replace("/", "_")
    for name in os.listdir(lists):
        if name.startswith(served.replace(":", "%3a")) or name.startswith(served):
            os.remove(os.path.join(lists, name))


def prepare(tally, root, release, suite):
    """The security suite, and apt answering yes, as a user does."""
    with open(os.path.join(root, "etc/apt/apt.conf.d/90yes"), "w") as f:
        f.write('APT::Get::Assume-Yes "true";\n')
    return add_security(tally, root, release, suite)


def readme_lines(tally, root, release, server):
    """The README's lines in the root, the repository's address filled in;
    the apt-get line's output, or None where a line failed."""
    said = None
    for line in readme_block(release):
        line = line.replace("REPOSITORY", server.address.rstrip("/"))
        status, out = in_root(root, line, folder="/root")
        if status != 0:
            return out if "apt-get" in line else None
        said = out
    return said


def install(tally, root, release, suite, work):
    if not prepare(tally, root, release, suite):
        return
    with WebServer() as server:
        install_served(tally, root, release, work, server)


def install_served(tally, root, release, work, server):
    serve(server, root, os.path.join(work, "first"))
    said = readme_lines(tally, root, release, server)
    tally.problems("Debian %s: apt found every file it asked the first repository for" % release,
                   ["404: " + path for path in server.missing()])
    warned = [line for line in (said or "").splitlines() if re.match(r"^[WE]:", line)]
    if not tally.problems("Debian %s: the repository added as the README says" % release, [] if
                          said is not None and not warned else
                          ["a line failed, or apt said:\n" + "\n".join(warned or [said or ""])]):
        return
    step(tally, "Debian %s: calcolatrice from the repository plays a session" % release, root,
         "printf '7\\n2\\nS\\nU\\n' | calcolatrice", want=somma("9"), last=ADDIO, folder="/root")
    with open(os.path.join(work, "first", KEYRING), "rb") as f:
        want = f.read()
    with open(os.path.join(root, "usr/share/keyrings", KEYRING), "rb") as f:
        tally.check("Debian %s: the keyring package's keyring is the repository's" % release,
                    f.read() == want)
    pinned(tally, root, release, server)
    # The later release, added to the first repository.
    serve(server, root, os.path.join(work, "later"))
    if not step(tally, "Debian %s: apt-get update, then apt-get upgrade, from the later "
                "repository" % release, root, "apt-get -q update && apt-get upgrade",
                folder="/root"):
        return
    tally.problems("Debian %s: apt found every file it asked the later repository for" % release,
                   ["404: " + path for path in server.missing()])
    step(tally, "Debian %s: the upgraded program is the later version" % release, root,
         "calcolatrice --version", want=LATER, folder="/root")
    later = os.path.join(work, "later")
    with open(os.path.join(suite_of(later), "main/binary-amd64/Packages")) as f:
        stanzas = [dict(re.findall(r"^([A-Za-z-]+): (.*)$", s, re.M))
                   for s in f.read().split("\n\n")]
    versions = [s["Version"] for s in stanzas if s.get("Package") == "calcolatrice"]
    index = os.path.relpath(os.path.join(suite_of(later), "main/binary-amd64/by-hash/SHA256"),
                            later)
    kept = [h for h in os.listdir(os.path.join(work, "first", index))
            if not os.path.exists(os.path.join(later, index, h))]
    tally.problems("Debian %s: the later repository still serves %s, with the first's by-hash "
                   "indexes" % (release, version()), ([] if sorted(versions) == sorted([version(), LATER]) else
                               ["its Packages lists calcolatrice %s" % versions]) +
                   ["the first's index %s is gone" % h for h in kept])
    purged(tally, root, release, server)


def pinned(tally, root, release, server):
    """A user's pin of Debian's stable suite at 990: the repository keeps
    its own priority, 500."""
    pin = os.path.join(root, "etc/apt/preferences.d/stable")
    with open(pin, "w") as f:
        f.write("Package: *\nPin: release a=stable\nPin-Priority: 990\n")
    try:
        status, said = in_root(root, "apt-cache policy", folder="/root")
    finally:
        os.remove(pin)
    address = server.address.rstrip("/")
    lines = [line.strip() for line in said.splitlines() if address in line]
    tally.problems("Debian %s: a pin of a=stable at 990 leaves the repository at 500" % release,
                   [] if status == 0 and lines and all(line.startswith("500 ") for line in lines)
                   else ["apt-cache policy says of it:\n" + ("\n".join(lines) or said[-2000:])])


def purged(tally, root, release, server):
    """The keyring package purged while the sources name the repository:
    apt-get update warns, as the README says, that it cannot check its
    signature; then the README's lines that leave the repository."""
    if not step(tally, "Debian %s: apt-get purge calcolatrice-archive-keyring" % release, root,
                "apt-get purge calcolatrice-archive-keyring", folder="/root"):
        return
    status, said = in_root(root, "apt-get -q update", folder="/root")
    warned = [line for line in said.splitlines() if re.match(r"^W: .*InRelease", line) and
              "127.0.0.1" in line]
    want = {"12": "NO_PUBKEY", "13": "Failed to parse keyring"}[release]
    tally.problems("Debian %s: with the keyring package purged, apt-get update warns that it "
                   "cannot check the repository's signature" % release,
                   ([] if status == 0 else ["exit status %s" % status]) +
                   ([] if warned and any(want in line for line in warned) else
                    ["no W: line names %r for the repository's InRelease:\n%s" % (
                        want, said[-3000:])]))
    # The README's first two lines install the keyring package again.
    for line in readme_block(release)[:2]:
        if not step(tally, "Debian %s: the keyring package again: %s" % (release, line), root,
                    line.replace("REPOSITORY", server.address.rstrip("/")), folder="/root"):
            return
    status, said = in_root(root, "apt-get -q update", folder="/root")
    loud = [line for line in said.splitlines() if re.match(r"^[WE]:", line)]
    tally.problems("Debian %s: with the keyring package again, apt-get update says nothing of "
                   "W: or E:" % release, ([] if status == 0 else ["exit status %s" % status]) +
                   loud)
    for line in readme_block("leave"):
        if not step(tally, "Debian %s: as the README leaves the repository: %s" % (
                release, line), root, line, folder="/root"):
            return
    server.log = []
    status, said = in_root(root, "apt-get -q update", folder="/root")
    loud = [line for line in said.splitlines() if re.match(r"^[WE]:", line)]
    tally.problems("Debian %s: once the repository is left, apt-get update says nothing of W: "
                   "or E: and asks it for nothing" % release,
                   ([] if status == 0 else ["exit status %s" % status]) + loud +
                   ["asked for %s" % path for path, _ in server.log])


def refuse(tally, root, release, suite, work):
    if not prepare(tally, root, release, suite):
        return
    with WebServer() as server:
        refuse_served(tally, root, release, work, server)


def refuse_served(tally, root, release, work, server):
    for name, what in (("refused-changed", "with one byte of InRelease changed"),
                       ("refused-other-key", "signed by another key"),
                       ("refused-unsigned", "with no signature")):
        serve(server, root, os.path.join(work, name))
        said = readme_lines(tally, root, release, server) or ""
        # The unsigned one has no signature to find.
        missing = server.missing(("/InRelease", "/Release.gpg") if name == "refused-unsigned"
                                 else ())
        problems = ["404: " + path for path in missing]
        if not re.search(r"(?i)signature|not signed|NO_PUBKEY|BADSIG", said):
            problems.append("apt-get did not name the signature:\n" + said[-3000:])
        status, _ = in_root(root, "dpkg -s calcolatrice", folder="/root")
        if status == 0:
            problems.append("calcolatrice was installed from it")
        tally.problems("Debian %s: apt refuses the repository %s" % (release, what), problems)


def repositories_of(work):
    """WORK, where it holds the repositories the steps serve."""
    if not os.path.isdir(os.path.join(work, "later")):
        sys.exit("apt_test.py: no repositories in %s: ctest --preset setup -R "
                 "'^setup.apt-repositories$' makes them" % work)
    return work


def main():
    return driver(__doc__, {
        ("repositories",): (repositories, -2),
        ("install",): (lambda tally, root, release, suite, work: install(
            tally, root, release, suite, repositories_of(work)), 4),
        ("refuse",): (lambda tally, root, release, suite, work: refuse(
            tally, root, release, suite, repositories_of(work)), 4)})

if __name__ == "__main__":
    sys.exit(main())
