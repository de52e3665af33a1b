#!/usr/bin/env python3
"""Checks the bills of materials of the release's downloads.

    SOURCE_DATE_EPOCH=TIME CALCOLATRICE_BOM_MODULES=FOLDER \
        /usr/bin/python3 bills_test.py DIST PROGRAM...

DIST is the release (release.packages); each PROGRAM a program as its
build left it, beside its link map. The bill of materials of each download
is valid CycloneDX, as CycloneDX's own library (tests/bom/validate.js,
its modules in CALCOLATRICE_BOM_MODULES, which release.bom-validator
installs) checks it, its licences SPDX expressions and its package URLs
sound; each hash is that of the file it names; the bill inside a zip or
tarball is the one beside it; a program's components are the packages of
its link map, read here on its own, with their versions, and the list
says it is complete; the .deb's are those its Depends names; the source
archive's are none.
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import zipfile

from harness import ROOT, Tally
from package_files import (BILL, LINUX, MACHINE, VERSION, deb_field, deb_files, deb_name,
                           dpkg_field, dpkg_owners, libc_root, linked_paths, needs, notice_kind,
                           read, source_archive_name, tarball_name, zip_name)


def map_packages(map_path):
    """{package: version} of the files a program's link map shows, read
    here on its own: by dpkg for this system's files, and for the C
    library a static build unpacked, from the packages of the record it
    was unpacked from."""
    folder = os.path.dirname(os.path.abspath(map_path))
    root = libc_root(folder)
    packages, machine = {}, []
    unpacked = {}
    if root and os.path.exists(os.path.join(root, ".unpacked")):
        for line in read(os.path.join(root, ".unpacked")).decode().splitlines():
            package, _, package_version, deb, _ = line.split()
            listing = subprocess.run(["dpkg-deb", "-c", os.path.join(os.path.dirname(root), deb)],
                                     capture_output=True, text=True, check=True).stdout
            for entry in re.findall(r"\s\.(/\S+)$", listing, re.M):
                unpacked[entry] = (package, package_version)
    for path in linked_paths(map_path):
        inside = path[len(root):] if root and path.startswith(root + os.sep) else None
        if inside in unpacked:
            packages[unpacked[inside][0]] = unpacked[inside][1]
        else:
            machine.append(path)
    for package in set(dpkg_owners(machine).values()):
        packages[package.split(":")[0]] = dpkg_field(package, "Version")
    return packages


def artefact_bytes(dist, name, member):
    """The bytes of `member` of the artefact `name` in `dist` (the whole
    file where `member` is None)."""
    path = os.path.join(dist, name)
    if member is None:
        return read(path)
    if name.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return archive.read(member)
    if name.endswith(".deb"):
        return deb_files(path).get("." + member, (None, None))[1]
    with tarfile.open(path) as tar:
        return tar.extractfile(member).read()


def validated(bills):
    """{bill: problems} as CycloneDX's own library finds them
    (tests/bom/validate.js, with the modules release.bom-validator
    installs), or a line that says why it could not run."""
    modules = os.environ.get("CALCOLATRICE_BOM_MODULES", "")
    if not os.path.isdir(os.path.join(modules, "@cyclonedx", "cyclonedx-library")):
        return "CycloneDX's library is not installed in %r (release.bom-validator installs it)" % \
            modules
    done = subprocess.run(["node", os.path.join(ROOT, "tests", "bom", "validate.js")] + bills,
                          capture_output=True, text=True, env=dict(os.environ, NODE_PATH=modules))
    if done.returncode != 0:
        return "validate.js: exit status %d: %s" % (done.returncode, done.stderr.strip())
    return {r["bill"]: r["problems"] for r in map(json.loads, done.stdout.splitlines())}


def check_bills(tally, dist, version, billed, programs):
    """The bill of materials of each download: valid as CycloneDX's library
    checks it, the same bytes inside the zips and tarballs as beside them,
    every hash that of the file it names, and its packages those of the
    program's link map (or of the .deb's Depends), each with its version
    and licence."""
    bills = [os.path.join(dist, name + ".cdx.json") for name in billed]
    found = validated(bills)
    if isinstance(found, str):
        tally.problems("the bills of materials checked by CycloneDX's library", [found])
        return
    # The build folder of each program's package, by the package's name.
    folders = {}
    for program in programs:
        notices = [os.path.join(os.path.dirname(program), n) for n in ("NOTICES", "NOTICES.txt")]
        notices = [n for n in notices if os.path.exists(n)]
        if notices:
            kind = notice_kind(read(notices[0]))
            folders["calcolatrice-%s-%s.%s" % (version, kind, "zip" if kind.startswith("win")
                                                else "tar.gz")] = os.path.dirname(program)
    for name in billed:
        path = os.path.join(dist, name + ".cdx.json")
        problems = list(found.get(path, ["validate.js said nothing of it"]))
        bom = json.loads(read(path))
        described = bom["metadata"]["component"]
        if (described["name"], described["version"]) != ("calcolatrice", version):
            problems.append("describes %s %s" % (described["name"], described["version"]))
        if described.get("licenses") != [{"license": {"id": "MIT"}}]:
            problems.append("the program's licence is not MIT alone")
        location = described["evidence"]["occurrences"][0]["location"]
        member = None if location == name else location
        data = artefact_bytes(dist, name, member)
        hashes = [h["content"] for h in described.get("hashes", []) if h["alg"] == "SHA-256"]
        if data is None or hashes != [hashlib.sha256(data).hexdigest()]:
            problems.append("the SHA-256 it gives is not that of %s" % location)
        if name.endswith((".zip", ".tar.gz")) and member:
            top = member.split("/")[0]
            if artefact_bytes(dist, name, top + "/" + BILL) != read(path):
                problems.append("the bill inside, %s/%s, is not the one beside it" % (top, BILL))
        components = {c["name"]: c for c in bom.get("components", [])}
        for component in components.values():
            for reference in component.get("externalReferences", []):
                for h in reference.get("hashes", []):
                    source = os.path.join(dist, reference["url"])
                    if not os.path.exists(source) or h["content"] != hashlib.sha256(
                            read(source)).hexdigest():
                        problems.append("%s's %s is not in the release with the SHA-256 given" % (
                            component["name"], reference["url"]))
        if name.endswith(".deb"):
            depends = [d.strip().split()[0] for d in deb_field(os.path.join(dist, name),
                                                               "Depends").split(",")]
            problems += ["Depends names %s, which the bill lacks" % d for d in depends
                         if d not in components]
            problems += ["the bill names %s, which Depends does not" % c for c in components
                         if c not in depends]
        elif member is None:
            if components:
                problems.append("the source archive's bill names %s" % sorted(components))
        elif name not in folders:
            problems.append("no build of it was given, to read its link map")
        else:
            linked = map_packages(os.path.join(folders[name], "calcolatrice.map"))
            problems += ["the link map shows %s, which the bill lacks" % p
                         for p in sorted(set(linked) - set(components))]
            problems += ["the bill names %s, which is not linked in" % c
                         for c in sorted(set(components) - set(linked))]
            problems += ["%s is %s in the bill, %s in the link map" % (
                c, components[c].get("version"), linked[c]) for c in sorted(
                    set(linked) & set(components)) if components[c].get("version") != linked[c]]
            if bom.get("compositions") != [{"aggregate": "complete", "assemblies": [
                    described["bom-ref"]], "dependencies": [described["bom-ref"]]}]:
                problems.append("it does not say its list of components is complete")
        for component in components.values():
            licences = component.get("licenses", [])
            if len(licences) != 1 or "expression" not in licences[0]:
                problems.append("%s has no licence expression" % component["name"])
        tally.problems("bill of materials: %s (%d components)" % (name, len(components)),
                       problems)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    dist, programs = sys.argv[1], sys.argv[2:]
    needs(dist, "SHA256SUMS", "release.packages")
    billed = ([zip_name(kind) for kind in MACHINE] + [tarball_name(cpu) for cpu in LINUX] +
              [deb_name(), source_archive_name()])
    tally = Tally()
    check_bills(tally, dist, VERSION, billed, programs)
    return tally.close()


if __name__ == "__main__":
    sys.exit(main())
