#!/usr/bin/env python3
"""Checks the release packages that `make package` leaves, and that the
same commit built twice gives the same bytes.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 package_test.py DIST AGAIN_DIST [BUILT AGAIN_BUILT]...

It needs Debian's python3-pefile, lintian and hardening-check (devscripts),
and SOURCE_DATE_EPOCH, the time the packages were made for.

DIST and AGAIN_DIST hold the packages of two builds of the same sources in
different folders (`make test-package` makes the second under another
umask, time zone and locale); each BUILT and AGAIN_BUILT is a program as
those two builds left it, before packaging. Checked:
- each zip holds one folder of its own name with the exe, LEGGIMI.txt and
  LICENSE.txt and nothing else; the texts have CR LF line ends (LICENSE.txt
  ASCII, LEGGIMI.txt UTF-8 with a byte-order mark),
  the exe is stripped and of its Windows kind, stamped SOURCE_DATE_EPOCH,
  for Windows Vista and later, terminal-server aware, movable by ASLR
  (relocations, and a high-entropy address space for the 64-bit one),
  with a version resource in English and in Italian and the manifest of
  src/calcolatrice.exe.manifest;
- the .deb holds the program, its English and Italian man pages,
  copyright, README and changelog and nothing else, the program stripped
  as Debian strips it and hardened, the files dated SOURCE_DATE_EPOCH,
  folders 0755 and files 0644 but the program, with the control fields it
  needs, and lintian finds nothing to say of it;
- every package, and every program in them or not, is byte for byte the
  same in both builds, no program holds a path of the source or build
  folders, and the native program is hardened as the packaged one is.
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

import pefile

from harness import ROOT, Tally
from harness import version as project_version

# COFF machine of each Windows kind.
MACHINE = {"win32": 0x14C, "win64": 0x8664}


def architecture():
    """The Debian architecture of this machine, as the .deb is named after it."""
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def cmake_setting(name):
    """The value a `set(NAME "...")` in the top CMakeLists.txt gives."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r'^set\(%s "([^"]*)"\)' % name, f.read(), re.M).group(1)


def version_blocks(pe):
    """{language and code page: {name: value}} of the exe's version
    resource, and the translations its VarFileInfo names."""
    blocks, translations = {}, []
    for info in getattr(pe, "FileInfo", None) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                blocks[table.LangID.decode().upper()] = {
                    k.decode(): v.decode() for k, v in table.entries.items()}
            for var in getattr(entry, "Var", []):
                # pefile keeps only the last of the pairs (language, code
                # page), so they are read from the bytes: after the
                # header and the key "Translation" in UTF-16, padded to 32.
                start = var.get_file_offset() + 32
                data = pe.__data__[start:start + var.ValueLength]
                translations += ["%04X%04X" % pair for pair in struct.iter_unpack("<HH", data)]
    return blocks, translations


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


# The version resource's blocks: English (United States) and Italian,
# both in Unicode (code page 1200), each with its description and vendor.
VERSION_BLOCKS = {"040904B0": ("CALCOLATRICE_SUMMARY_EN", "CALCOLATRICE_VENDOR_EN"),
                  "041004B0": ("CALCOLATRICE_SUMMARY_IT", "CALCOLATRICE_VENDOR_IT")}


def check_version_resource(pe, version):
    problems = []
    blocks, translations = version_blocks(pe)
    if sorted(blocks) != sorted(VERSION_BLOCKS):
        problems.append("version resource blocks %s, want %s" % (sorted(blocks),
                                                                  sorted(VERSION_BLOCKS)))
    want_translations = sorted(VERSION_BLOCKS)
    if sorted(translations) != want_translations:
        problems.append("translations %s, want %s" % (translations, want_translations))
    with open(os.path.join(ROOT, "LICENSE")) as f:
        copyright_line = next(line.strip() for line in f if line.startswith("Copyright "))
    for block, (summary, vendor) in sorted(VERSION_BLOCKS.items()):
        strings = blocks.get(block, {})
        want = {"FileVersion": version, "ProductVersion": version, "ProductName": "calcolatrice",
                "InternalName": "calcolatrice", "OriginalFilename": "calcolatrice.exe",
                "LegalCopyright": copyright_line, "FileDescription": cmake_setting(summary),
                "CompanyName": cmake_setting(vendor)}
        if strings != want:
            wrong = sorted(set(strings.items()) ^ set(want.items()))
            problems.append("version resource block %s: %s differ from %s" % (
                block, [i for i in wrong if i in strings.items()],
                [i for i in wrong if i in want.items()]))
    return problems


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
    problems += check_version_resource(pe, version)
    major, minor = (int(part) for part in version.split("."))
    fixed = getattr(pe, "VS_FIXEDFILEINFO", [None])[0]
    if fixed is None or (fixed.FileVersionMS, fixed.ProductVersionMS) != ((major << 16) | minor,) * 2:
        problems.append("the fixed file and product versions are not %s" % version)
    text = manifest(pe)
    if text != read(os.path.join(ROOT, "src", "calcolatrice.exe.manifest")):
        problems.append("no application manifest" if text is None else
                        "the manifest is not src/calcolatrice.exe.manifest")
    # Relocations, so that ASLR can move the exe; a 64-bit exe may be
    # moved anywhere in its address space.
    relocations = sum(len(block.entries) for block in
                      getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []))
    if not relocations:
        problems.append("no relocations: the exe cannot be moved")
    if kind == "win64" and not flags & pefile.DLL_CHARACTERISTICS[
            "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"]:
        problems.append("no IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA")
    return problems


def windows_text(name, data):
    """LICENSE.txt is plain ASCII; LEGGIMI.txt, which has the accents of
    Italian, is UTF-8 with a byte-order mark, which Notepad reads right on
    every Windows. Both have CR LF line ends."""
    problems = []
    if name.endswith("LEGGIMI.txt"):
        try:
            if not data.startswith(b"\xef\xbb\xbf") or data[3:].decode("utf-8").count("\ufeff"):
                problems.append("%s does not start with one UTF-8 byte-order mark" % name)
        except UnicodeDecodeError:
            problems.append("%s is not UTF-8" % name)
    elif any(b > 0x7F for b in data):
        problems.append("%s is not plain ASCII" % name)
    if data.count(b"\n") == 0 or data.count(b"\n") != data.count(b"\r\n"):
        problems.append("%s has line ends other than CR LF" % name)
    if b"@" in data:
        problems.append("%s has a placeholder left in it" % name)
    return problems


def check_zip(tally, path, kind, version, epoch):
    top = "calcolatrice-%s-%s/" % (version, kind)
    problems = []
    with zipfile.ZipFile(path) as archive:
        names = sorted(n for n in archive.namelist() if not n.endswith("/"))
        want = sorted(top + n for n in ("calcolatrice.exe", "LEGGIMI.txt", "LICENSE.txt"))
        if names != want:
            tally.problems(os.path.basename(path), ["holds %s, want %s" % (names, want)])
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
    tally.problems(os.path.basename(path), problems)


def deb_field(path, name):
    return subprocess.run(["dpkg-deb", "-f", path, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def deb_members(path):
    """{name: (tar member, bytes or None)} of everything in a .deb, folders
    included."""
    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True,
                             check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(listing)) as tar:
        return {m.name: (m, None if m.isdir() else tar.extractfile(m).read())
                for m in tar.getmembers()}


def deb_files(path):
    """{name: (tar member, bytes)} of every file, not folder, in a .deb."""
    return {name: item for name, item in deb_members(path).items() if not item[0].isdir()}


# Every line hardening-check prints of the program, and what it must say.
# Two are not "yes", for reasons of this program and this system, not of
# its build (CONTRIBUTING.md says the same):
# - no function of the program has a stack frame of a page or more, so the
#   compiler has nothing to probe and hardening-check finds no probe;
# - the code is compiled with -fcf-protection, but Debian 12's C start-up
#   files (Scrt1.o, crti.o, crtn.o) are not marked for it, and the linker
#   marks a program only when all of its parts are.
HARDENING = [
    ("Position Independent Executable", "yes"),
    ("Stack protected", "yes"),
    ("Fortify Source functions", "yes"),
    ("Read-only relocations", "yes"),
    ("Immediate binding", "yes"),
    ("Stack clash protection", "unknown, no -fstack-clash-protection instructions found"),
    ("Control flow integrity", "no, not found!"),
]


def hardening(path):
    """Where what hardening-check says of a program is not what HARDENING
    says it must."""
    said = subprocess.run(["hardening-check", path], capture_output=True, text=True).stdout
    found = dict(re.findall(r"^ ([^:\n]+): (.*)$", said, re.M))
    problems = ["hardening-check: %s: %s, want %s" % (feature, found.get(feature, "(no line)"),
                                                      want)
                for feature, want in HARDENING if found.get(feature) != want]
    unknown = sorted(set(found) - {feature for feature, _ in HARDENING})
    if unknown:
        problems.append("hardening-check prints lines this test does not know: %s" % unknown)
    return problems


def man_page(source, version):
    """A man page as the build fills it in."""
    return read(os.path.join(ROOT, "man", source)).replace(b"@PROJECT_VERSION@",
                                                           version.encode())


def check_deb(tally, path, version, epoch):
    problems = []
    files = deb_files(path)
    doc = "./usr/share/doc/calcolatrice/"
    pages = {"./usr/share/man/man1/calcolatrice.1.gz": "calcolatrice.1",
             "./usr/share/man/it/man1/calcolatrice.1.gz": "it/calcolatrice.1"}
    want = ["./usr/bin/calcolatrice", doc + "README.md.gz", doc + "changelog.gz",
            doc + "copyright"] + list(pages)
    if sorted(files) != sorted(want):
        tally.problems(os.path.basename(path), ["holds %s, want %s" % (sorted(files), want)])
        return
    content = {name: data for name, (_, data) in files.items()}
    if not files["./usr/bin/calcolatrice"][0].mode & 0o111:
        problems.append("the program is not executable")
    dates = {member.mtime for member, _ in files.values()}
    if dates != {epoch}:
        problems.append("files dated %s, want %d" % (sorted(dates), epoch))
    modes = {name: member.mode for name, (member, _) in deb_members(path).items()
             if member.mode != (0o755 if member.isdir() or name == "./usr/bin/calcolatrice"
                                else 0o644)}
    if modes:
        problems.append("modes other than 0755 for folders and the program and 0644 for the "
                        "rest: %s" % ", ".join("%s %o" % item for item in sorted(modes.items())))
    if content[doc + "copyright"] != read(os.path.join(ROOT, "LICENSE")):
        problems.append("copyright is not the licence")
    for name, source in (("README.md.gz", "README.md"), ("changelog.gz", "CHANGELOG")):
        if gzip.decompress(content[doc + name]) != read(os.path.join(ROOT, source)):
            problems.append("%s is not %s" % (name, source))
    for name, source in pages.items():
        if gzip.decompress(content[name]) != man_page(source, version):
            problems.append("%s is not man/%s with its version" % (name, source))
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
    tally.problems(os.path.basename(path), problems)

    # Debian's own checker, with its informational tags too, has nothing
    # to say.
    lint = subprocess.run(["lintian", "-I", path], capture_output=True, text=True)
    tally.problems("lintian -I " + os.path.basename(path),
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


def check_same_bytes(tally, pairs, paths):
    """Each pair is (name, first, second) with the bytes of both builds."""
    for name, first, second in pairs:
        problems = []
        if first != second:
            problems.append("the two builds differ")
        for path in paths:
            if path.encode() in first:
                problems.append("holds the path %s" % path)
        tally.problems("same bytes, no paths: " + name, problems)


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

    tally = Tally()
    tally.problems("the packages in %s" % dist, [] if names == want else
                   ["holds %s, want %s" % (names, want)])
    if names == want:
        for kind in MACHINE:
            check_zip(tally, os.path.join(dist, "calcolatrice-%s-%s.zip" % (version, kind)),
                      kind, version, epoch)
        check_deb(tally, os.path.join(dist, want[-1]), version, epoch)

        # The paths a build could leave in a binary: the sources' and every
        # build folder's.
        paths = [ROOT] + [os.path.dirname(os.path.abspath(p)) for pair in built for p in pair]
        ours, theirs = packaged_programs(dist, version), packaged_programs(again, version)
        pairs = [(name, read(os.path.join(dist, name)), read(os.path.join(again, name)))
                 for name in want]
        pairs += [(name, ours[name], theirs[name]) for name in sorted(ours)]
        pairs += [(first, read(first), read(second)) for first, second in built]
        check_same_bytes(tally, pairs, paths)
        for first, _ in built:
            if not first.endswith(".exe"):
                tally.problems("hardened: " + first, hardening(first))

    return tally.close()


if __name__ == "__main__":
    sys.exit(main())
