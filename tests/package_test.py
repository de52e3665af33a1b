#!/usr/bin/env python3
"""Checks the release packages, and that the same sources built twice give
the same bytes: one check of them a run.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 package_test.py --check CHECK DIST AGAIN_DIST \
        [BUILT AGAIN_BUILT]...

It needs Debian's python3-pefile and python3-debian, lintian, mandoc and
hardening-check (devscripts), and SOURCE_DATE_EPOCH, the time the packages
were made for.

DIST and AGAIN_DIST hold the packages of two builds of the same sources in
different folders (the release's second build is made under another
umask, time zone and locale); each BUILT and AGAIN_BUILT is a program as
those two builds left it, before packaging. Every check first checks that
DIST holds the packages a release has, and nothing else. Then CHECK is:
- contents: what each package holds, as below, their notices, and the
  sources the release carries;
- lintian: lintian -I has nothing to say of the .deb;
- man-pages: mandoc's lint, warnings included, has nothing to say of the
  .deb's man pages;
- hardening: the packaged programs, and the ELF programs as their builds
  left them, are hardened (hardening-check), and each static program as
  its build left it has code of its own that calls the stack protector
  and a fortified function, and stripped as its install strips it, it is
  the tarball's program byte for byte;
- checksums: SHA256SUMS lists every other file in the folder, and
  sha256sum -c passes;
- same-bytes: every package, and every program in them or not, is byte
  for byte the same in both builds, and no program holds a path of the
  source or build folders;
- bom: the bill of materials of each download is valid CycloneDX, as
  CycloneDX's own library (tests/bom/validate.js, its modules in
  CALCOLATRICE_BOM_MODULES) checks it, its licences SPDX expressions and
  its package URLs sound; each hash is that of the file it names; the
  bill inside a zip or tarball is the one beside it; a program's
  components are the packages of its link map, read here on its own,
  with their versions, and the list says it is complete; the .deb's are
  those its Depends names; the source archive's are none;
- elf-notes: each Linux program the packages ship carries the package
  note (.note.package, owner FDO) that names it, as readelf shows it;
- libc: each static program, of both builds, took every C library
  archive and start file its link map shows, and every header its own
  objects were compiled with (Ninja's record of them), from the folder
  its build unpacked the record's C library into, or from the compiler's
  own packages or the project; DIST's libc.lock is the record of the
  cache (SOURCES_CACHE, build-sources/ by default), and the glibc source
  beside it has the SHA256 the record gives.
What the packages hold:
- each zip holds one folder of its own name with the exe, LEGGIMI.txt,
  LICENSE.txt, NOTICES.txt and calcolatrice.cdx.json and nothing else; the texts have CR LF line
  ends (LICENSE.txt ASCII, LEGGIMI.txt UTF-8 with a byte-order mark),
  the exe is stripped and of its Windows kind, stamped SOURCE_DATE_EPOCH,
  for Windows Vista and later, terminal-server aware, movable by ASLR
  (relocations, and a high-entropy address space for the 64-bit one),
  with a version resource in English and in Italian and the manifest of
  src/calcolatrice.exe.manifest;
- each Linux tarball holds one folder of its own name with the program,
  its man pages under man/, README.md, LICENSE, NOTICES and
  calcolatrice.cdx.json and nothing else, all
  dated SOURCE_DATE_EPOCH and owned by root, folders and the program 0755
  and the rest 0644; the program is a stripped static PIE for its
  processor that needs no library at all, and for x86_64 with packed
  relative relocations;
- each release program's NOTICES are what its build made of its link
  map, and give a notice, with its package's version and copyright, for
  every file the map shows the linker took, and for no other; the static
  Linux programs' also what the GNU C Library's licence asks, and both
  name one glibc source, which the release holds, as Debian's archive
  has it, with the record of their C library (libc.lock);
- the project's source archive holds every file git tracks, as it is;
- the .deb holds the program, its English and Italian man pages,
  copyright (in Debian's machine-readable format), README and changelog
  and nothing else, the program stripped as Debian strips it, the files
  dated SOURCE_DATE_EPOCH, folders 0755 and files 0644 but the program,
  with the control fields it needs.
"""

import gzip
import hashlib
import io
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

try:
    import pefile
except ImportError:
    sys.exit("package_test.py: python3-pefile is missing (sh scripts/ensure-deps.sh package installs"
             " it, and the deps.package test runs that)")

from harness import ROOT, Tally
from harness import version as project_version

# The bill of materials inside a zip or a tarball, beside the program.
BILL = "calcolatrice.cdx.json"
# COFF machine of each Windows kind.
MACHINE = {"win32": 0x14C, "win64": 0x8664}
# Each Linux tarball's processor: its ELF machine, and the objdump and the
# strip of binutils for it.
LINUX = {"x86_64": (62, "objdump", "strip"),
         "aarch64": (183, "aarch64-linux-gnu-objdump", "aarch64-linux-gnu-strip")}


def architecture():
    """The Debian architecture of this machine, as the .deb is named after it."""
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def with_program(data, check):
    """What `check` says of a program whose bytes are `data`, from a file."""
    with tempfile.NamedTemporaryFile() as program:
        program.write(data)
        program.flush()
        return check(program.name)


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
    every Windows; NOTICES.txt is UTF-8. All have CR LF line ends."""
    problems = []
    if name.endswith("NOTICES.txt"):  # the libraries' copyright files, as they are
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            problems.append("%s is not UTF-8" % name)
    elif name.endswith("LEGGIMI.txt"):
        try:
            if not data.startswith(b"\xef\xbb\xbf") or data[3:].decode("utf-8").count("\ufeff"):
                problems.append("%s does not start with one UTF-8 byte-order mark" % name)
        except UnicodeDecodeError:
            problems.append("%s is not UTF-8" % name)
    elif any(b > 0x7F for b in data):
        problems.append("%s is not plain ASCII" % name)
    if data.count(b"\n") == 0 or data.count(b"\n") != data.count(b"\r\n"):
        problems.append("%s has line ends other than CR LF" % name)
    if b"@" in data and not name.endswith("NOTICES.txt"):
        problems.append("%s has a placeholder left in it" % name)
    return problems


def check_zip(tally, path, kind, version, epoch):
    """Checks a zip; returns its NOTICES.txt, or None where it does not
    hold the files it should."""
    top = "calcolatrice-%s-%s/" % (version, kind)
    problems = []
    with zipfile.ZipFile(path) as archive:
        names = sorted(n for n in archive.namelist() if not n.endswith("/"))
        want = sorted(top + n for n in ("calcolatrice.exe", "LEGGIMI.txt", "LICENSE.txt",
                                        "NOTICES.txt", BILL))
        if names != want:
            tally.problems(os.path.basename(path), ["holds %s, want %s" % (names, want)])
            return None
        exe = archive.read(top + "calcolatrice.exe")
        leggimi = archive.read(top + "LEGGIMI.txt")
        licence = archive.read(top + "LICENSE.txt")
        notices = archive.read(top + "NOTICES.txt")
    problems += check_exe(exe, kind, version, epoch)
    problems += windows_text("LEGGIMI.txt", leggimi)
    problems += windows_text("LICENSE.txt", licence)
    problems += windows_text("NOTICES.txt", notices)
    if licence.replace(b"\r\n", b"\n") != read(os.path.join(ROOT, "LICENSE")):
        problems.append("LICENSE.txt is not the licence")
    if ("calcolatrice " + version).encode() not in leggimi:
        problems.append("LEGGIMI.txt does not name version " + version)
    tally.problems(os.path.basename(path), problems)
    return notices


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
# its build:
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


# The same of a static program, which has no dynamic linker and no
# library to take anything from. hardening-check reads only what a program
# takes from its libraries and how a dynamic linker loads it, so three
# more lines are not "yes", and the test checks what they miss itself:
# - a static PIE has no program header table entry (PHDR), as it has no
#   dynamic linker to read it, and hardening-check takes that for a
#   shared library: the test reads the ELF type, the PIE flag and the
#   absence of an interpreter instead;
# - the stack protector and the fortified functions are inside the
#   program, not taken from the C library: the test finds the program's
#   own code calling them, in the program as its build left it;
# - the control flow integrity hardening-check looks for is x86's (IBT
#   and SHSTK marks), which Debian 12's static C library and start-up
#   files lack; aarch64 programs it never finds any in;
# - aarch64 code it cannot disassemble, so it finds no stack clash probe
#   there either, as it finds none in the x86_64 program.
HARDENING_STATIC = [
    ("Position Independent Executable", "no, regular shared library (ignored)"),
    ("Stack protected", "no, not found!"),
    ("Fortify Source functions", "unknown, no protectable libc functions used"),
    ("Read-only relocations", "yes"),
    ("Immediate binding", "yes"),
    ("Stack clash protection", "unknown, no -fstack-clash-protection instructions found"),
    ("Control flow integrity", "no, not found!"),
]


def hardening(path, table=None):
    """Where what hardening-check says of a program is not what `table`
    (HARDENING by default) says it must."""
    table = table or HARDENING
    said = subprocess.run(["hardening-check", path], capture_output=True, text=True).stdout
    found = dict(re.findall(r"^ ([^:\n]+): (.*)$", said, re.M))
    problems = ["hardening-check: %s: %s, want %s" % (feature, found.get(feature, "(no line)"),
                                                      want)
                for feature, want in table if found.get(feature) != want]
    unknown = sorted(set(found) - {feature for feature, _ in table})
    if unknown:
        problems.append("hardening-check prints lines this test does not know: %s" % unknown)
    return problems


def man_page(source, version):
    """A man page as the build fills it in."""
    return read(os.path.join(ROOT, "man", source)).replace(b"@PROJECT_VERSION@",
                                                           version.encode())


def deb_copyright(text):
    """The .deb's copyright file, read by python3-debian as Debian's
    machine-readable format: every file under the project's licence, with
    the licence's text (the LICENSE file less its title)."""
    try:
        from debian import copyright as dep5
    except ImportError:
        return ["python3-debian is missing (sh scripts/ensure-deps.sh package installs it)"]
    try:
        parsed = dep5.Copyright(io.StringIO(text), strict=True)
    except (dep5.Error, ValueError) as error:
        return ["copyright is not in Debian's machine-readable format: %s" % error]
    problems = []
    if parsed.header.upstream_name != "calcolatrice":
        problems.append("copyright's Upstream-Name is %r" % parsed.header.upstream_name)
    stanzas = list(parsed.all_files_paragraphs())
    licence = read(os.path.join(ROOT, "LICENSE")).decode()
    body = licence.split("\n\n", 1)[1].strip()
    if [p.files for p in stanzas] != [("*",)]:
        problems.append("copyright's Files stanzas are %s, want one for *" % [p.files for p in stanzas])
    elif stanzas[0].license.synopsis != "Expat" or stanzas[0].license.text.strip() != body:
        problems.append("copyright's licence is not Expat with the text of LICENSE")
    elif stanzas[0].copyright not in licence:
        problems.append("copyright's Copyright %r is not the licence's" % stanzas[0].copyright)
    return problems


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
    problems += deb_copyright(content[doc + "copyright"].decode("utf-8"))
    for name, source in (("README.md.gz", "README.md"), ("changelog.gz", "CHANGELOG")):
        if gzip.decompress(content[doc + name]) != read(os.path.join(ROOT, source)):
            problems.append("%s is not %s" % (name, source))
    for name, source in pages.items():
        if gzip.decompress(content[name]) != man_page(source, version):
            problems.append("%s is not man/%s with its version" % (name, source))
    problems += with_program(content["./usr/bin/calcolatrice"], unstripped)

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


def check_lintian(tally, path):
    """Debian's own checker, with its informational tags too, has nothing
    to say of the .deb."""
    lint = subprocess.run(["lintian", "-I", path], capture_output=True, text=True)
    tally.problems("lintian -I " + os.path.basename(path),
                   [] if lint.returncode == 0 and not lint.stdout.strip() else
                   ["exit status %d:\n%s" % (lint.returncode, lint.stdout.strip())])


def check_man_pages(tally, path):
    """mandoc's lint, warnings included, has nothing to say of the .deb's
    man pages."""
    files = deb_files(path)
    for name in ("./usr/share/man/man1/calcolatrice.1.gz",
                 "./usr/share/man/it/man1/calcolatrice.1.gz"):
        if name not in files:
            tally.problems("mandoc -T lint -W warning " + name[1:], ["the .deb has no such page"])
            continue
        lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning"],
                              input=gzip.decompress(files[name][1]), capture_output=True)
        said = (lint.stdout + lint.stderr).decode("utf-8", "replace").strip()
        tally.problems("mandoc -T lint -W warning " + name[1:], [said] if said else [])


def readelf(path, *options):
    return subprocess.run(["readelf", "-W"] + list(options) + [path], capture_output=True,
                          text=True, check=True).stdout


def unstripped(path):
    """The sections Debian's tools strip that a program still has."""
    sections = readelf(path, "-S")
    # Named in full: .note alone, not .note.gnu.build-id and its kin.
    return ["the program still has a %s section" % section
            for section in (".symtab", ".comment", ".note")
            if re.search(r"\] %s\s" % re.escape(section), sections)]


def has_interpreter(path):
    """Whether a program names a dynamic linker to load it."""
    return re.search(r"^\s+INTERP\s", readelf(path, "-l"), re.M) is not None


def elf_kind(data):
    """(ELF type, machine) of a 64-bit little-endian ELF file, or None."""
    if data[:6] != b"\x7fELF\x02\x01":
        return None
    return struct.unpack_from("<HH", data, 16)


def static_program(path, cpu):
    """What is wrong with a static Linux program for `cpu` as the tarballs
    ship it: a position-independent executable with no interpreter and no
    library needed, bound at once, read-only after its relocations, and
    stripped as Debian's tools strip."""
    with open(path, "rb") as f:
        kind = elf_kind(f.read(64))
    if kind != (3, LINUX[cpu][0]):
        return ["ELF type and machine %s, want a position-independent (3) program for %s (%d)" %
                (kind, cpu, LINUX[cpu][0])]
    problems = []
    dynamic = readelf(path, "-d")
    if has_interpreter(path):
        problems.append("it names a dynamic linker: not static")
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic)
    if needed:
        problems.append("it needs libraries: %s" % ", ".join(needed))
    if not re.search(r"\(FLAGS_1\)\s+Flags:.*\bPIE\b", dynamic):
        problems.append("its dynamic section does not mark it a PIE")
    # Its start relocates it: packed relative relocations, where the
    # linker packs them, make that cheap.
    if cpu == "x86_64" and not re.search(r"\(RELR\)", dynamic):
        problems.append("no packed relative relocations (DT_RELR)")
    return problems + unstripped(path)


def check_tarball(tally, path, cpu, version, epoch):
    """Checks a Linux tarball; returns its NOTICES, or None where it does
    not hold the files it should."""
    top = "calcolatrice-%s-linux-%s" % (version, cpu)
    pages = {top + "/man/man1/calcolatrice.1": "calcolatrice.1",
             top + "/man/it/man1/calcolatrice.1": "it/calcolatrice.1"}
    files = {top + "/calcolatrice": None, top + "/README.md": read(os.path.join(ROOT, "README.md")),
             top + "/LICENSE": read(os.path.join(ROOT, "LICENSE")), top + "/NOTICES": None,
             top + "/" + BILL: None}
    files.update((name, man_page(source, version)) for name, source in pages.items())
    folders = {top, top + "/man", top + "/man/man1", top + "/man/it", top + "/man/it/man1"}
    with tarfile.open(path) as tar:
        members = {m.name: (m, tar.extractfile(m).read() if m.isfile() else None)
                   for m in tar.getmembers()}
    names = sorted(members)
    if names != sorted(set(files) | folders) or any(
            members[name][0].isdir() != (name in folders) for name in names):
        tally.problems(os.path.basename(path), ["holds %s, want the folders %s and the files %s" %
                                                (names, sorted(folders), sorted(files))])
        return None
    problems = []
    if names != [m for m in members]:
        problems.append("its members are not in the order of their names")
    for name, (member, data) in sorted(members.items()):
        mode = 0o755 if name in folders or name == top + "/calcolatrice" else 0o644
        if (member.mtime, member.uid, member.gid, member.mode) != (epoch, 0, 0, mode):
            problems.append("%s: dated %d, owned %d:%d, mode %o; want %d, 0:0, %o" % (
                name, member.mtime, member.uid, member.gid, member.mode, epoch, mode))
        if files.get(name) is not None and data != files[name]:
            problems.append("%s is not its source%s" % (
                name, " with its version" if name in pages else ""))
    problems += with_program(members[top + "/calcolatrice"][1],
                             lambda program: static_program(program, cpu))
    tally.problems(os.path.basename(path), problems)
    return members[top + "/NOTICES"][1]


def cache_setting(folder, name):
    """A setting of a build's CMake cache, or None where it has none."""
    with open(os.path.join(folder, "CMakeCache.txt")) as f:
        found = re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), f.read(), re.M)
    return found.group(1) if found and found.group(1) else None


def libc_root(folder):
    """The folder a static build took its C library from, as a real path,
    or None for a build that is not static."""
    root = cache_setting(folder, "CALCOLATRICE_LIBC_ROOT")
    return os.path.realpath(root) if root else None


def linked_paths(map_path):
    """What the linker took into a program, read off its map: each archive
    of which it included a member and each object it loaded, as real
    paths, but the objects of the program's own build folder."""
    build = os.path.dirname(os.path.abspath(map_path))
    text = read(map_path).decode("utf-8", "replace")
    head = "Archive member included to satisfy reference by file (symbol)\n"
    included = text.split(head, 1)[1] if head in text else ""
    included = re.split(r"\n(?:Discarded input sections|Allocating common symbols|"
                        r"Memory Configuration)", included, 1)[0]
    paths = re.findall(r"^(/[^\s(]+\.a)\(", included, re.M)
    paths += [p for p in re.findall(r"^LOAD (\S+)$", text, re.M) if not p.endswith(".a")]
    # The build names its own objects by relative paths.
    real = {os.path.realpath(p) for p in paths if os.path.isabs(p)}
    return {p for p in real if not p.startswith(build + os.sep)}


def map_parts(map_path):
    """linked_paths(), with each file of the C library that the build
    unpacked from its record named by its path in its package, as the
    notices name it."""
    root = libc_root(os.path.dirname(os.path.abspath(map_path)))
    if root is None or not os.path.exists(os.path.join(root, ".unpacked")):
        return linked_paths(map_path)
    return {p[len(root):] if p.startswith(root + os.sep) else p for p in linked_paths(map_path)}


def notice_kind(notices):
    """The kind of program a NOTICES file is of, from its title."""
    found = re.match(rb"Third-party notices: calcolatrice \S+, (\S+)\r?\n", notices)
    return found.group(1).decode() if found else None


def libc_source(notices):
    """The glibc source package a static program's notices name, or None."""
    found = re.search(rb"published with this\s+release as (glibc-source_\S+_all\.deb)", notices)
    return found.group(1).decode() if found else None


def check_notices(tally, built, shipped):
    """A release program's notices, as its build made them from its link
    map and as its package ships them (`shipped`, by kind: win32,
    linux-x86_64, ...): the same bytes; a notice, with a package, version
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
                  "\nLicence text: LGPL-2.1\n", "calcolatrice-%s.tar.gz" % project_version(),
                  "-DCALCOLATRICE_LIBC_DIR=FOLDER"]
        problems += ["says nothing of %r" % w for w in wanted if w not in text]
        if libc_source(notices) is None:
            problems.append("names no glibc source package")
    tally.problems(name, problems)


def dpkg_owners(paths):
    """{path: package, with its architecture where it has one} of the
    files dpkg knows the package of."""
    owned = subprocess.run(["dpkg-query", "-S"] + sorted(paths), capture_output=True,
                           text=True).stdout if paths else ""
    owners = {}
    for line in owned.splitlines():
        package, _, path = line.partition(": ")
        owners[path] = package.split(",")[0].strip()
    return owners


def dpkg_field(package, field):
    """A field of an installed package (`Version`, `source:Package`)."""
    return subprocess.run(["dpkg-query", "-W", "-f", "${%s}" % field, package],
                          capture_output=True, text=True).stdout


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
        tally.problems(name, ["its build names no C library folder (CALCOLATRICE_LIBC_ROOT)"])
        return
    problems = []
    if cache_setting(folder, "CALCOLATRICE_LIBC_DIR"):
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
    """The record of the C library in the release is the one the builds
    took theirs from, and the glibc source beside it is the file it
    names."""
    problems = []
    record = os.path.join(cache, "libc.lock")
    if read(os.path.join(dist, "libc.lock")) != read(record):
        problems.append("dist's libc.lock is not %s" % record)
    for line in read(record).decode().splitlines():
        words = line.split()
        if words[:2] == ["glibc-source", "all"]:
            source = os.path.join(dist, words[3])
            if not os.path.exists(source) or hashlib.sha256(read(source)).hexdigest() != words[4]:
                problems.append("%s is not in dist with the SHA256 the record gives" % words[3])
    tally.problems("the record of the C library, libc.lock", problems)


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


def check_source_archive(tally, dist, version, epoch):
    """The project's own source: every file git tracks, as in the work
    tree, under one folder, in order and dated like the tarballs."""
    name = "calcolatrice-%s.tar.gz" % version
    top = "calcolatrice-%s/" % version
    tracked = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True,
                             check=True).stdout.decode().split("\0")
    tracked = sorted(t for t in tracked if t)
    with tarfile.open(os.path.join(dist, name)) as tar:
        members = [m for m in tar.getmembers()]
        files = {m.name[len(top):]: tar.extractfile(m).read() for m in members if m.isfile()}
    problems = []
    if sorted(files) != tracked:
        problems.append("holds %s, want what git tracks: %s" % (
            sorted(set(files) ^ set(tracked)), "the difference"))
    else:
        problems += ["%s is not the work tree's" % f for f in tracked
                     if files[f] != read(os.path.join(ROOT, f))]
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


def own_calls(objdump, path):
    """The functions the program's own code (main, and the functions of
    its source file's unnamed namespace) calls, by name."""
    code = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], capture_output=True,
                          text=True, check=True).stdout
    called, own = set(), False
    for line in code.splitlines():
        start = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if start:
            own = start.group(1) == "main" or start.group(1).startswith("_ZN12_GLOBAL__N_1")
        elif own:
            target = re.search(r"\s(?:call|bl)\s+[0-9a-f]+ <([^>+]+)>", line)
            if target:
                called.add(target.group(1))
    return called


def check_static_build(tally, built, packaged, cpu):
    """A static program as its build left it: its code protects its stack
    and fortifies its calls, and stripped as the install strips it, it is
    the packaged program."""
    _, objdump, strip = LINUX[cpu]
    called = own_calls(objdump, built)
    problems = []
    if "__stack_chk_fail" not in called:
        problems.append("the program's own code never calls __stack_chk_fail")
    fortified = sorted(name for name in called if re.fullmatch(r"__\w+_chk", name) and
                       name != "__stack_chk_fail")
    if not fortified:
        problems.append("the program's own code calls no fortified function (__*_chk)")
    with tempfile.NamedTemporaryFile() as copy:
        copy.write(read(built))
        copy.flush()
        subprocess.run([strip, copy.name], check=True)
        subprocess.run([strip, "--remove-section=.comment", "--remove-section=.note", copy.name],
                       check=True)
        if read(copy.name) != packaged:
            problems.append("stripped, it is not the tarball's program")
    tally.problems("hardened: %s (calls %s)" % (built, ", ".join(["__stack_chk_fail"] + fortified)),
                   problems)


def packaged_programs(dist, version):
    """{name: bytes} of every program inside the packages in `dist`."""
    programs = {}
    for kind in MACHINE:
        top = "calcolatrice-%s-%s/" % (version, kind)
        with zipfile.ZipFile(os.path.join(dist, top[:-1] + ".zip")) as archive:
            programs[top + "calcolatrice.exe"] = archive.read(top + "calcolatrice.exe")
    for cpu in LINUX:
        top = "calcolatrice-%s-linux-%s" % (version, cpu)
        with tarfile.open(os.path.join(dist, top + ".tar.gz")) as tar:
            programs[top + "/calcolatrice"] = tar.extractfile(top + "/calcolatrice").read()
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


def debian_release():
    """This system's Debian release, as /etc/os-release gives it: 12."""
    with open("/etc/os-release") as f:
        return re.search(r'^VERSION_ID="?([^"\n]*)"?$', f.read(), re.M).group(1)


def check_elf_note(tally, name, program, want):
    """The program's package-metadata note (.note.package, owner FDO), as
    readelf shows it, is the JSON object `want`."""
    notes = with_program(program, lambda path: subprocess.run(
        ["readelf", "--notes", path], capture_output=True, text=True, check=True).stdout)
    found = re.findall(r"^\s*Packaging Metadata: (.*)$", notes, re.M)
    sections = with_program(program, lambda path: readelf(path, "-S"))
    problems = []
    if ".note.package" not in sections:
        problems.append("it has no .note.package section")
    if len(found) != 1:
        problems.append("readelf --notes shows %d package-metadata notes, want 1" % len(found))
    else:
        try:
            got = json.loads(found[0])
        except ValueError:
            got = found[0]
        if got != want:
            problems.append("its note is %s, want %s" % (found[0], json.dumps(want)))
    tally.problems("ELF package note: %s says %s" % (name, json.dumps(want)), problems)


def map_packages(map_path):
    """{package: version} of the files a program's link map shows, read
    here on its own: by dpkg for this system's files, and for the C
    library a static build unpacked, from the packages of the record it
    was unpacked from."""
    folder = os.path.dirname(os.path.abspath(map_path))
    root = libc_root(folder)
    packages, machine = {}, []
    unpacked = {}
    if root and os.path.exists(os.path.join(root, ".unpacked")):
        for line in read(os.path.join(root, ".unpacked")).decode().splitlines():
            package, _, package_version, deb, _ = line.split()
            listing = subprocess.run(["dpkg-deb", "-c", os.path.join(os.path.dirname(root), deb)],
                                     capture_output=True, text=True, check=True).stdout
            for entry in re.findall(r"\s\.(/\S+)$", listing, re.M):
                unpacked[entry] = (package, package_version)
    for path in linked_paths(map_path):
        inside = path[len(root):] if root and path.startswith(root + os.sep) else None
        if inside in unpacked:
            packages[unpacked[inside][0]] = unpacked[inside][1]
        else:
            machine.append(path)
    for package in set(dpkg_owners(machine).values()):
        packages[package.split(":")[0]] = dpkg_field(package, "Version")
    return packages


def artefact_bytes(dist, name, member):
    """The bytes of `member` of the artefact `name` in `dist` (the whole
    file where `member` is None)."""
    path = os.path.join(dist, name)
    if member is None:
        return read(path)
    if name.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return archive.read(member)
    if name.endswith(".deb"):
        return deb_files(path).get("." + member, (None, None))[1]
    with tarfile.open(path) as tar:
        return tar.extractfile(member).read()


def validated(bills):
    """{bill: problems} as CycloneDX's own library finds them
    (tests/bom/validate.js, with the modules release.bom-validator
    installs), or a line that says why it could not run."""
    modules = os.environ.get("CALCOLATRICE_BOM_MODULES", "")
    if not os.path.isdir(os.path.join(modules, "@cyclonedx", "cyclonedx-library")):
        return "CycloneDX's library is not installed in %r (release.bom-validator installs it)" % \
            modules
    done = subprocess.run(["node", os.path.join(ROOT, "tests", "bom", "validate.js")] + bills,
                          capture_output=True, text=True, env=dict(os.environ, NODE_PATH=modules))
    if done.returncode != 0:
        return "validate.js: exit status %d: %s" % (done.returncode, done.stderr.strip())
    return {r["bill"]: r["problems"] for r in map(json.loads, done.stdout.splitlines())}


def check_bills(tally, dist, version, billed, programs):
    """The bill of materials of each download: valid as CycloneDX's library
    checks it, the same bytes inside the zips and tarballs as beside them,
    every hash that of the file it names, and its packages those of the
    program's link map (or of the .deb's Depends), each with its version
    and licence."""
    bills = [os.path.join(dist, name + ".cdx.json") for name in billed]
    found = validated(bills)
    if isinstance(found, str):
        tally.problems("the bills of materials checked by CycloneDX's library", [found])
        return
    # The build folder of each program's package, by the package's name.
    folders = {}
    for program in programs:
        notices = [os.path.join(os.path.dirname(program), n) for n in ("NOTICES", "NOTICES.txt")]
        notices = [n for n in notices if os.path.exists(n)]
        if notices:
            kind = notice_kind(read(notices[0]))
            folders["calcolatrice-%s-%s.%s" % (version, kind, "zip" if kind.startswith("win")
                                                else "tar.gz")] = os.path.dirname(program)
    for name in billed:
        path = os.path.join(dist, name + ".cdx.json")
        problems = list(found.get(path, ["validate.js said nothing of it"]))
        bom = json.loads(read(path))
        described = bom["metadata"]["component"]
        if (described["name"], described["version"]) != ("calcolatrice", version):
            problems.append("describes %s %s" % (described["name"], described["version"]))
        if described.get("licenses") != [{"license": {"id": "MIT"}}]:
            problems.append("the program's licence is not MIT alone")
        location = described["evidence"]["occurrences"][0]["location"]
        member = None if location == name else location
        data = artefact_bytes(dist, name, member)
        hashes = [h["content"] for h in described.get("hashes", []) if h["alg"] == "SHA-256"]
        if data is None or hashes != [hashlib.sha256(data).hexdigest()]:
            problems.append("the SHA-256 it gives is not that of %s" % location)
        if name.endswith((".zip", ".tar.gz")) and member:
            top = member.split("/")[0]
            if artefact_bytes(dist, name, top + "/" + BILL) != read(path):
                problems.append("the bill inside, %s/%s, is not the one beside it" % (top, BILL))
        components = {c["name"]: c for c in bom.get("components", [])}
        for component in components.values():
            for reference in component.get("externalReferences", []):
                for h in reference.get("hashes", []):
                    source = os.path.join(dist, reference["url"])
                    if not os.path.exists(source) or h["content"] != hashlib.sha256(
                            read(source)).hexdigest():
                        problems.append("%s's %s is not in the release with the SHA-256 given" % (
                            component["name"], reference["url"]))
        if name.endswith(".deb"):
            depends = [d.strip().split()[0] for d in deb_field(os.path.join(dist, name),
                                                               "Depends").split(",")]
            problems += ["Depends names %s, which the bill lacks" % d for d in depends
                         if d not in components]
            problems += ["the bill names %s, which Depends does not" % c for c in components
                         if c not in depends]
        elif member is None:
            if components:
                problems.append("the source archive's bill names %s" % sorted(components))
        elif name not in folders:
            problems.append("no build of it was given, to read its link map")
        else:
            linked = map_packages(os.path.join(folders[name], "calcolatrice.map"))
            problems += ["the link map shows %s, which the bill lacks" % p
                         for p in sorted(set(linked) - set(components))]
            problems += ["the bill names %s, which is not linked in" % c
                         for c in sorted(set(components) - set(linked))]
            problems += ["%s is %s in the bill, %s in the link map" % (
                c, components[c].get("version"), linked[c]) for c in sorted(
                    set(linked) & set(components)) if components[c].get("version") != linked[c]]
            if bom.get("compositions") != [{"aggregate": "complete", "assemblies": [
                    described["bom-ref"]], "dependencies": [described["bom-ref"]]}]:
                problems.append("it does not say its list of components is complete")
        for component in components.values():
            licences = component.get("licenses", [])
            if len(licences) != 1 or "expression" not in licences[0]:
                problems.append("%s has no licence expression" % component["name"])
        tally.problems("bill of materials: %s (%d components)" % (name, len(components)),
                       problems)


# What each --check checks.
CHECKS = ("contents", "lintian", "man-pages", "hardening", "checksums", "same-bytes", "libc",
          "bom", "elf-notes")


def main():
    args = sys.argv[1:]
    if len(args) < 4 or args[0] != "--check" or args[1] not in CHECKS or len(args) % 2:
        sys.exit(__doc__)
    check, dist, again = args[1], args[2], args[3]
    built = list(zip(args[4::2], args[5::2]))
    version = project_version()
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    names = sorted(os.listdir(dist))
    deb = "calcolatrice_%s_%s.deb" % (version, architecture())
    # The glibc source the static programs' notices name: one, the same.
    sources = set()
    for cpu in LINUX:
        top = "calcolatrice-%s-linux-%s" % (version, cpu)
        try:
            with tarfile.open(os.path.join(dist, top + ".tar.gz")) as tar:
                sources.add(libc_source(tar.extractfile(top + "/NOTICES").read()))
        except (OSError, KeyError):
            pass
    billed = (["calcolatrice-%s-%s.zip" % (version, kind) for kind in MACHINE] +
              ["calcolatrice-%s-linux-%s.tar.gz" % (version, cpu) for cpu in LINUX] +
              [deb, "calcolatrice-%s.tar.gz" % version])
    want = sorted(billed + [b + ".cdx.json" for b in billed] + ["SHA256SUMS", "libc.lock"] +
                  sorted(s for s in sources if s))

    tally = Tally()
    tally.problems("the packages in %s" % dist, [] if names == want else
                   ["holds %s, want %s" % (names, want)])
    if names != want:
        return tally.close()
    if check == "contents":
        tally.problems("one glibc in the static programs", [] if len(sources) == 1 and None not in
                       sources else ["their notices name %s" % sorted(map(str, sources))])
        shipped = {}  # each package's NOTICES, by kind
        for kind in MACHINE:
            shipped[kind] = check_zip(tally, os.path.join(
                dist, "calcolatrice-%s-%s.zip" % (version, kind)), kind, version, epoch)
        for cpu in LINUX:
            shipped["linux-" + cpu] = check_tarball(tally, os.path.join(
                dist, "calcolatrice-%s-linux-%s.tar.gz" % (version, cpu)), cpu, version, epoch)
        check_deb(tally, os.path.join(dist, deb), version, epoch)
        check_source_archive(tally, dist, version, epoch)
        for source in sources - {None}:
            check_libc_source(tally, dist, source)
        for first, _ in built:
            if os.path.exists(os.path.join(os.path.dirname(first), "calcolatrice.map")):
                check_notices(tally, first, shipped)
    elif check == "lintian":
        check_lintian(tally, os.path.join(dist, deb))
    elif check == "man-pages":
        check_man_pages(tally, os.path.join(dist, deb))
    elif check == "hardening":
        machines = {machine: cpu for cpu, (machine, _, _) in LINUX.items()}
        ours = packaged_programs(dist, version)
        tally.problems("hardened: %s: /usr/bin/calcolatrice" % deb, with_program(
            ours["calcolatrice.deb: /usr/bin/calcolatrice"], hardening))
        for cpu in LINUX:
            name = "calcolatrice-%s-linux-%s/calcolatrice" % (version, cpu)
            tally.problems("hardened: " + name, with_program(
                ours[name], lambda path: hardening(path, HARDENING_STATIC)))
        for first, _ in built:
            if first.endswith(".exe"):
                continue
            if has_interpreter(first):
                tally.problems("hardened: " + first, hardening(first))
            else:
                cpu = machines[elf_kind(read(first))[1]]
                check_static_build(tally, first, ours["calcolatrice-%s-linux-%s/calcolatrice" % (
                    version, cpu)], cpu)
    elif check == "checksums":
        check_sums(tally, dist)
    elif check == "bom":
        check_bills(tally, dist, version, billed, [first for first, _ in built])
    elif check == "elf-notes":
        ours = packaged_programs(dist, version)
        for cpu in LINUX:
            check_elf_note(tally, "calcolatrice-%s-linux-%s/calcolatrice" % (version, cpu), ours[
                "calcolatrice-%s-linux-%s/calcolatrice" % (version, cpu)], {
                "type": "tarball", "name": "calcolatrice", "version": version,
                "architecture": cpu})
        check_elf_note(tally, "calcolatrice.deb: /usr/bin/calcolatrice",
                       ours["calcolatrice.deb: /usr/bin/calcolatrice"], {
                           "type": "deb", "os": "debian", "osVersion": debian_release(),
                           "name": "calcolatrice", "version": version,
                           "architecture": architecture()})
    elif check == "libc":
        cache = os.environ.get("SOURCES_CACHE", os.path.join(ROOT, "build-sources"))
        check_record(tally, dist, cache)
        for pair in built:
            for program in pair:
                if libc_root(os.path.dirname(program)) or cache_setting(
                        os.path.dirname(program), "CALCOLATRICE_STATIC") == "ON":
                    check_libc_origin(tally, program, os.path.join(cache, "libc.lock"))
    elif check == "same-bytes":
        # The paths a build could leave in a binary: the sources' and every
        # build folder's.
        paths = [ROOT] + [os.path.dirname(os.path.abspath(p)) for pair in built for p in pair]
        ours, theirs = packaged_programs(dist, version), packaged_programs(again, version)
        pairs = [(name, read(os.path.join(dist, name)), read(os.path.join(again, name)))
                 for name in want]
        pairs += [(name, ours[name], theirs[name]) for name in sorted(ours)]
        pairs += [(first, read(first), read(second)) for first, second in built]
        check_same_bytes(tally, pairs, paths)
    return tally.close()


if __name__ == "__main__":
    sys.exit(main())
