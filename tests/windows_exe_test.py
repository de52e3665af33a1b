#!/usr/bin/env python3
"""Checks that Windows builds of the calculator are console programs of the
right kind that need no DLL beyond Windows' own and have a stack
protector, and that the dialogue and the calculator's operations compute
in single precision (SSE), not with the x87 unit's arithmetic in extended
precision, which would print 1e20 * 1e20 as 1e+40 instead of inf. The
32-bit exe need not run here: this is read from its code.

    windows_exe_test.py OBJDUMP EXE:FORMAT[:BUILT] [EXE:FORMAT[:BUILT]...]

FORMAT is the object format objdump names: pei-i386 for 32-bit (PE32,
Intel 80386), pei-x86-64 for 64-bit (PE32+). A stripped exe (as the zips
hold) has no symbols to find the dialogue's code by: BUILT is then the exe
as the build left it, before stripping. Its code must be the stripped
one's byte for byte, and its symbols tell where the dialogue's code lies.
The stripped exe has no COFF symbol or string table, no section name
longer than 8 bytes, and ends where its last section's data does.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

from harness import driver

# What every Windows has: the kernel, the C runtime, and ADVAPI32, where
# the stack protector reads its random canary.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll"}
MAGIC = {"pei-i386": "PE32", "pei-x86-64": "PE32+"}
SSE_FLOAT = ("addss", "subss", "mulss", "divss")
# The x87 unit's arithmetic: fadd, faddp, fiadd, fsub, fsubr, fisubr,
# fmul, fdiv, fdivrp and the rest of their families, with the operand
# size objdump adds (fadds, fmull, fidivl). Loads and stores (flds,
# fstps) are left alone: a 32-bit build returns a float that way, with no
# arithmetic in it, from a function that is not inlined.
X87_ARITHMETIC = re.compile(r"^fi?(add|subr?|mul|divr?)[pslt]?$")
# A symbol table line of objdump for PE: its section, storage class,
# value (from the start of the section) and name.
SYMBOL = re.compile(r"^\[\s*\d+\]\(sec\s+(-?\d+)\).*\(scl\s+(\d+)\)\s+\(nx\s+\d+\)\s+"
                    r"0x([0-9a-f]+)\s+(\S+)")
SCNLEN = re.compile(r"^AUX scnlen 0x([0-9a-f]+)")


def objdump(tool, *args):
    return subprocess.run([tool] + list(args), capture_output=True, text=True,
                          check=True).stdout


def text_start(tool, exe):
    """The address of the .text section."""
    found = re.search(r"^\s*\d+\s+\.text\s+[0-9a-f]+\s+([0-9a-f]+)\s", objdump(tool, "-h", exe),
                      re.M)
    return int(found.group(1), 16)


def dialogue_code(tool, exe):
    """The address ranges of the code compiled from main.cpp: the dialogue,
    and the calculator's operations where they are not inlined into it.
    The compiler gives each object a file symbol; after it come the
    symbols of the object's sections, each with its length."""
    start = text_start(tool, exe)
    ranges, in_main, section = [], False, None
    for line in objdump(tool, "-t", exe).splitlines():
        symbol = SYMBOL.match(line)
        if symbol:
            number, storage, value, name = symbol.groups()
            if storage == "103":  # a file symbol starts the next object
                in_main = name == "main.cpp"
            section = (int(value, 16) if in_main and number == "1" and storage == "3"
                       and (name == ".text" or name.startswith((".text$", ".text.")))
                       else None)
            continue
        length = SCNLEN.match(line)
        if length and section is not None and int(length.group(1), 16):
            ranges.append((start + section, start + section + int(length.group(1), 16)))
        section = None
    return sorted(ranges)


def instructions(tool, exe, ranges):
    """(address, bytes, mnemonic) of each instruction in the ranges."""
    found = []
    for low, high in ranges:
        dump = objdump(tool, "-d", "-w",
                       "--start-address=%#x" % low, "--stop-address=%#x" % high, exe)
        for line in dump.splitlines():
            parts = line.split("\t")
            if len(parts) >= 3 and re.match(r"^\s*[0-9a-f]+:$", parts[0]):
                found.append(("0x" + parts[0].strip(" :"), parts[1].strip(), parts[2].split()[0]))
    return found


def text_bytes(tool, exe):
    """The bytes of the exe's .text section."""
    objcopy = re.sub(r"objdump$", "objcopy", tool)
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "text")
        subprocess.run([objcopy, "-O", "binary", "--only-section=.text", exe, out], check=True)
        with open(out, "rb") as f:
            return f.read()


def image_problems(data):
    """What is wrong with a stripped exe's headers as Windows and the
    Authenticode verifiers read them, and where its last section's data
    ends: an image has no COFF symbol table nor the string table after it,
    so no section name longer than the 8 bytes of a section header (which
    the header would give as "/" and its place in the string table)."""
    header = struct.unpack_from("<I", data, 0x3C)[0]
    sections, _, symbols_at, symbols, optional = struct.unpack_from("<HIIIH", data, header + 6)
    problems = ["a COFF symbol or string table at %d (NumberOfSymbols %d)" % (
        symbols_at, symbols)] if symbols_at or symbols else []
    end = 0
    for at in range(header + 24 + optional, header + 24 + optional + 40 * sections, 40):
        name, size, place = struct.unpack_from("<8s8xII", data, at)
        if name.startswith(b"/"):
            problems.append("a section name longer than 8 bytes, in the string table at %s" %
                            name.rstrip(b"\0").decode(errors="replace"))
        end = max(end, place + size if size else 0)
    return problems, end


def check(tool, exe, fmt, built):
    dump = objdump(tool, "-p", exe)
    problems = []
    found = re.search(r"file format (\S+)", dump)
    if not found or found.group(1) != fmt:
        problems.append("format %s, want %s" % (found.group(1) if found else "?", fmt))
    magic = re.search(r"^Magic\s+\S+\s+\((\S+)\)", dump, re.M)
    if not magic or magic.group(1) != MAGIC[fmt]:
        problems.append("magic %s, want %s" % (magic.group(1) if magic else "?", MAGIC[fmt]))
    if not re.search(r"^Subsystem\s+00000003\s+\(Windows CUI\)", dump, re.M):
        problems.append("not a console program")
    dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    if not dlls or dlls - WINDOWS_DLLS:
        problems.append("imports %s; only %s allowed" % (sorted(dlls), sorted(WINDOWS_DLLS)))

    if built:
        with open(exe, "rb") as f:
            data = f.read()
        wrong, end = image_problems(data)
        problems += wrong
        if end != len(data):
            problems.append("its last section's data ends at %d, the file at %d" % (end, len(data)))
    symbols = built or exe
    if built and text_bytes(tool, exe) != text_bytes(tool, built):
        return problems + ["its code is not that of %s, whose symbols would tell where the "
                           "dialogue is" % built]
    ranges = dialogue_code(tool, symbols)
    if not ranges:
        return problems + ["no code from main.cpp found by the symbols of %s" % symbols]
    code = instructions(tool, exe, ranges)
    mnemonics = {mnemonic for _, _, mnemonic in code}
    missing = [op for op in SSE_FLOAT if op not in mnemonics]
    if missing:
        problems.append("the dialogue lacks the single-precision %s" % ", ".join(missing))
    x87 = [(address, mnemonic) for address, _, mnemonic in code if X87_ARITHMETIC.match(mnemonic)]
    if x87:
        problems.append("the dialogue computes with the x87 unit: %s" % ", ".join(
            "%s at %s" % (mnemonic, address) for address, mnemonic in x87[:5]))
    if not re.search(r"\s_+stack_chk_fail$", objdump(tool, "-t", symbols), re.M):
        problems.append("no stack protector (__stack_chk_fail is not linked in)")
    return problems


def check_exes(tally, tool, *exes):
    for arg in exes:
        exe, fmt, built = (arg.split(":") + [None])[:3]
        tally.problems("%s (%s console, Windows DLLs only, SSE floats)" % (exe, MAGIC.get(fmt)),
                       check(tool, exe, fmt, built))


def main():
    return driver(__doc__, {(): (check_exes, None)})

if __name__ == "__main__":
    sys.exit(main())
