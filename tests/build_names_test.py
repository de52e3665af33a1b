#!/usr/bin/env python3
"""No file git tracks but the documents spells the name of a build a
release ships: the builds are listed once (CALCOLATRICE_RELEASE_BUILDS,
cmake/configure.cmake), each defined by its preset (CMakePresets.json),
and everything else takes them from that list or from what each build is
(its system, processor, whether it is static: calcolatrice_build_facts(),
or the record of the facts, facts.json), so that a build added, removed
or renamed there is one everywhere. A file may spell one, in its code or
its comments, only where NAMED says why; a file NAMED lists that no
longer spells one is a failure too, so that the list stays short and
true. The names are those of the builds whose downloads carry their name
(those with a kind, in the record); the native build's is the word this
machine's program goes by everywhere, the Makefile's and the cache's
default.

    build_names_test.py
"""

import os
import re
import subprocess
import sys

from harness import ROOT, driver, facts

# The documents, which name the builds and their downloads to users and
# contributors (what they claim, native.docs and lint.docs-paths check),
# are not looked at; every other file git tracks is.
DOCUMENTS = re.compile(r"^([^/]*\.md|man/.*|LEGGIMI\.txt|CHANGELOG|LICENSE|KEYS)$")
NAMED = {
    "CMakePresets.json": "defines each build as a preset, and the test presets that pick "
                         "their tests by name",
    "cmake/configure.cmake": "lists the builds a release ships",
    "tests/authenticode_test.py": "checks the signed Windows downloads and their rebuild by "
                                  "their exact file names, the 64-bit exe run under Wine",
    "tests/manifests_test.py": "checks each Windows download's architecture in winget's and "
                               "Scoop's manifests, and the address of a download, by its "
                               "exact file name",
    "tests/msi_test.py": "checks each MSI's platform and folder by its exact file name, and "
                         "the 32-bit package replaced by the 64-bit one",
    "tests/package_files.py": "gives the machine each Windows download's exe is for, by the "
                              "download's name",
    "tests/zips_test.py": "checks the 64-bit zip's exe for high-entropy ASLR, by its name",
}


def build_names():
    """The names of the builds a release ships that have a kind, from the
    release's record of the facts."""
    names = [build["name"] for build in facts()["builds"] if build["kind"]]
    if not names:
        sys.exit("build_names_test.py: the record of the facts names no build with a kind")
    return names


def check_files(tally):
    names = build_names()
    pattern = re.compile(r"(?<![A-Za-z0-9_])(%s)(?![A-Za-z0-9_])" %
                         "|".join(re.escape(name) for name in names))
    files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True,
                           capture_output=True).stdout.decode().split("\0")
    problems, naming = [], set()
    for name in filter(None, files):
        if DOCUMENTS.match(name):
            continue
        with open(os.path.join(ROOT, name), "rb") as f:
            data = f.read()
        if b"\0" in data:
            continue
        for number, line in enumerate(data.decode("utf-8").splitlines(), 1):
            found = pattern.search(line)
            if found:
                naming.add(name)
                if name not in NAMED:
                    problems.append("%s:%d: spells the build %s: take the builds from "
                                    "CALCOLATRICE_RELEASE_BUILDS (cmake/configure.cmake, "
                                    "cmake -P cmake/configure.cmake builds) or the record "
                                    "of the facts, by what each is" % (name, number,
                                                                       found.group(1)))
    problems += ["%s is listed in NAMED (%s) but spells no build's name" % (name, why)
                 for name, why in sorted(NAMED.items()) if name not in naming]
    tally.problems("no file spells the name of a build the release ships (%s)"
                   % ", ".join(names), problems)


def main():
    return driver(__doc__.strip().splitlines()[-1].strip(), {(): (check_files, 0)})


if __name__ == "__main__":
    sys.exit(main())
