#!/usr/bin/env python3
"""The 32-bit exe's qemu route beside another run's, as two clones or two
builds take it at once on one machine: tests/fixtures/qemu-i386.sh
registers qemu-i386 twice, each with an UNDO file of its own in WORK,
then the Wine fixture's stop undoes each in turn. Each run must have an
entry of its own, registered and enabled, that a second start in the
same place replaces; the other's must stay when one is undone, and
serve the i386 programs started then; and every entry there before (a
route a build is running now) must stay throughout. The route needs
root: where it cannot be taken, the test fails saying why.

    qemu_route_test.py WORK
"""

import os
import shutil
import struct
import subprocess
import sys
import time

from harness import ROOT, driver

BINFMT = "/proc/sys/fs/binfmt_misc"
SCRIPT = os.path.join(ROOT, "tests", "fixtures", "qemu-i386.sh")
WINE = os.path.join(ROOT, "tests", "fixtures", "wine.sh")
# A bound on one registration, the fetch of qemu-user included.
TIMEOUT = 900
# The smallest i386 program: one loadable segment whose code is a jump to
# itself (EB FE), so that it runs until it is killed and the program that
# runs it can be read off /proc meanwhile.
BASE = 0x08048000
HEADER = (b"\x7fELF\x01\x01\x01" + bytes(9) +
          struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, BASE + 84, 52, 0, 0, 52, 32, 1, 0, 0, 0) +
          struct.pack("<IIIIIIII", 1, 0, BASE, BASE, 86, 86, 5, 0x1000))
I386_PROGRAM = HEADER + b"\xeb\xfe"


def entries():
    """The names of binfmt_misc's entries now."""
    if not os.path.exists(os.path.join(BINFMT, "register")):
        return set()
    return set(os.listdir(BINFMT)) - {"register", "status"}


def enabled(name):
    try:
        with open(os.path.join(BINFMT, name)) as f:
            return f.readline().strip() == "enabled"
    except OSError:
        return False


def register(undo):
    """qemu-i386.sh register UNDO; the qemu-i386 it registered."""
    done = subprocess.run(["sh", SCRIPT, "register", undo], capture_output=True, text=True,
                          timeout=TIMEOUT, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        sys.exit("qemu_route_test.py: the route cannot be taken here: %s" % (
            done.stderr.strip() or "qemu-i386.sh exited %d" % done.returncode))
    return done.stdout.strip()


def stop(prefix):
    """What the Wine fixture's stop does with the route it took for
    PREFIX: undo PREFIX.undo, last line first."""
    done = subprocess.run(["sh", WINE, "stop", "32", prefix], capture_output=True, text=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        sys.exit("qemu_route_test.py: wine.sh stop: %s" % (done.stdout + done.stderr).strip())


def runner_of_i386(work):
    """The program that runs an i386 program started now, as /proc shows
    it: qemu-i386 where an entry serves it, else the program itself."""
    program = os.path.join(work, "boucle-i386")
    with open(program, "wb") as f:
        f.write(I386_PROGRAM)
    os.chmod(program, 0o755)
    proc = subprocess.Popen([program])
    try:
        time.sleep(0.2)
        return os.path.realpath("/proc/%d/exe" % proc.pid)
    finally:
        proc.kill()
        proc.wait(timeout=60)


def check(tally, work):
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # Two runs' Wine prefixes (never made: the route alone is taken), and
    # the UNDO file of each, as the Wine fixture names it.
    first, second = os.path.join(work, "first"), os.path.join(work, "second")
    before, mounted = entries(), os.path.exists(os.path.join(BINFMT, "register"))

    def kept(problems):
        gone = sorted(before - entries())
        return problems + (["the entries there before went: %s" % gone] if gone else [])

    qemu = os.path.realpath(register(first + ".undo"))
    mine = entries() - before
    tally.problems("the first run has an entry of its own, enabled", kept(
        [] if len(mine) == 1 and all(map(enabled, mine)) else
        ["its new entries are %s" % sorted(mine)]))
    register(second + ".undo")
    theirs = entries() - before - mine
    tally.problems("the second run beside it has another, and the first's stays", kept(
        ([] if len(theirs) == 1 and all(map(enabled, theirs)) else
         ["the second's new entries are %s" % sorted(theirs)]) +
        ([] if all(map(enabled, mine)) else ["the first's entry went"])))
    both = entries()
    register(first + ".undo")
    tally.problems("a second start in the same place replaces its entry", kept(
        [] if entries() == both else
        ["the entries were %s, and are %s" % (sorted(both), sorted(entries()))]))
    stop(first)
    tally.problems("the first's stop takes its entry alone", kept(
        ([] if not mine & entries() else ["its entry is still there"]) +
        ([] if all(map(enabled, theirs)) else ["the second's entry went"])))
    runner = runner_of_i386(work)
    tally.problems("an i386 program started then is run by the second's qemu-i386",
                   [] if runner == qemu else ["it is run by %s" % runner])
    stop(second)
    now = os.path.exists(os.path.join(BINFMT, "register"))
    tally.problems("the second's stop leaves what was there before", kept(
        ([] if entries() == before else
         ["the entries are %s, were %s" % (sorted(entries()), sorted(before))]) +
        ([] if now == mounted else
         ["binfmt_misc is %s, and was not" % ("mounted" if now else "unmounted")])))


if __name__ == "__main__":
    sys.exit(driver(__doc__, {(): (check, 1)}))
