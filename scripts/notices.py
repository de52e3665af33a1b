#!/usr/bin/env python3
"""notices.py MAP OUTPUT TITLE [--crlf] [--libc-source SOURCES VERSION PRESET]: writes
the third-party notices of one program from its linker's map.

Every file the linker took something from (an archive of which the map
shows a member included, or an object it loaded) is a part of the program.
The project's own objects, in the build folder beside MAP, are left out;
each other file is looked up with dpkg, and the notices name, for each
Debian package those files come from, its exact version and source, the
files, and the package's copyright file as it stands, followed by the
full text of every licence those copyright files refer to.

With --libc-source, the program is a static Linux one that holds the GNU
C Library: the notices start with what its licence, the LGPL, asks of
whoever passes the program on (where the library's source is, how to
link the program against another build of it, with the project's VERSION
and the CMake PRESET of that build), and SOURCES gets one
line, "glibc-source VERSION", naming the source package the release
must carry. A file no package owns (a C library of one's own, say) is
listed as such, with no notice: the release's own test fails on it.
--crlf writes CR LF line ends, for Windows."""

import argparse
import os
import re
import subprocess
import textwrap

LICENCES = "/usr/share/common-licenses"
# Which package holds the GNU C Library's static archives.
LIBC_PACKAGE = "libc6-dev"


def linked_files(map_path):
    """The files the program holds parts of, as real paths, in the order
    the map first names them, the build folder's own objects left out."""
    build = os.path.dirname(os.path.abspath(map_path))
    members, loaded = [], []
    with open(map_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    included = text.split("Archive member included to satisfy reference by file (symbol)\n", 1)
    if len(included) == 2:
        section = re.split(r"\n(?:Discarded input sections|Allocating common symbols|"
                           r"Memory Configuration)", included[1], 1)[0]
        members = re.findall(r"^(/[^\s(]+\.a)\(", section, re.M)
    for path in re.findall(r"^LOAD (\S+)$", text, re.M):
        if not path.endswith(".a"):
            loaded.append(path)
    files = []
    for path in members + loaded:
        if not os.path.isabs(path):  # the build's own objects
            continue
        real = os.path.realpath(path)
        if real.startswith(build + os.sep) or real in files:
            continue
        files.append(real)
    return files


def owner(path):
    """The package that installed `path`, with its architecture where it
    has one ("libc6-dev:amd64"), or None."""
    for candidate in (path, re.sub(r"^/usr(?=/lib)", "", path)):
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if found.returncode == 0:  # "PACKAGE[, PACKAGE...]: PATH"
            return found.stdout.split(": ", 1)[0].split(",")[0].strip()
    return None


def query(package):
    """The version of an installed package, and its source's name and
    version."""
    found = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${source:Package}\t"
                            "${source:Version}", package], capture_output=True, text=True,
                           check=True)
    return found.stdout.strip().split("\t")


def referred_licences(copyright_text):
    """The texts in /usr/share/common-licenses a copyright file refers to,
    by name, as files that exist."""
    names = set()
    for name in re.findall(re.escape(LICENCES) + r"/([A-Za-z0-9.+_-]+)", copyright_text):
        name = name.rstrip(".")
        if os.path.isfile(os.path.join(LICENCES, name)):
            names.add(name)
    return names


def rule(title, char="="):
    return "%s\n%s\n" % (title, char * len(title))


LIBC_NOTICE = """\
This program is statically linked with the GNU C Library (glibc), taken
from the Debian package {package} {version}. The GNU C Library is free
software, covered by the GNU Lesser General Public License, version 2.1
or (at your option) any later version; its text is below, as LGPL-2.1,
with the library's whole copyright file.

Its complete source, at that exact version, is published with this
release as {deb}: Debian's package of the library's source, with
Debian's changes, from the source package glibc {source}.
`dpkg-deb -x {deb} DIR` unpacks it, and DIR/usr/src/glibc then holds
it. The program's own source is published with it as
calcolatrice-{project}.tar.gz.

To link the program against another build of the C library, on Debian
12 or 13, give CMake the folder holding that library's static archives
and start files (libc.a, libm.a, rcrt1.o, crti.o, crtn.o and those they
name):

    tar -xzf calcolatrice-{project}.tar.gz
    cd calcolatrice-{project}
    cmake --preset {preset} -DCALCOLATRICE_TESTS=OFF -DCALCOLATRICE_LIBC_DIR=FOLDER
    cmake --build --preset {preset}

The program is then build-{preset}/calcolatrice.

"""


def reflow(text):
    """Fills each paragraph of prose to 72 columns; indented lines (the
    commands) stay as they are."""
    out = []
    for paragraph in text.split("\n\n"):
        if paragraph.startswith(" ") or not paragraph.strip():
            out.append(paragraph)
        else:
            out.append(textwrap.fill(" ".join(paragraph.split()), 72, break_on_hyphens=False,
                                     break_long_words=False))
    return "\n\n".join(out)


def notices(title, files, libc):
    """The notices' text, and the glibc source they name (or None)."""
    packages, orphans = {}, []
    for path in files:
        qualified = owner(path)
        if qualified is None:
            orphans.append(path)
        else:
            packages.setdefault(qualified.split(":")[0], (qualified, []))[1].append(path)
    text = rule("Third-party notices: " + title)
    text += ("\nThe program is the project's own code, under the MIT licence (see the\n"
             "licence beside this file), and parts of the libraries below, which the\n"
             "linker took from these files of Debian's packages and built into it.\n"
             "For each package: its exact version and source, the files, and its\n"
             "copyright file as the package gives it. The full texts of the licences\n"
             "they refer to follow at the end.\n\n")
    source = None
    licences = set()
    # A C library of one's own (linked with CALCOLATRICE_LIBC_DIR from a
    # folder no package owns) is listed below as such, and its source is
    # not the release's to name.
    if libc and LIBC_PACKAGE in packages:
        version, _, glibc = query(packages[LIBC_PACKAGE][0])
        source = "glibc-source %s" % glibc
        project, preset = libc
        text += rule("The GNU C Library", "-") + "\n" + reflow(LIBC_NOTICE.format(
            package=LIBC_PACKAGE, version=version, source=glibc,
            deb="glibc-source_%s_all.deb" % re.sub(r"^\d+:", "", glibc), project=project,
            preset=preset))
        licences.add("LGPL-2.1")
    shown = {}  # copyright file: the package it was shown with
    for package in sorted(packages):
        qualified, paths = packages[package]
        version, source_package, source_version = query(qualified)
        text += rule("Package: %s %s" % (package, version), "-")
        text += "Source: %s %s\n" % (source_package, source_version)
        text += "".join("File: %s\n" % path for path in paths)
        # Packages of one source often share one copyright file.
        copyright_path = os.path.realpath(os.path.join("/usr/share/doc", package, "copyright"))
        if copyright_path in shown:
            text += "\nIts copyright file is that of %s, above.\n\n" % shown[copyright_path]
            continue
        shown[copyright_path] = package
        with open(copyright_path, encoding="utf-8", errors="replace") as f:
            copyright_text = f.read()
        licences |= referred_licences(copyright_text)
        text += "\n" + copyright_text.rstrip("\n") + "\n\n"
    for path in orphans:
        text += rule("Not from a Debian package", "-")
        text += "File: %s\n\n" % path
    for name in sorted(licences):
        with open(os.path.join(LICENCES, name), encoding="utf-8", errors="replace") as f:
            text += rule("Licence text: " + name, "-") + "\n" + f.read().rstrip("\n") + "\n\n"
    return text, source


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("map")
    parser.add_argument("output")
    parser.add_argument("title")
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--libc-source", nargs=3, metavar=("SOURCES", "VERSION", "PRESET"))
    options = parser.parse_args()
    sources, libc = (options.libc_source[0], options.libc_source[1:]) if options.libc_source \
        else (None, None)
    text, source = notices(options.title, linked_files(options.map), libc)
    data = text.encode("utf-8")
    if options.crlf:
        data = data.replace(b"\n", b"\r\n")
    with open(options.output, "wb") as f:
        f.write(data)
    if sources:
        with open(sources, "w") as f:
            f.write(source + "\n" if source else "")


if __name__ == "__main__":
    main()
