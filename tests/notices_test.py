#!/usr/bin/env python3
r"""Checks the notices of the release's programs, and the C library its
static programs hold, one check a run.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 notices_test.py --check CHECK \
        --parts PART... --programs PROGRAM...

Each PART holds the packages of one build (release.package.BUILD); each
PROGRAM is a program as its build left it. CHECK is:
- notices: each PROGRAM's notices are what its build made of its link
  map, the NOTICES its package in the PARTs ships, and give a notice,
  with its package's version and copyright, for every file the map shows
  the linker took, and for no other; the static Linux programs' also what
  the GNU C Library's licence asks, and both name one glibc source, which
  the release holds, as Debian's archive has it (its SHA256 in apt's
  lists);
- libc: the record of the C library in the PARTs (libc.lock) is the
  record of the cache (SOURCES_CACHE, build-sources/ by default), and
  the glibc source beside it has the SHA256 the record gives; and each
  static PROGRAM took every C library archive and start file its link
  map shows, and every header its own objects were compiled with
  (Ninja's record of them), from the folder its build unpacked the
  record's C library into, or from the compiler's own packages or the
  project.
"""

import argparse
import hashlib
import os
import re
import subprocess
import sys
import tarfile
import zipfile

from harness import ROOT, driver
from package_files import (LINUX, MACHINE, VERSION, build_fact, deb_field, dpkg_field,
                           dpkg_owners, libc_root, libc_source, linked_paths, map_parts,
                           notice_kind, read, tarball_name, zip_name)


def check_notices(tally, built, shipped):
    """A release program's notices, as its build made them from its link
    map and as its package ships them (`shipped`, by kind: winBITS,
    linux-PROCESSOR): the same bytes; a notice, with a package, version
    and copyright, for every file the map shows and for nothing else; the
    licence texts; and for a static Linux program, what the GNU C
    Library's licence asks: the notice of its static linking, where its
    source is, and how to relink."""
    folder = os.path.dirname(built)
    notices_path = [os.path.join(folder, n) for n in ("NOTICES", "NOTICES.txt")
                    if os.path.exists(os.path.join(folder, n))]
    name = "notices of " + built
    if not notices_path:
        tally.problems(name, ["its build made no NOTICES"])
        return
    notices = read(notices_path[0])
    kind = notice_kind(notices)
    problems = []
    if shipped.get(kind) is None:
        problems.append("titled for %r, which no package is" % kind)
    elif shipped[kind] != notices:
        problems.append("not the NOTICES its package ships")
    text = notices.decode("utf-8", "replace").replace("\r\n", "\n")
    named = set(re.findall(r"^File: (\S+)$", text, re.M))
    linked = map_parts(os.path.join(folder, "calcolatrice.map"))
    problems += ["the map shows %s, which no notice covers" % p for p in sorted(linked - named)]
    problems += ["a notice names %s, which is not linked in" % p for p in sorted(named - linked)]
    if "\nNot from a Debian package\n" in text:
        problems.append("a file is not from a Debian package, so has no notice")
    for section in re.split(r"^(?=Package: )", text, flags=re.M)[1:]:
        head = section.split("\n", 1)[0]
        if not re.match(r"Package: \S+ \S+$", head) or "\nSource: " not in section:
            problems.append("%r names no package version and source" % head)
        elif "Its copyright file is that of" not in section and not re.search(
                r"(?i)copyright", section.split("\n\n", 1)[-1]):
            problems.append("%r has no copyright" % head)
    for licence in set(re.findall(r"/usr/share/common-licenses/([A-Za-z0-9+_-]+(?:\.\d+)*)", text)):
        if os.path.exists("/usr/share/common-licenses/" + licence) and (
                "\nLicence text: %s\n" % licence) not in text:
            problems.append("refers to %s, whose text it lacks" % licence)
    if kind and kind.startswith("linux-"):
        wanted = ["statically linked with the GNU C Library", "Lesser General Public License",
                  "\nLicence text: LGPL-2.1\n", "calcolatrice-%s.tar.gz" % VERSION,
                  "-DCALCOLATRICE_LIBC_DIR=FOLDER"]
        problems += ["says nothing of %r" % w for w in wanted if w not in text]
        if libc_source(notices) is None:
            problems.append("names no glibc source package")
    tally.problems(name, problems)


def gcc_packages(paths):
    """{path: (package, its source)} of the files dpkg says come from a
    package of GCC's (gcc-12, gcc-12-cross, ...): the compiler's own
    headers, archives and start files."""
    owners = dpkg_owners(paths)
    sources = {package: dpkg_field(package, "source:Package") for package in set(owners.values())}
    return {path: (package, sources[package]) for path, package in owners.items()
            if re.fullmatch(r"gcc-\d+(-cross)?", sources[package])}


def program_headers(folder):
    """The headers the program's own objects were compiled with, as Ninja
    recorded them from the compiler's depfiles, as real paths."""
    deps = subprocess.run(["ninja", "-C", folder, "-t", "deps"], capture_output=True, text=True,
                          check=True).stdout
    headers, ours = set(), False
    for line in deps.splitlines():
        if not line.startswith(" "):
            ours = line.startswith("src/CMakeFiles/calcolatrice.dir/")
        elif ours:
            headers.add(os.path.realpath(line.strip()))
    return headers


def check_libc_origin(tally, built, record):
    """A static program as its build left it: every C library archive and
    start file its map shows, and every header its objects were compiled
    with, is from the folder its build unpacked the record's C library
    into, or is the compiler's own or the project's; and the record is the
    release's (`record`)."""
    folder = os.path.dirname(os.path.abspath(built))
    root = libc_root(folder)
    name = "C library from the record: " + built
    if root is None:
        tally.problems(name, ["its build names no C library folder (libc_root in facts.json)"])
        return
    problems = []
    if build_fact(folder, "libc_dir"):
        problems.append("built from a C library of one's own (CALCOLATRICE_LIBC_DIR)")
    unpacked = os.path.join(root, ".unpacked")
    if not os.path.exists(unpacked):
        problems.append("%s was not unpacked from a record" % root)
    elif not set(read(unpacked).splitlines()) <= set(read(record).splitlines()):
        problems.append("%s was unpacked from another record than %s" % (root, record))
    linked = linked_paths(os.path.join(folder, "calcolatrice.map"))
    headers = program_headers(folder)
    if not headers:
        problems.append("Ninja recorded no headers of its objects")
    mine = (root + os.sep, os.path.realpath(ROOT) + os.sep, os.path.realpath(folder) + os.sep)
    outside = {p for p in linked | headers if not p.startswith(mine)}
    compilers = gcc_packages(outside)
    for path in sorted(outside):
        if path not in compilers:
            problems.append("%s %s came from outside %s" % (
                "header" if path in headers else "linked file", path, root))
    tally.problems("%s (%d linked files, %d headers; %d of them the compiler's)" % (
        name, len(linked), len(headers), len(compilers)), problems)


def check_record(tally, dist, cache):
    """The record of the C library in `dist` is the one the builds
    took theirs from, and the glibc source beside it is the file it
    names."""
    problems = []
    record = os.path.join(cache, "libc.lock")
    if read(os.path.join(dist, "libc.lock")) != read(record):
        problems.append("%s/libc.lock is not %s" % (dist, record))
    for line in read(record).decode().splitlines():
        words = line.split()
        if words[:2] == ["glibc-source", "all"]:
            source = os.path.join(dist, words[3])
            if not os.path.exists(source) or hashlib.sha256(read(source)).hexdigest() != words[4]:
                problems.append("%s is not in %s with the SHA256 the record gives" % (
                    words[3], dist))
    tally.problems("the record of the C library, %s/libc.lock" % dist, problems)


def check_libc_source(tally, dist, deb):
    """The glibc source the notices name is in the release, at the version
    of the libc6-dev the programs were linked with, and is the package of
    Debian's archive, by the SHA256 apt's lists give."""
    path = os.path.join(dist, deb)
    version = re.match(r"glibc-source_(\S+)_all\.deb$", deb).group(1)
    problems = []
    fields = (deb_field(path, "Package"), deb_field(path, "Version"))
    if fields != ("glibc-source", version):
        problems.append("is %s %s, want glibc-source %s" % (fields + (version,)))
    listed = subprocess.run(["apt-cache", "show", "glibc-source=" + version], capture_output=True,
                            text=True).stdout
    sums = re.findall(r"^SHA256: (\S+)$", listed, re.M)
    got = subprocess.run(["sha256sum", path], capture_output=True, text=True,
                         check=True).stdout.split()[0]
    if got not in sums:
        problems.append("SHA256 %s is not the archive's (%s)" % (got, ", ".join(sums) or "none"))
    tally.problems(deb, problems)


def shipped_notices(parts):
    """{kind: bytes} of the NOTICES each package in the parts ships
    (winBITS, linux-PROCESSOR)."""
    shipped = {}
    for part in parts:
        for kind in MACHINE:
            path = os.path.join(part, zip_name(kind))
            if os.path.exists(path):
                with zipfile.ZipFile(path) as archive:
                    shipped[kind] = archive.read(zip_name(kind)[:-len(".zip")] + "/NOTICES.txt")
        for cpu in LINUX:
            path = os.path.join(part, tarball_name(cpu))
            if os.path.exists(path):
                with tarfile.open(path) as tar:
                    shipped["linux-" + cpu] = tar.extractfile(
                        tarball_name(cpu)[:-len(".tar.gz")] + "/NOTICES").read()
    return shipped


def parts_and_programs(args):
    """The PARTs and PROGRAMs of `--parts PART... --programs PROGRAM...`,
    each part checked to hold packages."""
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--parts", nargs="+", required=True)
    parser.add_argument("--programs", nargs="+", required=True)
    options = parser.parse_args(args)
    parts, programs = options.parts, options.programs
    for part in parts:
        if not os.path.isdir(part):
            sys.exit("notices_test.py: no packages in %s: ctest --preset release -R "
                     "'^release.package.%s$' makes them" % (part, os.path.basename(part)))
    return parts, programs


def check_all_notices(tally, *args):
    parts, programs = parts_and_programs(args)
    shipped = shipped_notices(parts)
    sources = {libc_source(notices) for kind, notices in shipped.items()
               if kind.startswith("linux-")}
    tally.problems("one glibc in the static programs", [] if len(sources) == 1 and None not in
                   sources else ["their notices name %s" % sorted(map(str, sources))])
    for source in sources - {None}:
        part = [p for p in parts if os.path.exists(os.path.join(p, source))]
        if not part:
            tally.problems(source, ["no part holds it"])
        else:
            check_libc_source(tally, part[0], source)
    for program in programs:
        check_notices(tally, program, shipped)


def check_libc(tally, *args):
    parts, programs = parts_and_programs(args)
    cache = os.environ.get("SOURCES_CACHE", os.path.join(ROOT, "build-sources"))
    for part in parts:
        check_record(tally, part, cache)
    for program in programs:
        check_libc_origin(tally, program, os.path.join(cache, "libc.lock"))


if __name__ == "__main__":
    sys.exit(driver(__doc__, {("--check", "notices"): (check_all_notices, None),
                              ("--check", "libc"): (check_libc, None)}))
