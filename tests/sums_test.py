#!/usr/bin/env python3
"""Checks the release as a whole, one check a run.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 sums_test.py --check CHECK DIST

DIST is the release (release.packages), or for source-archive the
packages of the static Linux build for this machine's processor
(release.package.BUILD), which carry the project's source archive. CHECK is:
- checksums: DIST holds the files a release has and nothing else, and
  SHA256SUMS lists every other file in it, and sha256sum -c passes;
- source-archive: the project's source archive holds every file git
  tracks, as it is, under one folder, in order and dated like the
  tarballs;
- toolchain: the record of the toolchain, toolchain.buildinfo, names
  each package that owns a program the builds run (each compiler, its
  cc1plus, assembler and linker, CMake, Ninja, dpkg-deb, and wixl,
  msibuild and faketime, which make the installers), at the version
  dpkg has installed.
"""

import os
import re
import shutil
import subprocess
import sys
import tarfile

from harness import ROOT, driver, facts
from package_files import (VERSION, dpkg_field, dpkg_owners, epoch, needs, read,
                           release_names)


def check_source_archive(tally, dist, version, epoch):
    """The project's own source: every file (and link) git tracks, as in
    the work tree, under one folder, in order and dated like the
    tarballs."""
    name = "calcolatrice-%s.tar.gz" % version
    top = "calcolatrice-%s/" % version
    tracked = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True,
                             check=True).stdout.decode().split("\0")
    tracked = sorted(t for t in tracked if t)
    with tarfile.open(os.path.join(dist, name)) as tar:
        members = [m for m in tar.getmembers()]
        # A symbolic link (CHANGELOG) by where it points.
        files = {m.name[len(top):]: tar.extractfile(m).read() if m.isfile() else
                 ("-> " + m.linkname).encode() for m in members if m.isfile() or m.issym()}
    problems = []
    if sorted(files) != tracked:
        problems.append("holds %s, want what git tracks: %s" % (
            sorted(set(files) ^ set(tracked)), "the difference"))
    else:
        problems += ["%s is not the work tree's" % f for f in tracked
                     if files[f] != (("-> " + os.readlink(os.path.join(ROOT, f))).encode()
                                     if os.path.islink(os.path.join(ROOT, f))
                                     else read(os.path.join(ROOT, f)))]
    if [m.name for m in members] != sorted(m.name for m in members):
        problems.append("its members are not in the order of their names")
    if {(m.mtime, m.uid, m.gid) for m in members} != {(epoch, 0, 0)}:
        problems.append("members not all dated %d and owned 0:0" % epoch)
    tally.problems(name, problems)


def check_sums(tally, dist):
    """SHA256SUMS names every other file of `dist`, and each checks."""
    with open(os.path.join(dist, "SHA256SUMS")) as f:
        listed = sorted(line.split(None, 1)[1].strip() for line in f if line.strip())
    others = sorted(name for name in os.listdir(dist) if name != "SHA256SUMS")
    problems = [] if listed == others else ["lists %s, want %s" % (listed, others)]
    checked = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=dist,
                             capture_output=True, text=True)
    if checked.returncode != 0:
        problems.append("sha256sum -c: %s" % (checked.stdout + checked.stderr).strip())
    tally.problems("SHA256SUMS", problems)


# The compilers of the builds: this machine's, MinGW-w64's and the
# aarch64 cross compiler.
COMPILERS = ["g++", "i686-w64-mingw32-g++-posix", "x86_64-w64-mingw32-g++-posix",
             "aarch64-linux-gnu-g++"]


def owner(path):
    """The package that installed the file `path` (or the file it links
    to), as the record names it, and its version; (None, None) where no
    package did."""
    real = os.path.realpath(path)
    candidates = [real, re.sub(r"^/usr(?=/)", "", real)]
    owners = dpkg_owners(candidates)
    package = next((owners[c] for c in candidates if c in owners), None)
    if package is None:
        return None, None
    return re.sub(r":(amd64|all)$", "", package), dpkg_field(package, "Version")


def check_toolchain(tally, dist):
    with open(needs(dist, "toolchain.buildinfo", "release.packages")) as f:
        recorded = dict(re.findall(r"^ (\S+) \(= ([^)]+)\),?$", f.read(), re.M))
    programs = [shutil.which(p) for p in ["cmake", "ninja", "dpkg-deb", "wixl", "msibuild",
                                          "faketime"]]
    for compiler in COMPILERS:
        programs.append(shutil.which(compiler))
        for part in ("cc1plus", "as", "ld"):
            programs.append(subprocess.run([compiler, "-print-prog-name=" + part],
                                           capture_output=True, text=True).stdout.strip())
    problems = []
    for program in programs:
        package, version = owner(shutil.which(program) or program) if program else (None, None)
        if package is None:
            problems.append("no package owns %s" % program)
        elif recorded.get(package) != version:
            problems.append("%s, which owns %s, is %s here and %s in the record" % (
                package, program, version, recorded.get(package)))
    tally.problems("toolchain.buildinfo names every package whose programs the builds run "
                   "(%d programs)" % len(programs), problems)


def check(tally, which, dist):
    if which == "checksums":
        needs(dist, "SHA256SUMS", "release.packages")
        names, want = sorted(os.listdir(dist)), release_names(dist)
        tally.problems("the packages in %s" % dist, [] if names == want else
                       ["holds %s, want %s" % (names, want)])
        check_sums(tally, dist)
    elif which == "toolchain":
        check_toolchain(tally, dist)
    else:
        host_static = [build["name"] for build in facts()["builds"]
                       if build["static"] and not build["crosscompiling"]]
        needs(dist, "calcolatrice-%s.tar.gz" % VERSION, "release.package." + host_static[0])
        check_source_archive(tally, dist, VERSION, epoch())


def main():
    return driver(__doc__, {("--check", name): (
        lambda tally, dist, name=name: check(tally, name, dist), 1)
        for name in ("checksums", "source-archive", "toolchain")})


if __name__ == "__main__":
    sys.exit(main())
