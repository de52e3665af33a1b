#!/usr/bin/env python3
"""Checks the Windows zips of the release and the exes in them.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 zips_test.py PART_WIN32 PART_WIN64

Each PART holds the packages of one Windows build (release.package.BUILD). It needs Debian's python3-pefile.

Each zip holds one folder of its own name with the exe, LEGGIMI.txt,
LICENSE.txt, NOTICES.txt and calcolatrice.cdx.json and nothing else; the
texts have CR LF line ends (LICENSE.txt ASCII, LEGGIMI.txt UTF-8 with a
byte-order mark), the exe is stripped and of its Windows kind, stamped
SOURCE_DATE_EPOCH, for Windows Vista and later, terminal-server aware,
movable by ASLR (relocations, and a high-entropy address space for the
64-bit one), with a version resource in English and in Italian, the
icon src/icon.py draws and the manifest of
src/calcolatrice.exe.manifest.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zipfile

try:
    import pefile
except ImportError:
    sys.exit("zips_test.py: python3-pefile is missing (sh scripts/ensure-deps.sh package installs"
             " it, and the release.deps.package test runs that)")

from harness import ROOT, driver, facts
from package_files import BILL, MACHINE, VERSION, epoch, needs, read, zip_name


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
# both in Unicode (code page 1200), each with its description and vendor
# as the record of the project's facts names them.
VERSION_BLOCKS = {"040904B0": ("summary_en", "vendor_en"),
                  "041004B0": ("summary_it", "vendor_it")}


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
                "LegalCopyright": copyright_line, "FileDescription": facts()[summary],
                "CompanyName": facts()[vendor]}
        if strings != want:
            wrong = sorted(set(strings.items()) ^ set(want.items()))
            problems.append("version resource block %s: %s differ from %s" % (
                block, [i for i in wrong if i in strings.items()],
                [i for i in wrong if i in want.items()]))
    return problems


def drawn_images():
    """The images of the icon src/icon.py draws, in its order."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "calcolatrice.ico")
        subprocess.run([sys.executable, os.path.join(ROOT, "src", "icon.py"), path],
                       check=True)
        data = read(path)
    count = struct.unpack_from("<H", data, 4)[0]
    images = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        images.append(data[offset:offset + size])
    return images


def icon_images(pe):
    """The images of the exe's icon resources (RT_ICON), by their ids."""
    images = []
    for kind in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None) and \
            pe.DIRECTORY_ENTRY_RESOURCE.entries or []:
        if kind.id != pefile.RESOURCE_TYPE["RT_ICON"]:
            continue
        for entry in sorted(kind.directory.entries, key=lambda e: e.id):
            for language in entry.directory.entries:
                rva, size = language.data.struct.OffsetToData, language.data.struct.Size
                images.append(pe.get_data(rva, size))
    return images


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
    if icon_images(pe) != drawn_images():
        problems.append("its icon resources are not the images of the icon src/icon.py draws")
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


def check_zips(tally, *parts):
    for kind, part in zip(MACHINE, parts):
        check_zip(tally, needs(part, zip_name(kind), "release.package." + kind), kind, VERSION,
                  epoch())


def main():
    return driver(__doc__, {(): (check_zips, 2)})

if __name__ == "__main__":
    sys.exit(main())
