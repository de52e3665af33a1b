#!/usr/bin/env python3
"""notices.py MAP OUTPUT TITLE [--crlf] [--libc-root ROOT]
[--libc-source SOURCES VERSION PRESET] [--components COMPONENTS]: writes the
third-party notices of one program from its linker's map.

Every file the linker took something from (an archive of which the map
shows a member included, or an object it loaded) is a part of the program.
The project's own objects, in the build folder beside MAP, are left out.
A file in ROOT, the folder scripts/libc.sh unpacked the release's C
library into, is of the package of the record (ROOT/.unpacked holds the
record's lines it was unpacked from) whose file holds it, and is named by
its path in that package; its copyright file is the unpacked one. Each
other file is looked up with dpkg. The notices name, for each Debian
package those files come from, its exact version and source, the files,
and the package's copyright file as it stands, followed by the full text
of every licence those copyright files refer to.

With --libc-source, the program is a static Linux one that holds the GNU
C Library: the notices start with what its licence, the LGPL, asks of
whoever passes the program on (where the library's source is, how to
link the program against another build of it, with the project's VERSION
and the CMake PRESET of that build), and SOURCES gets one
line, "glibc-source VERSION", naming the source package the release
must carry, as the record gives it. A file no package owns (a C library of one's own, say) is
listed as such, with no notice: the release's own test fails on it.
--crlf writes CR LF line ends, for Windows.

COMPONENTS gets the same reading as JSON, for the bills of materials
(bom.py): each package with its version, architecture, source, files,
licence, from the table of licences.py (a package it does not cover
fails the build), and Built-Using field, and for a package of the
record's C library the file it was unpacked from and that file's SHA256;
and the files no package owns."""

import argparse
import io
import json
import os
import re
import subprocess
import tarfile
import textwrap

from licences import licence_of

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
        # A path may hold blanks (a clone in "dir with spaces/"): it runs to
        # the member's parenthesis, or to the end of the line.
        members = re.findall(r"^(/[^(\n]+\.a)\(", section, re.M)
    for path in re.findall(r"^LOAD (.+)$", text, re.M):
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


class Unpacked:
    """The release's C library as scripts/libc.sh unpacked it in `root`:
    which of the record's packages each of its files is from."""

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.cache = os.path.dirname(self.root)
        self.files = {}  # path in its package: the package
        self.arches = {}  # package: its architecture
        self.debs = {}  # package: its file, and the SHA256 the record gives it
        with open(os.path.join(self.root, ".unpacked")) as f:
            lines = [line.split() for line in f if line.strip()]
        for package, arch, _, deb, sha256 in lines:
            self.arches[package] = arch
            self.debs[package] = (os.path.join(self.cache, deb), sha256)
            listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.debs[package][0]],
                                     capture_output=True, check=True).stdout
            with tarfile.open(fileobj=io.BytesIO(listing)) as tar:
                for member in tar.getmembers():
                    self.files[member.name.lstrip(".")] = package

    def path(self, real):
        """`real`'s path in its package, or None where it is not in root."""
        if not real.startswith(self.root + os.sep):
            return None
        return real[len(self.root):]

    def query(self, package):
        """As query(), from the package's own file."""
        fields = subprocess.run(["dpkg-deb", "-f", self.debs[package][0], "Version", "Source"],
                                capture_output=True, text=True, check=True).stdout
        version = re.search(r"^Version: (\S+)$", fields, re.M).group(1)
        found = re.search(r"^Source: (\S+)(?: \((\S+)\))?$", fields, re.M)
        source = found.group(1) if found else package
        return (version, source, found.group(2) if found and found.group(2) else version,
                self.arches[package])

    def built_using(self, package):
        """The package's Built-Using field, from its own file."""
        return subprocess.run(["dpkg-deb", "-f", self.debs[package][0], "Built-Using"],
                              capture_output=True, text=True, check=True).stdout.strip()

    def package_file(self, package):
        """The package's file and its SHA256, as the record gives them."""
        deb, sha256 = self.debs[package]
        return {"file": os.path.basename(deb), "sha256": sha256}

    def copyright(self, package):
        return os.path.join(self.root, "usr/share/doc", package, "copyright")

    def glibc_source(self):
        """The record's glibc-source: its version, file and SHA256."""
        with open(os.path.join(self.cache, "libc.lock")) as f:
            for line in f:
                words = line.split()
                if words[:2] == ["glibc-source", "all"]:
                    return words[2], words[3], words[4]
        raise SystemExit("notices.py: %s names no glibc-source" %
                         os.path.join(self.cache, "libc.lock"))


def owner(path):
    """The package that installed `path`, with its architecture where it
    has one ("libc6-dev:amd64"), or None."""
    for candidate in (path, re.sub(r"^/usr(?=/lib)", "", path)):
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if found.returncode == 0:  # "PACKAGE[, PACKAGE...]: PATH"
            return found.stdout.split(": ", 1)[0].split(",")[0].strip()
    return None


def query(package):
    """The version of an installed package, its source's name and version,
    and its architecture."""
    found = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${source:Package}\t"
                            "${source:Version}\t${Architecture}", package], capture_output=True,
                           text=True, check=True)
    return tuple(found.stdout.strip().split("\t"))


def built_using(package):
    """The Built-Using field of an installed package: the sources, and
    their versions, of the code it holds that is not its own source's."""
    return subprocess.run(["dpkg-query", "-W", "-f", "${Built-Using}", package],
                          capture_output=True, text=True, check=True).stdout.strip()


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
12 or 13, give CMake the folder it is installed in: FOLDER/usr/include
holding its headers and the Linux kernel's, and FOLDER/usr/lib/{triplet}
its static archives and start files (libc.a, libm.a, rcrt1.o, crti.o,
crtn.o and those they name). Debian's packages libc6-dev, libc6 and
linux-libc-dev, each unpacked into FOLDER with `dpkg-deb -x PACKAGE.deb
FOLDER`, make one. Then:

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


def notices(title, files, libc, unpacked):
    """The notices' text, the glibc source they name (or None), and what
    they say of each package, for the bills of materials: {"name",
    "version", "arch", "source", "source_version", "licence", "files"}."""
    # Each package: its version, source and source version, architecture,
    # its files, and its copyright file.
    packages, orphans, from_record = {}, [], set()
    # Each package's Built-Using field, and for the record's the file it
    # was unpacked from.
    built, package_files = {}, {}
    for path in files:
        inside = unpacked.path(path) if unpacked else None
        if inside is not None and inside in unpacked.files:
            package = unpacked.files[inside]
            from_record.add(package)
            if package not in packages:
                packages[package] = unpacked.query(package) + ([], unpacked.copyright(package))
                built[package] = unpacked.built_using(package)
                package_files[package] = unpacked.package_file(package)
            packages[package][4].append(inside)
            continue
        qualified = owner(path)
        if qualified is None:
            orphans.append(path)
            continue
        package = qualified.split(":")[0]
        if package not in packages:
            packages[package] = query(qualified) + ([], os.path.realpath(
                os.path.join("/usr/share/doc", package, "copyright")))
            built[package] = built_using(qualified)
        packages[package][4].append(path)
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
        version, _, glibc = packages[LIBC_PACKAGE][:3]
        deb = "glibc-source_%s_all.deb" % re.sub(r"^\d+:", "", glibc)
        published = None
        if LIBC_PACKAGE in from_record:
            glibc, deb, published = unpacked.glibc_source()
        source = "glibc-source %s" % glibc
        project, preset = libc
        text += rule("The GNU C Library", "-") + "\n" + reflow(LIBC_NOTICE.format(
            package=LIBC_PACKAGE, version=version, source=glibc, deb=deb, project=project,
            preset=preset, triplet=preset.split("-", 1)[1] + "-linux-gnu"))
        licences.add("LGPL-2.1")
    shown = {}  # copyright file's text: the package it was shown with
    for package in sorted(packages):
        version, source_package, source_version, _, paths, copyright_path = packages[package]
        text += rule("Package: %s %s" % (package, version), "-")
        text += "Source: %s %s\n" % (source_package, source_version)
        text += "".join("File: %s\n" % path for path in paths)
        with open(copyright_path, encoding="utf-8", errors="replace") as f:
            copyright_text = f.read()
        # Packages of one source often share one copyright file.
        if copyright_text in shown:
            text += "\nIts copyright file is that of %s, above.\n\n" % shown[copyright_text]
            continue
        shown[copyright_text] = package
        licences |= referred_licences(copyright_text)
        text += "\n" + copyright_text.rstrip("\n") + "\n\n"
    for path in orphans:
        text += rule("Not from a Debian package", "-")
        text += "File: %s\n\n" % path
    for name in sorted(licences):
        with open(os.path.join(LICENCES, name), encoding="utf-8", errors="replace") as f:
            text += rule("Licence text: " + name, "-") + "\n" + f.read().rstrip("\n") + "\n\n"
    components = []
    for package in sorted(packages):
        version, source_package, source_version, arch, paths, _ = packages[package]
        component = {"name": package, "version": version, "arch": arch,
                     "source": source_package, "source_version": source_version,
                     "licence": licence_of(source_package), "files": paths,
                     "built_using": built[package]}
        if package in package_files:
            component["package_file"] = package_files[package]
        if package == LIBC_PACKAGE and source:
            # Its source, as the release publishes it beside the program.
            component["source_distribution"] = {"file": deb, "sha256": published}
        components.append(component)
    return text, source, {"components": components, "unowned": orphans}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("map")
    parser.add_argument("output")
    parser.add_argument("title")
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--libc-root")
    parser.add_argument("--libc-source", nargs=3, metavar=("SOURCES", "VERSION", "PRESET"))
    parser.add_argument("--components")
    options = parser.parse_args()
    unpacked = None
    if options.libc_root and os.path.exists(os.path.join(options.libc_root, ".unpacked")):
        unpacked = Unpacked(options.libc_root)
    sources, libc = (options.libc_source[0], options.libc_source[1:]) if options.libc_source \
        else (None, None)
    text, source, parts = notices(options.title, linked_files(options.map), libc, unpacked)
    uncovered = ["%s (from the source package %s)" % (c["name"], c["source"])
                 for c in parts["components"] if c["licence"] is None]
    if uncovered:
        raise SystemExit("notices.py: linked in, with no licence in release/packaging/licences.py: " +
                         ", ".join(uncovered))
    data = text.encode("utf-8")
    if options.crlf:
        data = data.replace(b"\n", b"\r\n")
    with open(options.output, "wb") as f:
        f.write(data)
    if sources:
        with open(sources, "w") as f:
            f.write(source + "\n" if source else "")
    if options.components:
        with open(options.components, "w") as f:
            json.dump(parts, f, indent=1, sort_keys=True)
            f.write("\n")


if __name__ == "__main__":
    main()
