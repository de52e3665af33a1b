#!/usr/bin/env python3
"""Checks the release packages that `make package` leaves, and that the
same commit built twice gives the same bytes.

    package_test.py DIST AGAIN_DIST [BUILT AGAIN_BUILT]...

DIST and AGAIN_DIST hold the packages of two builds of the same sources in
different folders; each BUILT and AGAIN_BUILT is a program as those two
builds left it, before packaging. Checked:
- each zip holds one folder of its own name with the exe, LEGGIMI.txt and
  LICENSE.txt and nothing else; the texts are ASCII with CR LF line ends,
  the exe is stripped and of its Windows kind, with no time stamp;
- the .deb holds the program, its man page, copyright and README and
  nothing else, the program stripped, with the control fields it needs;
- every program, packaged or not, is byte for byte the same in both builds
  and holds no path of the source or build folders.
"""

import gzip
import io
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from dialogo_test import Esito

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# COFF machine of each Windows kind.
MACHINE = {"win32": 0x14C, "win64": 0x8664}


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(calcolatrice VERSION (\S+)", f.read()).group(1)


def architecture():
    """The Debian architecture of this machine, as the .deb is named after it."""
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check(esito, name, problems):
    esito.check(name, not problems, "; ".join(problems))


def pe_header(exe):
    """(machine, time stamp, number of symbols) of a PE file."""
    (offset,) = struct.unpack_from("<I", exe, 0x3C)
    if exe[offset:offset + 4] != b"PE\0\0":
        return None
    machine, _, stamp, _, symbols = struct.unpack_from("<HHIII", exe, offset + 4)
    return machine, stamp, symbols


def windows_text(name, data):
    problems = []
    if any(b > 0x7F for b in data):
        problems.append("%s is not plain ASCII" % name)
    if data.count(b"\n") == 0 or data.count(b"\n") != data.count(b"\r\n"):
        problems.append("%s has line ends other than CR LF" % name)
    if b"@" in data:
        problems.append("%s has a placeholder left in it" % name)
    return problems


def check_zip(esito, path, kind, version):
    top = "calcolatrice-%s-%s/" % (version, kind)
    problems = []
    with zipfile.ZipFile(path) as archive:
        names = sorted(n for n in archive.namelist() if not n.endswith("/"))
        want = sorted(top + n for n in ("calcolatrice.exe", "LEGGIMI.txt", "LICENSE.txt"))
        if names != want:
            check(esito, os.path.basename(path), ["holds %s, want %s" % (names, want)])
            return
        exe = archive.read(top + "calcolatrice.exe")
        leggimi = archive.read(top + "LEGGIMI.txt")
        licence = archive.read(top + "LICENSE.txt")
    header = pe_header(exe)
    if header is None:
        problems.append("calcolatrice.exe is not a PE file")
    else:
        machine, stamp, symbols = header
        if machine != MACHINE[kind]:
            problems.append("machine %#x, want %#x" % (machine, MACHINE[kind]))
        if stamp:
            problems.append("time stamp %d in the PE header" % stamp)
        if symbols:
            problems.append("calcolatrice.exe is not stripped (%d symbols)" % symbols)
    problems += windows_text("LEGGIMI.txt", leggimi)
    problems += windows_text("LICENSE.txt", licence)
    if licence.replace(b"\r\n", b"\n") != read(os.path.join(ROOT, "LICENSE")):
        problems.append("LICENSE.txt is not the licence")
    if ("calcolatrice " + version).encode() not in leggimi:
        problems.append("LEGGIMI.txt does not name version " + version)
    check(esito, os.path.basename(path), problems)


def deb_field(path, name):
    return subprocess.run(["dpkg-deb", "-f", path, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def deb_files(path):
    """{name: (tar member, bytes)} of every file, not folder, in a .deb."""
    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True,
                             check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(listing)) as tar:
        return {m.name: (m, tar.extractfile(m).read()) for m in tar.getmembers() if not m.isdir()}


def check_deb(esito, path, version):
    problems = []
    files = deb_files(path)
    want = ["./usr/bin/calcolatrice", "./usr/share/doc/calcolatrice/README.md",
            "./usr/share/doc/calcolatrice/copyright", "./usr/share/man/man1/calcolatrice.1.gz"]
    if sorted(files) != want:
        check(esito, os.path.basename(path), ["holds %s, want %s" % (sorted(files), want)])
        return
    content = {name: data for name, (_, data) in files.items()}
    if not files["./usr/bin/calcolatrice"][0].mode & 0o111:
        problems.append("the program is not executable")
    if content["./usr/share/doc/calcolatrice/copyright"] != read(os.path.join(ROOT, "LICENSE")):
        problems.append("copyright is not the licence")
    if content["./usr/share/doc/calcolatrice/README.md"] != read(os.path.join(ROOT, "README.md")):
        problems.append("README.md is not the README")
    page = gzip.decompress(content["./usr/share/man/man1/calcolatrice.1.gz"])
    if page != read(os.path.join(ROOT, "man", "calcolatrice.1")):
        problems.append("the man page is not man/calcolatrice.1")
    with tempfile.NamedTemporaryFile() as program:
        program.write(content["./usr/bin/calcolatrice"])
        program.flush()
        sections = subprocess.run(["readelf", "-S", "-W", program.name], capture_output=True,
                                  text=True, check=True).stdout
    if ".symtab" in sections:
        problems.append("the program is not stripped")

    fields = {name: deb_field(path, name) for name in
              ("Package", "Version", "Architecture", "Depends", "Section", "Maintainer",
               "Description")}
    expected = {"Package": "calcolatrice", "Version": version, "Architecture": architecture(),
                "Section": "math"}
    for name, value in expected.items():
        if fields[name] != value:
            problems.append("%s is %r, want %r" % (name, fields[name], value))
    # Read off the binary: the C and C++ runtimes, each with a version.
    for library in ("libc6", "libstdc++6"):
        if not re.search(r"(^|, )%s \(>= [^)]+\)" % re.escape(library), fields["Depends"]):
            problems.append("Depends %r lacks %s" % (fields["Depends"], library))
    if not re.fullmatch(r"[^<>]+ <[^<>@\s]+@[^<>@\s]+>", fields["Maintainer"]):
        problems.append("Maintainer %r is not a name and an address" % fields["Maintainer"])
    summary, _, extended = fields["Description"].partition("\n")
    if "calculator" not in summary or "Italian" not in summary or len(extended.split()) < 20:
        problems.append("Description %r does not say what the program is" % fields["Description"])
    check(esito, os.path.basename(path), problems)


def packaged_programs(dist, version):
    """{name: bytes} of every program inside the packages in `dist`."""
    programs = {}
    for kind in MACHINE:
        top = "calcolatrice-%s-%s/" % (version, kind)
        with zipfile.ZipFile(os.path.join(dist, top[:-1] + ".zip")) as archive:
            programs[top + "calcolatrice.exe"] = archive.read(top + "calcolatrice.exe")
    deb = os.path.join(dist, "calcolatrice_%s_%s.deb" % (version, architecture()))
    programs["calcolatrice.deb: /usr/bin/calcolatrice"] = deb_files(deb)["./usr/bin/calcolatrice"][1]
    return programs


def check_same_bytes(esito, pairs, paths):
    """Each pair is (name, first, second) with the bytes of both builds."""
    for name, first, second in pairs:
        problems = []
        if first != second:
            problems.append("the two builds differ")
        for path in paths:
            if path.encode() in first:
                problems.append("holds the path %s" % path)
        check(esito, "same bytes, no paths: " + name, problems)


def main():
    args = sys.argv[1:]
    if len(args) < 2 or len(args) % 2:
        sys.exit(__doc__)
    dist, again = args[0], args[1]
    built = list(zip(args[2::2], args[3::2]))
    version = project_version()
    names = sorted(os.listdir(dist))
    want = sorted(["calcolatrice-%s-win32.zip" % version, "calcolatrice-%s-win64.zip" % version,
                   "calcolatrice_%s_%s.deb" % (version, architecture())])

    esito = Esito()
    check(esito, "the packages in %s" % dist, [] if names == want else
                ["holds %s, want %s" % (names, want)])
    if names == want:
        for kind in MACHINE:
            check_zip(esito, os.path.join(dist, "calcolatrice-%s-%s.zip" % (version, kind)),
                      kind, version)
        check_deb(esito, os.path.join(dist, want[-1]), version)

        # The paths a build could leave in a binary: the sources' and every
        # build folder's.
        paths = [ROOT] + [os.path.dirname(os.path.abspath(p)) for pair in built for p in pair]
        ours, theirs = packaged_programs(dist, version), packaged_programs(again, version)
        pairs = [(name, ours[name], theirs[name]) for name in sorted(ours)]
        pairs += [(first, read(first), read(second)) for first, second in built]
        check_same_bytes(esito, pairs, paths)

    print("%d passed, %d failed" % (esito.passed, esito.failed))
    return 1 if esito.failed else 0


if __name__ == "__main__":
    sys.exit(main())
