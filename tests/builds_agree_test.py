#!/usr/bin/env python3
"""Runs seeded random sessions through builds of the calculator and checks
that they all behave the same.

    builds_agree_test.py [--seed N] [--sessions N] -- PROGRAM [ARG...] [-- PROGRAM [ARG...]]...

Each PROGRAM [ARG...] is the command line of one build (the native program,
or an exe with its Wine loader before it). For every session each build
must write the same transcript, line ends aside (CR LF counts as LF), with
the same exit status and nothing on standard error. With one build alone
the sessions still have to end cleanly: exit status 0, nothing on standard
error, and the farewell last.

The sessions stress what differs between C runtimes: numbers of every form
(signs, exponents, negative zero, subnormals, values at the top of single
precision and past it, decimal strings half way between two floats, long
runs of digits), bad entries, several numbers or options on one line, every
option, stray characters, and input that ends before U. Session I comes from
seed N + I alone; on a mismatch its seed and input are printed, and
`--seed SEED --sessions 1` replays it.
"""

import argparse
import concurrent.futures
import decimal
import os
import random
import struct
import sys

from harness import ADDIO, differences, driver, run_bounded

DEFAULT_SEED = 20261216
DEFAULT_SESSIONS = 300

decimal.getcontext().prec = 80


def as_float(bits):
    """The single-precision value with these 32 bits, as a Python float."""
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def exact(value):
    """Every digit of a binary value, as a decimal string."""
    return format(decimal.Decimal(value), "f")


def half_way(rng):
    """A decimal string half way between two neighbouring floats, or a hair
    to either side: rounding it through double precision first gives the
    wrong float."""
    bits = rng.choice([rng.randrange(1, 0x7F7FFFFF), rng.randrange(1, 0x00800000)])
    low = decimal.Decimal(as_float(bits))
    high = decimal.Decimal(as_float(bits + 1))
    middle = (low + high) / 2
    hair = middle.scaleb(-rng.randrange(20, 40))
    return format(rng.choice([middle, middle + hair, middle - hair]), "f")


def random_float_text(rng, bits):
    value = as_float(bits)
    return rng.choice(["%.9g" % value, "%.6g" % value, repr(value), "%.3e" % value,
                       "%.12E" % value])


def numero(rng):
    """One entry where a number is asked for: most of the time a number."""
    kind = rng.randrange(13)
    if kind == 0:  # integers
        return rng.choice(["", "+", "-"]) + str(rng.randrange(0, 10 ** rng.randrange(1, 10)))
    if kind == 1:  # decimals, in every spelling of the point
        whole, part = str(rng.randrange(0, 100000)), str(rng.randrange(0, 10 ** 6))
        text = rng.choice([whole + "." + part, "." + part, whole + ".", "0." + part])
        return rng.choice(["", "-", "+"]) + text
    if kind == 2:  # exponents
        mantissa = rng.choice(["1", "2.5", "-7", "+3.25", ".5", "9."])
        return "%s%s%s%d" % (mantissa, rng.choice("eE"), rng.choice(["", "+", "-"]),
                             rng.randrange(0, 40))
    if kind == 3:  # zeros
        return rng.choice(["0", "-0", "+0", "0.0", "-0.0", "0e10", "-0e-5", "000", "-.0", "0."])
    if kind == 4:  # subnormals, and the smallest normal float
        return rng.choice(["1e-40", "-1e-40", "1.4e-45", "1.401298464e-45", "7e-46", "8e-46",
                           "1.17549435e-38", "1.1754942e-38", "-5.87747175e-39",
                           random_float_text(rng, rng.randrange(1, 0x00800000)),
                           exact(as_float(rng.randrange(1, 0x00800000)))])
    if kind == 5:  # the top of single precision: the largest float, and past it
        return rng.choice(["3.4028234e38", "3.40282347e+38", "3.4028235e38", "-3.4028235e38",
                           "3.40282356e38", "3.4028235677973366e38", "3.4028236e38",
                           "340282356779733661637539395458142568447", "3.5e38", "1e39",
                           "-1e39", "1e38", "1e400", exact(as_float(0x7F7FFFFF))])
    if kind == 6:  # half way between two floats, or a hair to one side
        return rng.choice(["", "-"]) + half_way(rng)
    if kind == 7:  # long runs of digits
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randrange(20, 60)))
        return rng.choice([digits, "0." + digits, digits[:10] + "." + digits[10:],
                           "1" + "0" * rng.randrange(30, 45), "0." + "0" * 40 + "1",
                           digits + "e-" + str(rng.randrange(20, 80))])
    if kind == 8:  # any float at all, written out in various ways
        return random_float_text(rng, rng.randrange(0, 0x7F800000) | rng.choice([0, 1 << 31]))
    if kind == 9:  # a number with more after it on the same line
        return rng.choice(["7abc", "1.2.3", "0x10", "5,5", "2e5e", "3-4", "1e+5x", "8..2", "2S",
                           "1e5e3", "-0,5", "7U"])
    if kind == 10:  # not a number at all
        return rng.choice(["abc", "x", "3,5", ",5", "-", "+", ".", "e5", "1e", "1e+", "--1",
                           "+-1", "inf", "nan", "NaN", "INF", "S", "?", "-.", "+.e1"])
    return str(rng.randrange(1, 100))  # plain small numbers, the common case


def opzioni(rng):
    """A run of option characters typed together, from one to a few. U is
    rare here, so that sessions go on for a while before they end."""

    def one():
        roll = rng.random()
        if roll < 0.02:
            return "U"
        return rng.choice("SOMD") if roll < 0.7 else rng.choice("somdux?!*-.0123456789aZ#")

    return "".join(one() for _ in range(rng.choice([1, 1, 1, 2, 3, 4])))


def separatore(rng):
    return rng.choice(["\n", "\n", "\n", " ", "\t", "\r\n", "\n\n", "  \n ", " \r\n"])


def sessione(seed):
    """The whole input of the session with this seed."""
    rng = random.Random(seed)
    parts = []
    # The numbers: mostly two, with bad entries among them now and then.
    for _ in range(rng.choice([0, 1, 2, 2, 2, 2, 2, 3, 3, 4, 5])):
        parts.append(numero(rng))
    # The menu: options until U, or input that ends before it.
    for _ in range(rng.randrange(0, 25)):
        parts.append(opzioni(rng))
    ending = rng.randrange(10)
    if ending < 6:
        parts.append("U")
    elif ending < 8:
        parts.append("U " + opzioni(rng))  # what follows U is never read
    text = "".join(part + separatore(rng) for part in parts)
    if text and rng.random() < 0.15:
        text = text.rstrip(" \t\r\n")  # no line end after the last entry
    return text.encode("ascii")


def run(program, data):
    """(stdout with CR LF as LF, exit status, stderr) of one session."""
    result = run_bounded(program, data)
    return result.stdout.replace(b"\r\n", b"\n"), result.status, result.stderr


def describe(program, result, reference):
    """How a build ended, and where its transcript parts from the first
    build's."""
    stdout, status, stderr = result
    text = " ".join(program) + ": exit status %r" % status
    if stderr:
        text += ", stderr %r" % stderr
    if reference is None:
        return text + ", stdout ending %r" % stdout[-200:]
    if reference is not result and stdout != reference[0]:
        text += "; stdout against the first build's: " + differences(stdout, reference[0])
    return text


def check(programs, seed):
    """None when the session goes well; otherwise what went wrong."""
    data = sessione(seed)
    results = [run(program, data) for program in programs]
    first = results[0]
    if first[1] == "still running":
        ok = False
    elif len(programs) > 1:
        ok = all(r == first and not r[2] for r in results)
    else:
        ok = first[1] == 0 and not first[2] and first[0].endswith(ADDIO.encode())
    if ok:
        return None
    reference = first if len(programs) > 1 else None
    lines = ["input %r" % data]
    lines += [describe(program, result, reference) for program, result in zip(programs, results)]
    return "\n".join(lines)


def check_sessions(tally, options, programs):
    seeds = range(options.seed, options.seed + options.sessions)
    what = "agree across %d builds" % len(programs) if len(programs) > 1 else "end cleanly"
    print("seeds %d to %d: the sessions must %s" % (seeds[0], seeds[-1], what))
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        failures = pool.map(lambda s: check(programs, s), seeds)
    # Each session is a check; only those that fail are named, the first
    # ten of them in full.
    for seed, failure in zip(seeds, failures):
        shown = failure if tally.failed < 10 else None
        tally.check("seed %d" % seed, failure is None, shown or "")
    if tally.failed:
        print("Replay one with --seed SEED --sessions 1.")


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].strip())
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED, help="seed of the first session")
    parser.add_argument("--sessions", type=int, default=DEFAULT_SESSIONS, help="how many sessions")
    return driver(None, check_sessions, parser=parser, show_passes=False, several=True)


if __name__ == "__main__":
    sys.exit(main())
