#!/usr/bin/env python3
"""The record of the project's facts (facts.json, cmake/facts.cmake) holds
what the top CMake file sets, however its calls are laid out: in a copy of
the sources in WORK whose project() call spans several lines and whose
set() of the English vendor spans two, the release's project is
configured, and its record must hold the same facts as this project's
(CALCOLATRICE_FACTS).

    facts_test.py WORK
"""

import json
import os
import re
import shutil
import subprocess
import sys

from harness import ROOT, driver, facts


def spread(text):
    """The top CMake file's text with project() one word a line and the
    English vendor's set() over two lines; exits where either is not
    there to spread."""
    text, count = re.subn(r"^project\(([^)\n]*)\)$",
                          lambda m: "project(\n  " + "\n  ".join(m.group(1).split()) + "\n)",
                          text, flags=re.M)
    if count != 1:
        sys.exit("facts_test.py: the top CMake file has no one-line project() call to spread")
    text, count = re.subn(r'^set\(CALCOLATRICE_VENDOR_EN ("[^"\n]*")\)$',
                          r"set(CALCOLATRICE_VENDOR_EN\n    \1)", text, flags=re.M)
    if count != 1:
        sys.exit("facts_test.py: the top CMake file has no one-line set(CALCOLATRICE_VENDOR_EN) "
                 "to spread")
    return text


def check_spread(tally, work):
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    sources = os.path.join(work, "src")
    subprocess.run(["sh", os.path.join(ROOT, "release", "packaging", "sources.sh"), sources], check=True)
    top = os.path.join(sources, "CMakeLists.txt")
    with open(top) as f:
        text = spread(f.read())
    with open(top, "w") as f:
        f.write(text)
    configure = subprocess.run(["cmake", "--preset", "release"], cwd=sources,
                               capture_output=True, text=True)
    if not tally.check("the spread sources configure", configure.returncode == 0,
                       configure.stdout + configure.stderr):
        return
    with open(os.path.join(sources, "build-release", "facts.json")) as f:
        got = json.load(f)
    want = facts()
    tally.problems("the record of the spread sources holds the same facts", [
        "%s: got %r, want %r" % (key, got.get(key), want.get(key))
        for key in sorted(set(got) | set(want)) if got.get(key) != want.get(key)])


def main():
    return driver(__doc__.strip(), {(): (check_spread, 1)})


if __name__ == "__main__":
    sys.exit(main())
