#!/usr/bin/env python3
"""Checks that Windows builds of the calculator are console programs of the
right kind that need no DLL beyond Windows' own and have a stack
protector, and that the dialogue
computes in single precision (SSE), not in the x87 unit's extended
precision, which would print 1e20 * 1e20 as 1e+40 instead of inf. The
32-bit exe cannot run here, so this is read from its code.

    windows_exe_test.py OBJDUMP EXE:FORMAT [EXE:FORMAT...]

FORMAT is the object format objdump names: pei-i386 for 32-bit (PE32,
Intel 80386), pei-x86-64 for 64-bit (PE32+).
"""

import re
import subprocess
import sys

# What every Windows has: the kernel, the C runtime, and ADVAPI32, where
# the stack protector reads its random canary.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll"}
MAGIC = {"pei-i386": "PE32", "pei-x86-64": "PE32+"}
MAIN_SYMBOL = {"pei-i386": "_main", "pei-x86-64": "main"}
SSE_FLOAT = ("addss", "subss", "mulss", "divss")
X87 = re.compile(r"\sf(add|sub|mul|div|ld|st)\w*\s")


def check(objdump, exe, fmt):
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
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
    code = subprocess.run([objdump, "-d", "--disassemble=" + MAIN_SYMBOL[fmt], exe],
                          capture_output=True, text=True, check=True).stdout
    missing = [op for op in SSE_FLOAT if not re.search(r"\s%s\s" % op, code)]
    if missing:
        problems.append("main lacks the single-precision %s" % ", ".join(missing))
    x87 = X87.search(code)
    if x87:
        problems.append("main uses the x87 unit: %s" % x87.group(0).strip())
    symbols = subprocess.run([objdump, "-t", exe], capture_output=True, text=True,
                             check=True).stdout
    if not re.search(r"\s_+stack_chk_fail$", symbols, re.M):
        problems.append("no stack protector (__stack_chk_fail is not linked in)")
    return problems


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    objdump = sys.argv[1]
    passed = failed = 0
    for arg in sys.argv[2:]:
        exe, _, fmt = arg.rpartition(":")
        problems = check(objdump, exe, fmt)
        if problems:
            failed += 1
            print("FAIL %s: %s" % (exe, "; ".join(problems)))
        else:
            passed += 1
            print("ok   %s (%s console, Windows DLLs only, SSE floats)" % (exe, MAGIC[fmt]))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
