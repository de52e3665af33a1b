#!/usr/bin/env python3
"""No script, test, benchmark, CMake file or the Makefile reads
CMakeLists.txt or CMakeCache.txt as text: the project's facts are read
from the record CMake writes in each build's folder (facts.json,
cmake/facts.cmake), and a build's settings from CMake by its own means
(load_cache()). A tracked file under those folders may name either file,
outside a comment, only where NAMED says why; a file NAMED lists that no
longer names them is a failure too, so that the list stays short and
true.

    cmake_text_test.py
"""

import os
import re
import subprocess
import sys

from harness import ROOT, driver

FOLDERS = ["scripts", "tests", "bench", "cmake", "release", "Makefile"]
NAMED = {
    "scripts/ensure-deps.sh": "looks for Debian's GoogleTest sources, a CMake project of theirs",
    "tests/apt_test.py": "raises the version of a copy's project() call, for a later release",
    "tests/cmake_text_test.py": "this check",
    "tests/configure_again_test.sh": "breaks a copy's CMake file on purpose, and looks for the "
                                     "cache a failed configure leaves",
    "tests/docs_paths_test.py": "lists the CMake files whose paths the documents may name",
    "tests/facts_test.py": "spreads a copy's project() and set() calls over several lines",
}
NAME = re.compile(r"CMake(Lists|Cache)\.txt")


def check_files(tally):
    files = subprocess.run(["git", "ls-files", "-z", "--"] + FOLDERS, cwd=ROOT, check=True,
                           capture_output=True).stdout.decode().split("\0")
    problems, naming = [], set()
    for name in filter(None, files):
        with open(os.path.join(ROOT, name), "rb") as f:
            data = f.read()
        if b"\0" in data:
            continue
        for number, line in enumerate(data.decode("utf-8").splitlines(), 1):
            if NAME.search(line) and not line.lstrip().startswith("#"):
                naming.add(name)
                if name not in NAMED:
                    problems.append("%s:%d: names %s: read the record of the facts "
                                    "(facts.json) instead" % (name, number,
                                                              NAME.search(line).group(0)))
    problems += ["%s is listed in NAMED (%s) but names neither file" % (name, why)
                 for name, why in sorted(NAMED.items()) if name not in naming]
    tally.problems("no file reads CMakeLists.txt or CMakeCache.txt as text", problems)


def main():
    return driver(__doc__.strip().splitlines()[-1].strip(), {(): (check_files, 0)})


if __name__ == "__main__":
    sys.exit(main())
