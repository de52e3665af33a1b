#!/usr/bin/env python3
"""Checks that the same sources built twice give the same bytes.

    /usr/bin/python3 same_bytes_test.py DIST AGAIN_DIST [BUILT AGAIN_BUILT]...

DIST and AGAIN_DIST hold the release of two builds of the same sources in
different folders (release.packages, and release.second-build's, made
under another umask, time zone and locale); each BUILT and AGAIN_BUILT is
a program as those two builds left it, before packaging. Every file of
the release, every program in its packages, and every program as its
build left it, is byte for byte the same in both builds, and no program
holds a path of the source or build folders.
"""

import os
import sys

from harness import ROOT, driver
from package_files import needs, packaged_programs, read, release_names


def check_same_bytes(tally, pairs, paths):
    """Each pair is (name, first, second) with the bytes of both builds."""
    for name, first, second in pairs:
        problems = []
        if first != second:
            problems.append("the two builds differ")
        for path in paths:
            if path.encode() in first:
                problems.append("holds the path %s" % path)
        tally.problems("same bytes, no paths: " + name, problems)


def check_builds(tally, dist, again, *pairs):
    if len(pairs) % 2:
        sys.exit(__doc__)
    needs(dist, "SHA256SUMS", "release.packages")
    needs(again, "SHA256SUMS", "release.second-build")
    built = list(zip(pairs[0::2], pairs[1::2]))
    want = release_names(dist)
    names = sorted(os.listdir(dist))
    tally.problems("the packages in %s" % dist, [] if names == want else
                   ["holds %s, want %s" % (names, want)])
    if names != want:
        return
    # The paths a build could leave in a binary: the sources' and every
    # build folder's.
    paths = [ROOT] + [os.path.dirname(os.path.abspath(p)) for pair in built for p in pair]
    ours, theirs = packaged_programs(dist), packaged_programs(again)
    pairs = [(name, read(os.path.join(dist, name)), read(os.path.join(again, name)))
             for name in want]
    pairs += [(name, ours[name], theirs[name]) for name in sorted(ours)]
    pairs += [(first, read(first), read(second)) for first, second in built]
    check_same_bytes(tally, pairs, paths)


def main():
    return driver(__doc__, {(): (check_builds, None)})


if __name__ == "__main__":
    sys.exit(main())
