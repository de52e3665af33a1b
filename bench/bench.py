#!/usr/bin/env python3
"""Benchmark of the calculator on scripted sessions. Prints figures only.

    bench.py [--peer PEER] [--shipped SHIPPED] -- PROGRAM [ARG...]

For sessions of 1,000, 10,000 and 100,000 options it prints the time per
option (best of three runs), the user-space instructions per option where
valgrind is installed, the peak memory of the program and the write calls
it made per line of output. PEER is the same dialogue written in plain C
stdio with a flush per line (bench/peer.c): its instructions per option
are printed beside the program's, with the ratio of the two, after a check
that it writes the same transcript. Every line ends with a flush, so one
write per line is the least there can be; time should grow linearly with
the session and memory not at all.

The instructions are counted by valgrind (cachegrind, without its cache
model), for the session less those of a session with no option at all, so
the start of the program is left out. Unlike the time, the count is the same
from run to run, whatever else the machine is doing.

Peak memory (VmHWM) and the count of write calls (syscw) are read from
/proc while the program waits at its last menu, so they are the program's
own figures, not those of the process that started it.

A short scripted session is mostly the program's start, which the figures
above leave out. So for a whole session of three lines (the two numbers,
S, U), start-up included, it also prints the instructions and the time
(the mean of many runs) of PROGRAM, of SHIPPED (the program of the Linux
tarball, static) and of PEER, each with its ratio to the peer's.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from harness import ADDIO, collect, parse, run_bounded

SIZES = (1_000, 10_000, 100_000)
RUNS = 3
# The whole session, and how many runs its time is the mean of.
SESSION = b"7 2\nS\nU\n"
SESSION_RUNS = 200
# Bound of one run: the longest, under valgrind, takes some seconds.
TIMEOUT = 600


def script(options, leave=True):
    """Two numbers, then `options` options, then U when `leave`."""
    cycle = ("S", "O", "M", "D", "x")
    lines = ["7 2"] + [cycle[i % len(cycle)] for i in range(options)] + (["U"] if leave else [])
    return ("\n".join(lines) + "\n").encode("ascii")


def timed_run(program, stdin_path):
    """Seconds for one whole session read from a file, the output thrown away."""
    with open(stdin_path, "rb") as stdin, open(os.devnull, "wb") as devnull:
        start = time.perf_counter()
        status = run_bounded(program, stdin, stdout=devnull, timeout=TIMEOUT).status
        elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("the program exited with status %r" % status)
    return elapsed


def instructions(program, data):
    """User-space instructions of one whole session, as valgrind counts them."""
    run = run_bounded(["valgrind", "--tool=cachegrind", "--cache-sim=no",
                       "--cachegrind-out-file=/dev/null"] + program, data,
                      stdout=subprocess.DEVNULL, timeout=TIMEOUT)
    found = re.search(rb"I\s+refs:\s+([\d,]+)", run.stderr)
    if run.status != 0 or not found:
        sys.exit("valgrind failed:\n" + run.stderr.decode(errors="replace"))
    return int(found.group(1).replace(b",", b""))


def session_time(program):
    """Mean seconds of one whole SESSION, start included, over SESSION_RUNS."""
    with tempfile.TemporaryFile() as stdin, open(os.devnull, "wb") as devnull:
        stdin.write(SESSION)
        start = time.perf_counter()
        for _ in range(SESSION_RUNS):
            stdin.seek(0)
            if subprocess.run(program, stdin=stdin, stdout=devnull, timeout=TIMEOUT).returncode:
                sys.exit("%s failed the session" % " ".join(program))
        return (time.perf_counter() - start) / SESSION_RUNS


def whole_sessions(programs, peer, valgrind):
    """Prints each program's instructions and time for one whole SESSION,
    with its ratio to the peer's."""
    print()
    print("a whole session of %d lines (%s), start-up included; time: the mean of %d runs" % (
        SESSION.count(b"\n"), ", ".join(SESSION.decode().split("\n")[:-1]), SESSION_RUNS))
    print("%-9s  %12s  %8s  %14s  %8s  %s" % ("", "instructions", "(ratio)", "time/session",
                                              "(ratio)", "program"))
    figures = [(name, program, instructions(program, SESSION) if valgrind else None,
                session_time(program)) for name, program in programs + [("peer", peer)]]
    peer_instructions, peer_time = figures[-1][2:]
    for name, program, count, seconds in figures:
        print("%-9s  %12s  %8s  %11.3f ms  %8s  %s" % (
            name, "-" if count is None else "{:,}".format(count),
            "-" if count is None else "(%.2f)" % (count / peer_instructions), seconds * 1e3,
            "(%.2f)" % (seconds / peer_time), " ".join(program)), flush=True)


def proc_field(path, name):
    with open(path) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key == name:
                return int(value.split()[0])
    raise KeyError(name)


def measured_run(program, data, workdir):
    """Runs the session without its U and with its input left open, and once all its output is
    written reads the program's peak memory and its write calls so far.

    Returns (peak KiB, write calls, lines written before the farewell)."""
    out_path = os.path.join(workdir, "out")
    # A first run learns how much the session writes.
    with open(out_path, "wb") as out:
        if run_bounded(program, data, stdout=out, timeout=TIMEOUT).status != 0:
            sys.exit("the program failed the session")
    expected = os.path.getsize(out_path) - len(ADDIO)
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=out)
        proc.stdin.write(data)
        proc.stdin.flush()
        deadline = time.monotonic() + TIMEOUT
        while os.path.getsize(out_path) < expected and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.05)  # let it settle in its read of the next option
        peak = proc_field("/proc/%d/status" % proc.pid, "VmHWM")
        writes = proc_field("/proc/%d/io" % proc.pid, "syscw")
        proc.stdin.close()
        collect(proc, [], TIMEOUT)
    with open(out_path, "rb") as f:
        lines = f.read()[:expected].count(b"\n")
    return peak, writes, lines


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].strip())
    parser.add_argument("--peer", help="the C peer's program")
    parser.add_argument("--shipped", help="the program of the Linux tarball")
    options, program = parse(parser, sys.argv[1:])
    peer = [options.peer] if options.peer else None
    shipped = [options.shipped] if options.shipped else None
    if shipped and not peer:
        parser.error("--shipped is measured against the peer: name it with --peer")

    print("calcolatrice benchmark: %s" % " ".join(program))
    if peer:
        print("peer: %s" % " ".join(peer))
        data = script(1000)
        ours, theirs = (run_bounded(p, data).stdout for p in (program, peer))
        if ours != theirs:
            sys.exit("the peer does not write the program's transcript")
    valgrind = shutil.which("valgrind") is not None
    if valgrind:
        start = instructions(program, script(0))
        peer_start = instructions(peer, script(0)) if peer else None
    else:
        print("(valgrind is not installed: no instruction counts)")
    print("%9s  %14s  %10s  %18s  %21s  %12s  %s" % ("options", "time/option", "total",
                                                       "instructions/option", "peer's (ratio)",
                                                       "peak memory", "write calls per line"))
    with tempfile.TemporaryDirectory() as workdir:
        for options in SIZES:
            data = script(options)
            stdin_path = os.path.join(workdir, "in")
            with open(stdin_path, "wb") as f:
                f.write(data)
            best = min(timed_run(program, stdin_path) for _ in range(RUNS))
            per_option = peers = "-"
            if valgrind:
                ours = (instructions(program, data) - start) / options
                per_option = "%.0f" % ours
                if peer:
                    theirs = (instructions(peer, data) - peer_start) / options
                    peers = "%.0f (%.2f)" % (theirs, ours / theirs)
            peak, writes, lines = measured_run(program, script(options, leave=False), workdir)
            print("%9d  %11.3f us  %8.3f s  %18s  %21s  %8d KiB  %.3f (%d writes, %d lines)" % (
                options, best / options * 1e6, best, per_option, peers, peak, writes / lines,
                writes, lines), flush=True)
    if peer:
        programs = [("program", program)] + ([("shipped", shipped)] if shipped else [])
        whole_sessions(programs, peer, valgrind)


if __name__ == "__main__":
    main()
