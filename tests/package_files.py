"""What the checks of the release packages share: the packages' names
and where they are made, reading a package's files and programs, ELF
programs, the builds' records of their facts and link maps, and dpkg's records.

Each check reads the packages of the builds it needs: each build's
packages are made apart by the fixture release.package.BUILD, in a
folder of their own (a part), and gathered with SHA256SUMS into the
release by release.packages (release/packages.cmake). Where what a check
reads is not there, it says in one line which test makes it.
"""

import io
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

from harness import ROOT, record
from harness import version as project_version

# The bill of materials inside a zip or a tarball, beside the program.
BILL = "calcolatrice.cdx.json"
# COFF machine of each Windows kind.
MACHINE = {"win32": 0x14C, "win64": 0x8664}
# Each Linux tarball's processor: its ELF machine, and the objdump and the
# strip of binutils for it.
LINUX = {"x86_64": (62, "objdump", "strip"),
         "aarch64": (183, "aarch64-linux-gnu-objdump", "aarch64-linux-gnu-strip")}

VERSION = project_version()


def epoch():
    """The time the packages are dated, as the release's tests are told it."""
    if "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit("no SOURCE_DATE_EPOCH: the release's tests are told it (ctest --preset release)")
    return int(os.environ["SOURCE_DATE_EPOCH"])


def architecture():
    """The Debian architecture of this machine, as the .deb is named after it."""
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


def os_release():
    """This system's Debian release, as its os-release names it:
    ("debian", "12")."""
    with open("/etc/os-release") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return fields["ID"].strip('"'), fields["VERSION_ID"].strip('"')


def read(path):
    with open(path, "rb") as f:
        return f.read()


def with_program(data, check):
    """What `check` says of a program whose bytes are `data`, from a file."""
    with tempfile.NamedTemporaryFile() as program:
        program.write(data)
        program.flush()
        return check(program.name)


def zip_name(kind):
    return "calcolatrice-%s-%s.zip" % (VERSION, kind)


def msi_name(kind):
    return "calcolatrice-%s-%s.msi" % (VERSION, kind)


def tarball_name(cpu):
    return "calcolatrice-%s-linux-%s.tar.gz" % (VERSION, cpu)


def deb_name():
    return "calcolatrice_%s_%s.deb" % (VERSION, architecture())


def source_archive_name():
    return "calcolatrice-%s.tar.gz" % VERSION


def debian_source_names():
    """The Debian source package (its .dsc and the tarball that names), and
    the .buildinfo and .changes of its build, which made the .deb."""
    return ["calcolatrice_%s.dsc" % VERSION, "calcolatrice_%s.tar.xz" % VERSION,
            "calcolatrice_%s_%s.buildinfo" % (VERSION, architecture()),
            "calcolatrice_%s_%s.changes" % (VERSION, architecture())]


def needs(folder, name, fixture):
    """The path of the file `name` in `folder`; where it is not there, the
    check stops with one line that names the test that makes it."""
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        sys.exit("%s: no %s in %s: ctest --preset release -R '^%s$' makes it" % (
            os.path.basename(sys.argv[0]), name, folder, fixture))
    return path


def release_names(dist):
    """The names of the files a release holds: each download (a zip and an
    installer for each Windows) with its bill of materials, the record of the static programs' C library and the
    glibc source their notices name, the record of the toolchain, the
    Debian source package with the records of the .deb's build, and
    SHA256SUMS."""
    sources = set()
    for cpu in LINUX:
        top = tarball_name(cpu)[:-len(".tar.gz")]
        try:
            with tarfile.open(os.path.join(dist, tarball_name(cpu))) as tar:
                sources.add(libc_source(tar.extractfile(top + "/NOTICES").read()))
        except (OSError, KeyError):
            pass
    billed = [zip_name(kind) for kind in MACHINE] + [msi_name(kind) for kind in MACHINE] + [
        tarball_name(cpu) for cpu in LINUX] + [deb_name(), source_archive_name()]
    records = ["SHA256SUMS", "libc.lock", "toolchain.buildinfo"] + debian_source_names()
    # A signed release publishes the Authenticode signature of each exe
    # and MSI beside them (make sign).
    if any(name.endswith(".p7s") for name in os.listdir(dist)):
        records += [zip_name(kind)[:-len(".zip")] + ".exe.p7s" for kind in MACHINE]
        records += [msi_name(kind) + ".p7s" for kind in MACHINE]
    return sorted(billed + [b + ".cdx.json" for b in billed] + records +
                  sorted(s for s in sources if s))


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


def msi_files(path):
    """{name: bytes} of every file a Windows Installer package installs, as
    msitools' msiextract takes them out (the package installs them all in
    one folder)."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["msiextract", "-C", folder, path], check=True, capture_output=True)
        return {name: read(os.path.join(where, name)) for where, _, names in os.walk(folder)
                for name in names}


def zip_program(path, kind):
    """The bytes of the exe in the zip of `kind`."""
    top = zip_name(kind)[:-len(".zip")]
    with zipfile.ZipFile(path) as archive:
        return archive.read(top + "/calcolatrice.exe")


def tarball_program(path, cpu):
    """The bytes of the program in the tarball of `cpu`."""
    top = tarball_name(cpu)[:-len(".tar.gz")]
    with tarfile.open(path) as tar:
        return tar.extractfile(top + "/calcolatrice").read()


def deb_program(path):
    """The bytes of the .deb's program."""
    return deb_files(path)["./usr/bin/calcolatrice"][1]


def packaged_programs(dist):
    """{name: bytes} of every program inside the packages in `dist`."""
    programs = {}
    for kind in MACHINE:
        top = zip_name(kind)[:-len(".zip")]
        programs[top + "/calcolatrice.exe"] = zip_program(os.path.join(dist, zip_name(kind)), kind)
    for cpu in LINUX:
        top = tarball_name(cpu)[:-len(".tar.gz")]
        programs[top + "/calcolatrice"] = tarball_program(os.path.join(dist, tarball_name(cpu)),
                                                          cpu)
    programs["calcolatrice.deb: /usr/bin/calcolatrice"] = deb_program(
        os.path.join(dist, deb_name()))
    return programs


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
    """A man page as the build fills it in: the version, and the date the
    packages are dated (mdoc's "December 6, 2026", man's 2026-12-06)."""
    when = time.gmtime(epoch())
    mdoc = "%s %d, %d" % (time.strftime("%B", when), when.tm_mday, when.tm_year)
    return read(os.path.join(ROOT, "man", source)).replace(
        b"@PROJECT_VERSION@", version.encode()).replace(
        b"@CALCOLATRICE_MAN_DATE_MDOC@", mdoc.encode()).replace(
        b"@CALCOLATRICE_MAN_DATE@", time.strftime("%Y-%m-%d", when).encode())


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


def build_fact(folder, name):
    """A fact of the build in `folder`, as its record gives it
    (cmake/facts.cmake), or None where it is empty."""
    return record(folder)["build"][name] or None


def libc_root(folder):
    """The folder a static build took its C library from, as a real path,
    or None for a build that is not static."""
    root = build_fact(folder, "libc_root")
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
    # A path may hold blanks (a clone in "dir with spaces/").
    paths = re.findall(r"^(/[^(\n]+\.a)\(", included, re.M)
    paths += [p for p in re.findall(r"^LOAD (.+)$", text, re.M) if not p.endswith(".a")]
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
