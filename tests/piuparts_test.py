#!/usr/bin/env python3
"""Checks the .deb as Debian's piuparts does, in chroots of Debian 12 it
makes itself from the archive this system's apt uses.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 piuparts_test.py PART WORK

PART holds the release's .deb (release.package.native). piuparts
installs it and purges it again, finding no file left behind nor any
taken over; then WORK gets the .deb of a copy of the sources whose
version is raised (apt_test.raised), and piuparts installs the release's
.deb from a repository of it, upgrades it to the later one, and purges
that. Needs root.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from apt_test import LATER, raised
from harness import ROOT, driver
from package_files import VERSION, architecture, deb_name, needs

SUITE = "bookworm"
TIMEOUT = 1800


def archive():
    """The address of the Debian archive this system's apt uses."""
    found = subprocess.run(["sh", "-c", '. "$1" && debian_archive piuparts_test.py', "sh",
                            os.path.join(ROOT, "tests", "fixtures", "debian-archive.sh")],
                           capture_output=True, text=True, timeout=300)
    if found.returncode != 0:
        raise SystemExit(found.stderr.strip() or "piuparts_test.py: no Debian archive")
    return found.stdout.strip()


def piuparts(tally, what, options, deb):
    """One run of piuparts on DEB, which must end in PASS."""
    run = subprocess.run(["piuparts", "-d", SUITE, "-m", archive()] + options + [deb],
                         capture_output=True, text=True, timeout=TIMEOUT)
    said = run.stdout + run.stderr
    tally.problems("piuparts: " + what, [] if run.returncode == 0 and re.search(
        r"INFO: PASS: All tests\.", said) else ["exit status %d; its output, from the end:\n%s" % (
            run.returncode, "\n".join(l for l in said.splitlines()[-40:]))])
    return said


def check(tally, part, work):
    deb = needs(part, deb_name(), "release.package.native")
    if os.geteuid() != 0:
        raise SystemExit("piuparts_test.py: piuparts needs root")
    piuparts(tally, "%s installs and purges" % deb_name(), ["--no-upgrade-test"], deb)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    later_dist, _ = raised(work)
    later = os.path.join(later_dist, "calcolatrice_%s_%s.deb" % (LATER, architecture()))
    # The release's .deb in a repository of its own, in a folder whose
    # path apt's sources can give (no blank in it).
    repository = tempfile.mkdtemp(prefix="calcolatrice-piuparts-")
    try:
        shutil.copy(deb, repository)
        with open(os.path.join(repository, "Packages"), "w") as f:
            subprocess.run(["dpkg-scanpackages", "."], cwd=repository, stdout=f, check=True,
                           stderr=subprocess.DEVNULL, timeout=300)
        said = piuparts(tally, "%s upgrades to %s, which installs and purges" % (
            deb_name(), os.path.basename(later)),
            ["--bindmount=" + repository,
             "--extra-repo=deb [trusted=yes] file://%s ./" % repository], later)
        upgraded = "Unpacking calcolatrice (%s) over (%s)" % (LATER, VERSION)
        tally.problems("piuparts: the upgrade test ran, from %s to %s" % (VERSION, LATER), [] if (
            upgraded in said and "PASS: Installation, upgrade and purging tests." in said) else [
                "piuparts' log says neither %r nor that its upgrade test passed" % upgraded])
    finally:
        shutil.rmtree(repository, ignore_errors=True)


def main():
    return driver(__doc__, {(): (check, 2)})


if __name__ == "__main__":
    sys.exit(main())
