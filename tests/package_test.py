#!/usr/bin/env python3
"""Checks the release packages that `make package` leaves, and that the
same commit built twice gives the same bytes.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 package_test.py DIST AGAIN_DIST [BUILT AGAIN_BUILT]...

It needs Debian's python3-pefile, lintian and hardening-check (devscripts),
and SOURCE_DATE_EPOCH, the time the packages were made for.

DIST and AGAIN_DIST hold the packages of two builds of the same sources in
different folders; each BUILT and AGAIN_BUILT is a program as those two
builds left it, before packaging. Checked:
- each zip holds one folder of its own name with the exe, LEGGIMI.txt and
  LICENSE.txt and nothing else; the texts are ASCII with CR LF line ends,
  the exe is stripped and of its Windows kind, stamped SOURCE_DATE_EPOCH,
  for Windows Vista and later, terminal-server aware, with its version
  resource and its manifest;
- the .deb holds the program, its man page, copyright, README and
  changelog and nothing else, the program stripped as Debian strips it and
  hardened, the files dated SOURCE_DATE_EPOCH, with the control fields it
  needs, and lintian finds nothing to say of it;
- every program, packaged or not, is byte for byte the same in both builds
  and holds no path of the source or build folders, and the native one is
  hardened as the packaged one is.
"""

import gzip
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import zipfile

import pefile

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


def version_strings(pe):
    """{name: value} of the exe's version resource."""
    strings = {}
    for info in getattr(pe, "FileInfo", None) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def manifest(pe):
    """The bytes of the manifest Windows reads at start (type 24, name 1)."""
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            continue
        for name in kind.directory.entries:
            if name.id == 1:
                data = name.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


# What the manifest must say: run as the user who starts it, and the
# Windows versions it knows, Vista to 10 and 11.
MANIFEST_PARTS = [b'<requestedExecutionLevel level="asInvoker"'] + [
    b'<supportedOS Id="{%s}"/>' % guid for guid in (
        b"e2011457-1546-43c5-a5fe-008deee3d3f0", b"35138b9a-5d96-4fbd-8e2d-a2440225f93a",
        b"4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", b"1f676c76-80e1-4239-95bb-83d0f6d0da78",
        b"8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a")]


def check_exe(exe, kind, version, epoch):
    """What is wrong with a packaged exe."""
    problems = []
    try:
        pe = pefile.PE(data=exe)
    except pefile.PEFormatError as error:
        return ["calcolatrice.exe is not a PE file: %s" % error]
    header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    if header.Machine != MACHINE[kind]:
        problems.append("machine %#x, want %#x" % (header.Machine, MACHINE[kind]))
    if header.TimeDateStamp != epoch:
        problems.append("time stamp %d in the PE header, want %d" % (header.TimeDateStamp, epoch))
    if header.NumberOfSymbols:
        problems.append("calcolatrice.exe is not stripped (%d symbols)" % header.NumberOfSymbols)
    for name, got in (("subsystem", (optional.MajorSubsystemVersion,
                                     optional.MinorSubsystemVersion)),
                      ("operating system", (optional.MajorOperatingSystemVersion,
                                            optional.MinorOperatingSystemVersion))):
        if got != (6, 0):
            problems.append("%s version %d.%d, want 6.0" % (name, *got))
    flags = optional.DllCharacteristics
    for flag in ("IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE",
                 "IMAGE_DLLCHARACTERISTICS_NX_COMPAT", "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"):
        if not flags & pefile.DLL_CHARACTERISTICS[flag]:
            problems.append("no %s" % flag)
    strings = version_strings(pe)
    major, minor = (int(part) for part in version.split("."))
    with open(os.path.join(ROOT, "LICENSE")) as f:
        copyright_line = next(line.strip() for line in f if line.startswith("Copyright "))
    want = {"FileVersion": version, "ProductVersion": version, "ProductName": "calcolatrice",
            "OriginalFilename": "calcolatrice.exe", "LegalCopyright": copyright_line}
    for name, value in want.items():
        if strings.get(name) != value:
            problems.append("version resource %s is %r, want %r" % (name, strings.get(name), value))
    if "calculator" not in strings.get("FileDescription", ""):
        problems.append("FileDescription %r" % strings.get("FileDescription"))
    fixed = getattr(pe, "VS_FIXEDFILEINFO", [None])[0]
    if fixed is None or (fixed.FileVersionMS, fixed.ProductVersionMS) != ((major << 16) | minor,) * 2:
        problems.append("the fixed file and product versions are not %s" % version)
    text = manifest(pe)
    if text is None:
        problems.append("no application manifest")
    else:
        problems += ["the manifest lacks %s" % part.decode() for part in MANIFEST_PARTS
                     if part not in text]
    return problems


def windows_text(name, data):
    problems = []
    if any(b > 0x7F for b in data):
        problems.append("%s is not plain ASCII" % name)
    if data.count(b"\n") == 0 or data.count(b"\n") != data.count(b"\r\n"):
        problems.append("%s has line ends other than CR LF" % name)
    if b"@" in data:
        problems.append("%s has a placeholder left in it" % name)
    return problems


def check_zip(esito, path, kind, version, epoch):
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
    problems += check_exe(exe, kind, version, epoch)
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


def hardening(path):
    """What hardening-check finds missing in a program, of what Debian's
    hardened builds give."""
    said = subprocess.run(["hardening-check", path], capture_output=True, text=True).stdout
    return ["hardening-check: %s is not yes" % feature for feature in
            ("Position Independent Executable", "Stack protected", "Read-only relocations",
             "Immediate binding")
            if not re.search(r"^ %s: yes$" % feature, said, re.M)]


def man_page(version):
    """The man page as the build fills it in."""
    return read(os.path.join(ROOT, "man", "calcolatrice.1")).replace(b"@PROJECT_VERSION@",
                                                                     version.encode())


def check_deb(esito, path, version, epoch):
    problems = []
    files = deb_files(path)
    doc = "./usr/share/doc/calcolatrice/"
    want = ["./usr/bin/calcolatrice", doc + "README.md.gz", doc + "changelog.gz",
            doc + "copyright", "./usr/share/man/man1/calcolatrice.1.gz"]
    if sorted(files) != sorted(want):
        check(esito, os.path.basename(path), ["holds %s, want %s" % (sorted(files), want)])
        return
    content = {name: data for name, (_, data) in files.items()}
    if not files["./usr/bin/calcolatrice"][0].mode & 0o111:
        problems.append("the program is not executable")
    dates = {member.mtime for member, _ in files.values()}
    if dates != {epoch}:
        problems.append("files dated %s, want %d" % (sorted(dates), epoch))
    if content[doc + "copyright"] != read(os.path.join(ROOT, "LICENSE")):
        problems.append("copyright is not the licence")
    for name, source in (("README.md.gz", "README.md"), ("changelog.gz", "CHANGELOG")):
        if gzip.decompress(content[doc + name]) != read(os.path.join(ROOT, source)):
            problems.append("%s is not %s" % (name, source))
    page = gzip.decompress(content["./usr/share/man/man1/calcolatrice.1.gz"])
    if page != man_page(version):
        problems.append("the man page is not man/calcolatrice.1 with its version")
    with tempfile.NamedTemporaryFile() as program:
        program.write(content["./usr/bin/calcolatrice"])
        program.flush()
        sections = subprocess.run(["readelf", "-S", "-W", program.name], capture_output=True,
                                  text=True, check=True).stdout
        problems += hardening(program.name)
    # Named in full: .note alone, not .note.gnu.build-id and its kin.
    for section in (".symtab", ".comment", ".note"):
        if re.search(r"\] %s\s" % re.escape(section), sections):
            problems.append("the program still has a %s section" % section)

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

    # Debian's own checker, with its informational tags too, has nothing
    # to say.
    lint = subprocess.run(["lintian", "-I", path], capture_output=True, text=True)
    check(esito, "lintian -I " + os.path.basename(path),
          [] if lint.returncode == 0 and not lint.stdout.strip() else
          ["exit status %d:\n%s" % (lint.returncode, lint.stdout.strip())])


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
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    names = sorted(os.listdir(dist))
    want = sorted(["calcolatrice-%s-win32.zip" % version, "calcolatrice-%s-win64.zip" % version,
                   "calcolatrice_%s_%s.deb" % (version, architecture())])

    esito = Esito()
    check(esito, "the packages in %s" % dist, [] if names == want else
                ["holds %s, want %s" % (names, want)])
    if names == want:
        for kind in MACHINE:
            check_zip(esito, os.path.join(dist, "calcolatrice-%s-%s.zip" % (version, kind)),
                      kind, version, epoch)
        check_deb(esito, os.path.join(dist, want[-1]), version, epoch)

        # The paths a build could leave in a binary: the sources' and every
        # build folder's.
        paths = [ROOT] + [os.path.dirname(os.path.abspath(p)) for pair in built for p in pair]
        ours, theirs = packaged_programs(dist, version), packaged_programs(again, version)
        pairs = [(name, ours[name], theirs[name]) for name in sorted(ours)]
        pairs += [(first, read(first), read(second)) for first, second in built]
        check_same_bytes(esito, pairs, paths)
        for first, _ in built:
            if not first.endswith(".exe"):
                check(esito, "hardened: " + first, hardening(first))

    print("%d passed, %d failed" % (esito.passed, esito.failed))
    return 1 if esito.failed else 0


if __name__ == "__main__":
    sys.exit(main())
