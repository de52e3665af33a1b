#!/usr/bin/env python3
"""The record of the toolchain that made a release, as Debian's
.buildinfo files record theirs: the Debian packages, with their exact
versions, installed to build it, which every byte of the release comes
from (beside libc.lock, which records the static programs' C library).

    buildinfo.py write FILE
        writes this machine's record to FILE: the packages the release's
        builds are made with (the sets build, windows, linux and deb of
        scripts/ensure-deps.sh: make, the GCC compilers and binutils,
        build-essential and the Build-Depends of debian/control (CMake,
        Ninja, debhelper, GoogleTest and python3, which the .deb's build
        runs its tests with), MinGW-w64, the aarch64 cross toolchain,
        dpkg-dev and file, python3 for the scripts and the icon, and of
        the msi set,
        wixl, msitools, faketime, and osslsigncode and openssl, which
        attach a signed release's signatures), those of them that are installed
        (all, for make package), and every package they depend on, as
        installed, in order
    buildinfo.py compare FILE
        compares this machine with the record in FILE: where a package it
        names is missing or at another version, says which, in one line;
        exit status 0 either way (what the rebuild makes is compared with
        the release's bytes after)
"""

import os
import re
import subprocess
import sys

CONTROL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "debian", "control")


def build_depends():
    """The packages debian/control's Build-Depends names (debhelper for
    debhelper-compat), without versions or build profiles."""
    with open(CONTROL, encoding="utf-8") as f:
        field = re.search(r"^Build-Depends:((?:.*\n)(?:[ \t].*\n)*)", f.read(), re.M).group(1)
    names = [re.match(r"\s*([^\s(<\[,]+)", entry).group(1) for entry in field.split(",")
             if entry.strip()]
    return ["debhelper" if name == "debhelper-compat" else name for name in names]


# The packages that make the release, as ensure-deps.sh installs them:
# those of the native build and the .deb, as debian/control's
# Build-Depends and build-essential name them, and the others'.
ROOTS = ["make", "g++", "gcc", "build-essential"] + build_depends() + [
    "g++-mingw-w64-i686-posix", "g++-mingw-w64-x86-64-posix", "g++-aarch64-linux-gnu", "dpkg-dev",
    "file", "python3", "wixl", "msitools", "faketime", "osslsigncode", "openssl"]
FIELDS = "${Package}\t${Architecture}\t${Version}\t${db:Status-Abbrev}\t${Depends}\t" \
         "${Pre-Depends}\t${Provides}\n"


def installed():
    """{(package, architecture): (version, [alternatives...])} of what dpkg
    has installed, and {name: [(package, architecture)]} of what provides
    each virtual name."""
    listing = subprocess.run(["dpkg-query", "-W", "-f", FIELDS], capture_output=True, text=True,
                             check=True).stdout
    packages, provides = {}, {}
    for line in listing.splitlines():
        name, arch, version, status, depends, predepends, provided = line.split("\t")
        if not status.startswith("ii"):
            continue
        relations = [r.strip() for r in (depends + "," + predepends).split(",") if r.strip()]
        packages[(name, arch)] = (version, [[a.strip() for a in r.split("|")] for r in relations])
        for virtual in (p.strip().split()[0] for p in provided.split(",") if p.strip()):
            provides.setdefault(virtual, []).append((name, arch))
    return packages, provides


def resolve(relation, arch, native, packages, provides):
    """The installed package that satisfies one alternative of a relation
    (name[:arch] [(op version)]) for a package of `arch`, or None."""
    name = re.match(r"[^\s(:]+(?::\S+)?", relation).group(0)
    name, _, wanted = name.partition(":")
    arches = [wanted] if wanted and wanted != "any" else [arch, "all", native]
    for candidate in arches:
        if (name, candidate) in packages:
            return (name, candidate)
    for candidate in provides.get(name, []):
        if candidate[1] in arches or wanted == "any":
            return candidate
    return None


def closure():
    """{(package, architecture): version} of ROOTS and all they depend on."""
    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                            check=True).stdout.strip()
    packages, provides = installed()
    found = {}
    # Those of ROOTS that are installed: make deb needs neither MinGW-w64
    # nor the cross compiler, which make package installs.
    todo = [key for key in (resolve(name, native, native, packages, provides) for name in ROOTS)
            if key]
    while todo:
        key = todo.pop()
        if key in found:
            continue
        found[key] = packages[key][0]
        for alternatives in packages[key][1]:
            for alternative in alternatives:
                dependency = resolve(alternative, key[1], native, packages, provides)
                if dependency:
                    todo.append(dependency)
                    break
    return native, found


def record_text():
    native, found = closure()
    entries = ["%s%s (= %s)" % (name, "" if arch in (native, "all") else ":" + arch, version)
               for (name, arch), version in sorted(found.items())]
    return ("Format: 1.0\nSource: calcolatrice\nBuild-Architecture: %s\n"
            "Installed-Build-Depends:\n" % native + ",\n".join(" " + e for e in entries) + "\n")


def recorded(text):
    """{package[:arch]: version} of a record's text."""
    return dict(re.findall(r"^ (\S+) \(= ([^)]+)\),?$", text, re.M))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("write", "compare"):
        sys.exit(__doc__)
    path = sys.argv[2]
    if sys.argv[1] == "write":
        text = record_text()
        with open(path + ".new", "w") as f:
            f.write(text)
        os.replace(path + ".new", path)
        return 0
    mine = recorded(record_text())
    with open(path) as f:
        theirs = recorded(f.read())
    differ = ["%s %s (recorded %s)" % (p, mine.get(p, "not installed"), v)
              for p, v in sorted(theirs.items()) if mine.get(p) != v]
    if differ:
        print("make package: this machine's toolchain differs from the release's record %s: %s" %
              (path, "; ".join(differ)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
