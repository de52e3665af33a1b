#!/usr/bin/env python3
"""When the static programs' C library cannot be had as its record says,
scripts/libc.sh stops with one line that names the package, the version
and why, and leaves no folder for a build to take its C library from.

    libc_test.py RECORD

Each case is a cache of its own holding a record made from RECORD (the
record the build took its C library from) with one line spoiled, and the
files of the other lines, and asks libc.sh for the amd64 folder. A version the archive does not serve and a
SHA256 that is not the archive file's are asked of the archive apt uses.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from harness import ROOT, driver

LIBC = os.path.join(ROOT, "scripts", "libc.sh")
# A bound on one run: a download of one package at most.
TIMEOUT = 300

# (name, package whose line is spoiled, how, what the line must say)
CASES = [
    ("a version the archive does not serve", "libc6-dev",
     lambda w: w[:2] + ["0.0-not-served", "libc6-dev_0.0-not-served_amd64.deb", w[4]],
     "libc6-dev:amd64 0.0-not-served, of the C library the static programs are built from, "
     "cannot be had: apt's lists do not have that version"),
    ("a SHA256 that is not the archive file's", "linux-libc-dev",
     lambda w: w[:4] + ["0" * 64],
     "the file fetched has SHA256 "),
    ("no line for the architecture", "libc6-dev",
     None,
     "libc6-dev:amd64 (any), of the C library the static programs are built from, cannot be "
     "had: "),
]


def spoiled_record(record, package, how):
    """RECORD's lines, with the amd64 line of `package` changed by `how`
    (or left out where `how` is None)."""
    lines, kept = [], []
    with open(record) as f:
        for line in f:
            words = line.split()
            if words[:2] == [package, "amd64"]:
                if how is None:
                    continue
                line = " ".join(how(words)) + "\n"
            elif len(words) == 5:
                kept.append(words[3])
            lines.append(line)
    return "".join(lines), kept


def check_refusals(tally, record):
    for name, package, how, want in CASES:
        with tempfile.TemporaryDirectory() as cache:
            text, kept = spoiled_record(record, package, how)
            with open(os.path.join(cache, "libc.lock"), "w") as f:
                f.write(text)
            for file in kept:
                shutil.copy(os.path.join(os.path.dirname(record), file), cache)
            try:
                done = subprocess.run(["sh", LIBC, "root", cache, "amd64"], capture_output=True,
                                      text=True, timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                tally.problems(name, ["libc.sh still ran after %d s" % TIMEOUT])
                continue
            said = done.stderr.splitlines()
            problems = []
            if done.returncode != 1:
                problems.append("exit status %d, want 1" % done.returncode)
            if done.stdout:
                problems.append("it named a folder: %r" % done.stdout)
            if len(said) != 1 or not said[0].startswith("libc.sh: ") or want not in said[0]:
                problems.append("it said %r, want one line holding %r" % (done.stderr, want))
            folders = [n for n in os.listdir(cache) if n.startswith("amd64-")]
            if folders:
                problems.append("it left %s" % folders)
            tally.problems(name, problems)


def main():
    return driver(__doc__, {(): (check_refusals, 1)})


if __name__ == "__main__":
    sys.exit(main())
