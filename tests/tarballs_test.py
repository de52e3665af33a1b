#!/usr/bin/env python3
r"""Checks the release's Linux tarballs and their static programs, one
check a run.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 tarballs_test.py --check CHECK \
        PART_X86_64 PART_AARCH64 [BUILT_X86_64 BUILT_AARCH64]

Each PART holds the packages of one static Linux build
(release.package.BUILD of each); each BUILT
is that build's program as its build left it. It needs hardening-check
(devscripts) and binutils for aarch64. CHECK is:
- contents: each tarball holds one folder of its own name with the
  program, its man pages under man/, README.md, LICENSE, NOTICES and
  calcolatrice.cdx.json and nothing else, all dated SOURCE_DATE_EPOCH
  and owned by root, folders and the program 0755 and the rest 0644; the
  program is a stripped static PIE for its processor that needs no
  library at all, and for x86_64 with packed relative relocations;
- hardening: the tarballs' programs are hardened as far as
  hardening-check can tell of a static program
  (package_files.HARDENING_STATIC), and each BUILT has code of its own
  that calls the stack protector and a fortified function, and stripped
  as its install strips it, it is the tarball's program byte for byte;
- elf-notes: each tarball's program carries the package note
  (.note.package, owner FDO) that names it, as readelf shows it.
"""

import os
import re
import subprocess
import sys
import tarfile
import tempfile

from harness import ROOT, driver
from package_files import (BILL, HARDENING_STATIC, LINUX, VERSION, check_elf_note, elf_kind,
                           epoch, hardening, has_interpreter, man_page, needs, read, readelf,
                           tarball_name, tarball_program, unstripped, with_program)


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


CHECKS = ("contents", "hardening", "elf-notes")


def check(tally, which, *args):
    parts, built = args[:2], args[2:]
    tarballs = {cpu: needs(part, tarball_name(cpu), "release.package.linux-" + cpu)
                for cpu, part in zip(LINUX, parts)}
    if which == "contents":
        for cpu, path in tarballs.items():
            check_tarball(tally, path, cpu, VERSION, epoch())
    elif which == "hardening":
        for cpu, path in tarballs.items():
            tally.problems("hardened: %s/calcolatrice" % tarball_name(cpu)[:-len(".tar.gz")],
                           with_program(tarball_program(path, cpu),
                                        lambda program: hardening(program, HARDENING_STATIC)))
        machines = {machine: cpu for cpu, (machine, _, _) in LINUX.items()}
        for program in built:
            if has_interpreter(program):
                tally.problems("hardened: " + program, ["it names a dynamic linker: not static"])
                continue
            cpu = machines[elf_kind(read(program))[1]]
            check_static_build(tally, program, tarball_program(tarballs[cpu], cpu), cpu)
    elif which == "elf-notes":
        for cpu, path in tarballs.items():
            name = "%s/calcolatrice" % tarball_name(cpu)[:-len(".tar.gz")]
            check_elf_note(tally, name, tarball_program(path, cpu), {
                "type": "tarball", "name": "calcolatrice", "version": VERSION,
                "architecture": cpu})


def main():
    return driver(__doc__, {("--check", name): (
        lambda tally, *args, name=name: check(tally, name, *args), None) for name in CHECKS})


if __name__ == "__main__":
    sys.exit(main())
