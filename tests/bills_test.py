#!/usr/bin/env python3
r"""Checks the bills of materials of the release's downloads.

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
archive's are none. Each Debian package, by dpkg's own reading of its
Source and Built-Using fields (and for the C library the static programs
hold, of the package files of its record, libc.lock), is supplied by
Debian and names the source package whose code is inside it, which is a
component of its own (pkg:deb/debian/SOURCE@VERSION?arch=source); a
package of the record has the SHA-256 the record gives its file, any
other says its file is not known; the bill's tools name scripts/bom.py (the name bom.py has always had there)
at the project's version; the .deb's bill alone has an operating-system
component, this system's Debian release, whose packages are those the
.deb depends on. A bill spoilt in each of four ways (SPOILS) is refused.
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import urllib.parse
import zipfile

from harness import ROOT, driver
from package_files import (BILL, LINUX, MACHINE, VERSION, deb_field, deb_files, deb_name,
                           dpkg_field, dpkg_owners, libc_root, linked_paths, msi_files, msi_name,
                           needs, notice_kind, os_release, read, source_archive_name,
                           tarball_name, zip_name)


def sources_of(built_using, source, source_version):
    """[(source, version)] of the code in a binary package, by its fields:
    the Built-Using sources where it names any, else its own source."""
    named = re.findall(r"([a-z0-9][a-z0-9+.-]+) \(= ([^)\s]+)\)", built_using)
    return named or [(source, source_version)]


def map_packages(map_path):
    """{package: (version, [(source, version)], SHA-256 of its package
    file or None)} of the files a program's link map shows, read here on
    its own: by dpkg for this system's files, whose package files are not
    kept, and for the C library a static build unpacked, from the package
    files of the record it was unpacked from, with the SHA-256 the record
    (libc.lock) gives each."""
    folder = os.path.dirname(os.path.abspath(map_path))
    root = libc_root(folder)
    packages, machine = {}, []
    unpacked = {}
    if root and os.path.exists(os.path.join(root, ".unpacked")):
        cache = os.path.dirname(root)
        lock = {tuple(line.split()[:3]): line.split()[4] for line in
                read(os.path.join(cache, "libc.lock")).decode().splitlines()
                if line.strip() and not line.startswith("#")}
        for line in read(os.path.join(root, ".unpacked")).decode().splitlines():
            package, arch, package_version, deb, _ = line.split()
            deb = os.path.join(cache, deb)
            listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                                     check=True).stdout
            source = deb_field(deb, "Source") or package
            found = re.fullmatch(r"(\S+)(?: \((\S+)\))?", source)
            sources = sources_of(deb_field(deb, "Built-Using"), found.group(1),
                                 found.group(2) or package_version)
            origin = (package_version, sources, lock.get((package, arch, package_version)))
            for entry in re.findall(r"\s\.(/\S+)$", listing, re.M):
                unpacked[entry] = (package, origin)
    for path in linked_paths(map_path):
        inside = path[len(root):] if root and path.startswith(root + os.sep) else None
        if inside in unpacked:
            packages[unpacked[inside][0]] = unpacked[inside][1]
        else:
            machine.append(path)
    for package in set(dpkg_owners(machine).values()):
        sources = sources_of(dpkg_field(package, "Built-Using"),
                             dpkg_field(package, "source:Package"),
                             dpkg_field(package, "source:Version"))
        packages[package.split(":")[0]] = (dpkg_field(package, "Version"), sources, None)
    return packages


def qualifiers(purl):
    """The qualifiers of a package URL, decoded."""
    return dict(urllib.parse.parse_qsl(purl.partition("?")[2]))


def source_purl(source, version):
    """The package URL of a Debian source package, as Debian's security
    data and OSV name it, with the distro qualifier."""
    quote = lambda text: urllib.parse.quote(text, safe="")
    text = "pkg:deb/debian/" + quote(source) + ("@" + quote(version) if version else "")
    return text + "?arch=source&distro=" + quote("%s-%s" % os_release())


def debian_problems(bom, origins, deb):
    """What is wrong with how a bill names its Debian packages, against
    `origins`, read here: {package: ([(source, version)], the SHA-256 of
    its package file, or None where the file is not kept)}. Each package
    is supplied by Debian, names the first of its sources in its package
    URL's upstream qualifier and Trivy's SrcName, and each source is a
    component of its own; but for the .deb's, which name a range of
    versions, its hash is its package file's, or the bill says the file is
    not known; the tools name this project's bom.py; and the
    .deb's bill, alone, has an operating-system component, this system's
    Debian release, whose dependencies are its packages."""
    problems = []
    every = bom.get("components", [])
    binaries = {c["name"]: c for c in every if c["type"] == "library"
                and "arch=source" not in c.get("purl", "")}
    sources = {c["purl"]: c for c in every if "arch=source" in c.get("purl", "")}
    wanted = set()
    for name, (code, sha) in sorted(origins.items()):
        component = binaries.get(name)
        if component is None:
            continue
        if component.get("supplier", {}).get("name") != "Debian":
            problems.append("%s is not supplied by Debian" % name)
        first, first_version = code[0]
        want = first if first_version in (None, component.get("version")) else "%s@%s" % (
            first, first_version)
        upstream = qualifiers(component["purl"]).get("upstream", name)
        if upstream != want:
            problems.append("%s's package URL names the source %s, want %s" % (
                name, upstream, want))
        properties = {p["name"]: p["value"] for p in component.get("properties", [])}
        if properties.get("aquasecurity:trivy:SrcName") != first:
            problems.append("%s's SrcName is %s, want %s" % (
                name, properties.get("aquasecurity:trivy:SrcName"), first))
        for source, version in code:
            wanted.add(source_purl(source, version))
            if source_purl(source, version) not in sources:
                problems.append("no component %s, the source of %s" % (
                    source_purl(source, version), name))
        hashes = [h["content"] for h in component.get("hashes", []) if h["alg"] == "SHA-256"]
        if sha and hashes != [sha]:
            problems.append("%s's SHA-256 %s is not that of its package file in libc.lock, %s" % (
                name, hashes, sha))
        elif not sha and not deb and (hashes or not properties.get("calcolatrice:package-file", "").startswith(
                "not known")):
            problems.append("%s's package file is not kept, and the bill does not say so" % name)
    problems += ["the source %s is that of no package in the bill" % ref
                 for ref in sorted(set(sources) - wanted)]
    problems += ["the source %s is not supplied by Debian" % ref for ref, c in
                 sorted(sources.items()) if c.get("supplier", {}).get("name") != "Debian"]
    tools = bom.get("metadata", {}).get("tools", {}).get("components", [])
    if [(t.get("name"), t.get("version")) for t in tools] != [("scripts/bom.py", VERSION)]:
        problems.append("its tools are %s, want scripts/bom.py %s" % (tools, VERSION))
    systems = [c for c in every if c["type"] == "operating-system"]
    if deb:
        system, version = os_release()
        if [(c["name"], c.get("version")) for c in systems] != [(system, version)]:
            problems.append("its operating systems are %s, want %s %s" % (
                [(c["name"], c.get("version")) for c in systems], system, version))
        else:
            linked = [d.get("dependsOn", []) for d in bom.get("dependencies", [])
                      if d["ref"] == systems[0]["bom-ref"]]
            if linked != [[c["bom-ref"] for c in binaries.values()]]:
                problems.append("the operating system's dependencies are %s, want its packages"
                                % linked)
    elif systems:
        problems.append("it names an operating system, which the artefact is not for")
    return problems


def without_source(bom):
    bom["components"] = [c for c in bom["components"]
                         if not c.get("purl", "").startswith("pkg:deb/debian/glibc@")]


def without_supplier(bom):
    next(c for c in bom["components"] if c["name"] == "libc6-dev").pop("supplier")


def with_wrong_hash(bom):
    next(c for c in bom["components"] if c["name"] == "libc6-dev")["hashes"] = [
        {"alg": "SHA-256", "content": "0" * 64}]


def with_wrong_source(bom):
    component = next(c for c in bom["components"] if c["name"] == "libc6-dev")
    component["purl"] = component["purl"].replace("upstream=glibc", "upstream=glibc-other")


# How a bill is spoilt to see the check refuse it.
SPOILS = [("with no component for glibc's source", without_source),
          ("with libc6-dev filed under another source", with_wrong_source),
          ("with no supplier of libc6-dev", without_supplier),
          ("with another SHA-256 for libc6-dev's package file", with_wrong_hash)]


def artefact_bytes(dist, name, member):
    """The bytes of `member` of the artefact `name` in `dist` (the whole
    file where `member` is None)."""
    path = os.path.join(dist, name)
    if member is None:
        return read(path)
    if name.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return archive.read(member)
    if name.endswith(".msi"):
        return msi_files(path).get(member)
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
            for suffix in ("zip", "msi") if kind.startswith("win") else ("tar.gz",):
                folders["calcolatrice-%s-%s.%s" % (version, kind, suffix)] = os.path.dirname(
                    program)
    spoilt = []  # bills of a tarball, to spoil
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
        every = bom.get("components", [])
        components = {c["name"]: c for c in every if c["type"] == "library"
                      and "arch=source" not in c["purl"]}
        for component in components.values():
            for reference in component.get("externalReferences", []):
                for h in reference.get("hashes", []):
                    source = os.path.join(dist, reference["url"])
                    if not os.path.exists(source) or h["content"] != hashlib.sha256(
                            read(source)).hexdigest():
                        problems.append("%s's %s is not in the release with the SHA-256 given" % (
                            component["name"], reference["url"]))
        origins = {}  # each package's sources and package file, read here
        if name.endswith(".deb"):
            deb = os.path.join(dist, name)
            depends = [d.strip().split()[0] for d in deb_field(deb, "Depends").split(",")]
            problems += ["Depends names %s, which the bill lacks" % d for d in depends
                         if d not in components]
            problems += ["the bill names %s, which Depends does not" % c for c in components
                         if c not in depends]
            arch = deb_field(deb, "Architecture")
            origins = {d: ([(dpkg_field("%s:%s" % (d, arch), "source:Package"), None)], None)
                       for d in depends}
        elif member is None:
            if every:
                problems.append("the source archive's bill names %s" % sorted(
                    c["name"] for c in every))
        elif name not in folders:
            problems.append("no build of it was given, to read its link map")
        else:
            linked = map_packages(os.path.join(folders[name], "calcolatrice.map"))
            problems += ["the link map shows %s, which the bill lacks" % p
                         for p in sorted(set(linked) - set(components))]
            problems += ["the bill names %s, which is not linked in" % c
                         for c in sorted(set(components) - set(linked))]
            problems += ["%s is %s in the bill, %s in the link map" % (
                c, components[c].get("version"), linked[c][0]) for c in sorted(
                    set(linked) & set(components)) if components[c].get("version") != linked[c][0]]
            if bom.get("compositions") != [{"aggregate": "complete", "assemblies": [
                    described["bom-ref"]], "dependencies": [described["bom-ref"]]}]:
                problems.append("it does not say its list of components is complete")
            origins = {package: linked[package][1:] for package in linked}
        problems += debian_problems(bom, origins, name.endswith(".deb"))
        if name.endswith(".tar.gz") and member:
            spoilt.append((name, bom, origins))
        for component in (c for c in every if c["type"] == "library"):
            licences = component.get("licenses", [])
            if len(licences) != 1 or "expression" not in licences[0]:
                problems.append("%s has no licence expression" % component["name"])
        tally.problems("bill of materials: %s (%d components)" % (name, len(every)),
                       problems)
    # The check itself, on bills spoilt one way each: it must find each.
    for name, bom, origins in spoilt[:1]:
        for how, spoil in SPOILS:
            copy = json.loads(json.dumps(bom))
            spoil(copy)
            tally.problems("bill of materials: %s %s is refused" % (name, how), [] if
                           debian_problems(copy, origins, False) else ["no problem was found"])


def check_release_bills(tally, dist, *programs):
    needs(dist, "SHA256SUMS", "release.packages")
    billed = ([zip_name(kind) for kind in MACHINE] + [msi_name(kind) for kind in MACHINE] +
              [tarball_name(cpu) for cpu in LINUX] + [deb_name(), source_archive_name()])
    check_bills(tally, dist, VERSION, billed, programs)


def main():
    return driver(__doc__, {(): (check_release_bills, None)})

if __name__ == "__main__":
    sys.exit(main())
