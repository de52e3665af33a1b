#!/usr/bin/env python3
"""Faults in the program's own system calls.

Runs fixed sessions with a preload library (faults.c) or, for a static
program that no preloaded library reaches, under a tracer (tracer.c),
either of which spoils one read(2) of standard input or one write(2) of
standard output: it fails with an errno, once or from then on, transfers
half of what was asked, or is interrupted (EINTR). Each fault is tried
at every such call of each session, and each run is checked byte for
byte against the same session run without faults:

- an interrupted or short call changes nothing: the same output, exit
  status 0, nothing on standard error;
- a failed read gives exit status 1, the one-line diagnostic in one
  write, and on standard output what was written before that read, then
  the farewell;
- a failed write gives exit status 1, the diagnostic in one write, and on
  standard output what was written before that write and nothing more:
  one failed write, never the failed line again.

    faults_test.py (--library LIBFAULTS | --tracer TRACER) -- PROGRAM [ARG...]
"""

import argparse
import atexit
import errno
import os
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from harness import (ADDIO, MENU, P1, P2, ROOT, SBAGLIATO, divisione, driver, expected,
                     differences, run_bounded, somma)

# What libstdc++'s file buffer asks read(2) for at a time.
BLOCK = 8191


def long_session():
    """A session whose reads of BLOCK bytes end inside a number, inside the
    rest of a bad entry's line, right after a number (so that the look at
    what follows it is a read of its own) and in the blanks before an
    option. Returns the input, its output, and where in the input each of
    those lies."""
    numero = " " * (BLOCK - 2) + "123.5\n"
    # Long enough for the "-2" after it to end where the third read does.
    sbagliato = "abc" + "z" * (2 * BLOCK - 10) + "\n"
    spazi = " " * BLOCK
    data = numero + sbagliato + "-2\n" + spazi + "S\nD\nU\n"
    fine_numero = data.index("-2\n") + 2
    inside = [("a number", numero.index("1"), len(numero) - 1),
              ("a bad entry's rest of line", len(numero) + 3, len(numero) + len(sbagliato) - 1),
              ("the end of a number", fine_numero - 1, fine_numero + 1),
              ("the blanks before an option", data.index(spazi), data.index(spazi) + len(spazi))]
    output = (P1 + P2 + SBAGLIATO + P2 + MENU + somma("121.5") + MENU + divisione("-61.75") +
              MENU + ADDIO)
    return data.encode(), expected(output, default=place_of("long_session")), inside


def place_of(session):
    """"FILE:LINE" of the line of this file where the session is written:
    its row of SESSIONI, or its function."""
    path = os.path.abspath(__file__)
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith('("%s",' % session) or line.startswith("def " + session):
                return "%s:%d" % (os.path.relpath(path, ROOT), number)
    return None


LUNGA = long_session()
# (name, input, output, where the reads must end, what the input is read from)
SESSIONI = [
    ("short", b"7 2\nS\nx\nD\nU\n",
     expected(P1 + P2 + MENU + somma("9") + MENU + SBAGLIATO + MENU + divisione("3.5") + MENU +
              ADDIO, default=place_of("short")), [], ["a pipe"]),
    ("long", LUNGA[0], LUNGA[1], LUNGA[2], ["a pipe", "a file"]),
]

# (call, what happens to it, errno). "short_then" is a short write whose
# rest then fails: what the short write got out must not come out again.
FAULTS = [
    ("read", "eintr", 0),
    ("read", "short", 0),
    ("read", "once", errno.EIO),
    ("read", "always", errno.EIO),
    ("read", "once", errno.EAGAIN),
    ("read", "always", errno.EAGAIN),
    ("write", "eintr", 0),
    ("write", "short", 0),
    ("write", "once", errno.ENOSPC),
    ("write", "always", errno.ENOSPC),
    ("write", "once", errno.EAGAIN),
    ("write", "always", errno.EAGAIN),
    ("write", "short_then", errno.ENOSPC),
]


def describe(fault, at):
    call, do, number = fault
    what = {"eintr": "is interrupted", "short": "transfers half",
            "once": "fails once", "always": "fails from then on",
            "short_then": "transfers half, then its rest fails"}[do]
    reason = " (%s)" % errno.errorcode[number] if number else ""
    return "%s %d %s%s" % (call, at, what, reason)


class Trace:
    """A run and the calls the library logged of it: (op, fd, result, errno)."""

    def __init__(self, run, calls):
        self.run, self.calls = run, calls

    def of(self, op, fd):
        return [c for c in self.calls if c[0] == op and c[1] == fd]


def traced(program, means, data, source, fault=None, at=0):
    """Runs the program on `data`, read from `source`, with the faults
    library preloaded or under the tracer, as `means` says ("library" or
    "tracer", and its path), and, if given, `fault` at call `at`."""
    kind, path = means
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "calls")
        env = dict(os.environ, FAULTS_LOG=log)
        if kind == "library":
            env["LD_PRELOAD"] = path
        else:
            program = [path] + program
        # AddressSanitizer's runtime wants to be the first library loaded;
        # the faults one may come before it, as it only passes calls on.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                     "verify_asan_link_order=0"]))
        if fault:
            call, do, number = fault
            env.update(FAULTS_CALL=call, FAULTS_AT=str(at), FAULTS_DO=do,
                       FAULTS_ERRNO=str(number))
        if source == "a file":
            path = os.path.join(folder, "input")
            with open(path, "wb") as f:
                f.write(data)
            with open(path, "rb") as stdin:
                run = run_bounded(program, stdin, env=env)
        else:
            # The whole input waits in the pipe before the program starts,
            # so its reads come out the same every time.
            reader, writer = os.pipe()
            os.write(writer, data)
            os.close(writer)
            try:
                run = run_bounded(program, reader, env=env)
            finally:
                os.close(reader)
        calls = []
        if os.path.exists(log):
            with open(log) as f:
                for line in f:
                    op, fd, result, number = line.split()
                    calls.append((op, int(fd), int(result), int(number)))
    return Trace(run, calls)


def diagnostic(what, number):
    return ("calcolatrice: cannot %s: %s\n" % (what, os.strerror(number))).encode()


def output_problems(run, status, stdout, stderr):
    problems = []
    if run.status != status:
        problems.append("exit status %r, want %r" % (run.status, status))
    for name, got, want in (("stdout", run.stdout, stdout), ("stderr", run.stderr, stderr)):
        differs = differences(got, want)
        if differs:
            problems.append(name + ": " + differs)
    return problems


def baseline_problems(clean, data, output, inside):
    """What is wrong with the run without faults: its output against the
    session's (where it differs, a text or a result changed, and no fault
    is tried), whether the library saw the program's own reads and writes,
    and where the reads ended."""
    problems = output_problems(clean.run, 0, output, b"")
    if problems:
        problems.insert(0, "without faults, the output is not the session's: a text or a result "
                           "of the program, or of the session here, changed")
    read = sum(c[2] for c in clean.of("r", 0) if c[2] > 0)
    written = sum(c[2] for c in clean.of("w", 1) if c[2] > 0)
    gave = len(clean.run.stdout)
    if (read, written) != (len(data), gave):
        problems.append("the library saw %d bytes read and %d written, the program read %d and "
                        "wrote %d: its calls do not reach the program's" % (
                            read, written, len(data), gave))
    if problems:
        return problems
    ends, total = [], 0
    for c in clean.of("r", 0):
        total += max(c[2], 0)
        ends.append(total)
    for what, start, end in inside:
        if not any(start < e < end for e in ends):
            problems.append("no read ends inside %s (bytes %d to %d); they end at %s" % (
                what, start, end, ends))
    return problems


def expected(clean, output, fault, at):
    """The exit status, stdout and stderr of the run with `fault` at call
    `at`, from the calls of the run without it."""
    call, do, number = fault
    if do in ("eintr", "short"):
        return 0, output, b""
    key = ("r", 0) if call == "read" else ("w", 1)
    written = seen = 0
    for c in clean.calls:
        if c[:2] == key:
            seen += 1
            if seen == at:
                break
        if c[:2] == ("w", 1):
            written += c[2]
    before = output[:written]
    if call == "read":
        return 1, before + ADDIO.encode(), diagnostic("read the input", number)
    if do == "short_then":
        line = clean.of("w", 1)[at - 1][2]
        before = output[:written + line // 2]
    return 1, before, diagnostic("write the output", number)


def fault_problems(trace, clean, output, fault, at):
    call, do, _ = fault
    if do in ("once", "always", "short_then"):
        key = ("r", 0) if call == "read" else ("w", 1)
        if not any(c[2] < 0 for c in trace.of(*key)):
            same = trace.run.stdout == clean.run.stdout and trace.run.status == 0
            return ["the fault was not seen: no %s failed%s" % (
                call, ", and the run is the one without faults" if same else "")]
    status, stdout, stderr = expected(clean, output, fault, at)
    problems = output_problems(trace.run, status, stdout, stderr)
    errors = trace.of("w", 2)
    if stderr and (len(errors) != 1 or errors[0][2] != len(stderr)):
        problems.append("the diagnostic took %d writes, %s: want one of %d bytes" % (
            len(errors), [c[2] for c in errors], len(stderr)))
    failed = [c for c in trace.of("w", 1) if c[2] < 0]
    if fault[0] == "write" and fault[1] in ("once", "always", "short_then") and len(failed) != 1:
        problems.append("%d writes to stdout failed, want one" % len(failed))
    return problems


def preloadable(library):
    """The library at a path LD_PRELOAD can name: ld.so splits its value at
    blanks and colons, so a build folder that holds one (a clone in "dir
    with spaces/") gets a link to it in a temporary folder of its own."""
    if not any(c in library for c in " \t:"):
        return library
    folder = tempfile.mkdtemp(prefix="faults.")
    atexit.register(shutil.rmtree, folder, True)
    link = os.path.join(folder, os.path.basename(library))
    os.symlink(library, link)
    return link


def check_faults(tally, options, program):
    means = (("library", preloadable(os.path.abspath(options.library))) if options.library
             else ("tracer", os.path.abspath(options.tracer)))
    with ThreadPoolExecutor(max_workers=2 * (os.cpu_count() or 1)) as pool:
        for name, data, output, inside, sources in SESSIONI:
            for source in sources:
                session = "%s session from %s" % (name, source)
                clean = traced(program, means, data, source)
                if not tally.problems(session + ", without faults",
                                      baseline_problems(clean, data, output, inside)):
                    continue
                counts = {"read": len(clean.of("r", 0)), "write": len(clean.of("w", 1))}
                runs = [(fault, at) for fault in FAULTS for at in range(1, counts[fault[0]] + 1)]
                traces = pool.map(lambda job: traced(program, means, data, source, *job), runs)
                failed = tally.failed
                for (fault, at), trace in zip(runs, traces):
                    tally.problems("%s: %s" % (session, describe(fault, at)),
                                   fault_problems(trace, clean, output, fault, at))
                print("%s   %s: %d reads and %d writes, %d faulty runs" % (
                    "ok" if tally.failed == failed else "FAIL", session, counts["read"],
                    counts["write"], len(runs)), flush=True)


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[-1].strip())
    means = parser.add_mutually_exclusive_group(required=True)
    means.add_argument("--library", help="the preload library built from faults.c")
    means.add_argument("--tracer", help="the tracer built from tracer.c")
    return driver(None, check_faults, parser=parser, show_passes=False)


if __name__ == "__main__":
    sys.exit(main())
