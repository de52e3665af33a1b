#!/usr/bin/env python3
"""bom.py FACTS ARTEFACT [FOLDER]: writes the CycloneDX bill of materials
of one download of the release, as ARTEFACT.cdx.json beside it, in JSON,
by CycloneDX 1.6, with the project's version and vendor from the record
of its facts FACTS (a build's facts.json). The bill of a zip or a tarball of a program is the one the
archive carries too, beside the program, as calcolatrice.cdx.json
(archives-in-order.py puts it there).

- A zip or a tarball of a program, made in the build FOLDER: the program,
  with the SHA-256 of the file as the archive holds it, and every Debian
  package the program holds parts of, as the build's notices read them off
  its link map (FOLDER/components.json, which notices.py writes with the
  notices): its exact version, a package URL with its architecture, this
  system's Debian release and the source package whose code is inside it
  (the `upstream` qualifier, which Syft and Grype read), its licence as an
  SPDX expression (licences.py, as notices.py read it), the files taken
  from it, and that it is built in. The list is complete, as the link map
  names every file, and the bill says so; the glibc source published
  beside the release is the C library's source distribution. A package
  of the record's C library has the SHA-256 of its package file, as the
  record gives it; of any other, the bill says the file is not known.
- A Windows Installer package, made in the build FOLDER from its zip: the
  program as the package installs it, and the same Debian packages as
  the zip's.
- The .deb, made in FOLDER: its program, and each package its Depends
  names, as needed at run time, with the version range Depends gives,
  under an operating-system component for the Debian release it is built
  for, as Trivy links a system's packages.
- The project's source archive (no FOLDER): the sources, under the
  project's licence, holding nothing linked.

The source package whose code a binary one holds is its Built-Using
source where it has one (the cross and MinGW toolchains repackage
gcc-12's code), else its own source. Each such source is a component of
its own too, named pkg:deb/debian/SOURCE@VERSION?arch=source as Debian's
security data and OSV name it, and each binary package carries Trivy's
properties for it (aquasecurity:trivy:SrcName, SrcVersion, SrcRelease).
Debian is the supplier of every Debian package, and the tools of each
bill name this script with the project's version.

Nothing in a bill is random or the time of day: its serial number is
derived from the artefact's name and what the bill says, and its time is
SOURCE_DATE_EPOCH, so the same sources give the same bill.
"""

import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.parse
import uuid
import zipfile

from licences import PROJECT, licence_of

# Who supplies every Debian package in a bill.
DEBIAN = {"name": "Debian", "url": ["https://www.debian.org/"]}
# What a bill says of a package whose file it cannot name.
FILE_NOT_KNOWN = ("not known: installed on the build machine, which keeps no copy of the "
                  "package file")
# The CycloneDX version the bills are written in.
CYCLONEDX_VERSION = "1.6"

# The name the bills give this script as their tool: the one it has had
# since the first release's bills, where it lay in scripts/. It is kept as
# it is, so that the same release has the same bills wherever the script
# now lies in the sources; a release's version tells which script it is.
TOOL = "scripts/bom.py"


def project(facts):
    """The project's version and vendor, from the record of its facts."""
    with open(facts) as f:
        record = json.load(f)
    return record["version"], record["vendor_en"]


def os_release():
    """This system's Debian release, as its os-release names it:
    ("debian", "12")."""
    with open("/etc/os-release") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return fields["ID"].strip('"'), fields["VERSION_ID"].strip('"')


def distro():
    """This system's Debian release, as package URLs name it: debian-12."""
    return "%s-%s" % os_release()


def purl(name, version, arch, source, source_version):
    """The package URL of a Debian package, its qualifiers in order and
    its version percent-encoded, as the package-URL rules say."""
    quote = lambda text: urllib.parse.quote(text, safe="")
    upstream = source if source_version in (None, version) else "%s@%s" % (source, source_version)
    qualifiers = {"arch": arch, "distro": distro()}
    if source and (source != name or upstream != source):
        qualifiers["upstream"] = upstream
    text = "pkg:deb/debian/%s" % quote(name)
    if version:
        text += "@" + quote(version)
    return text + "?" + "&".join("%s=%s" % (k, quote(v)) for k, v in sorted(qualifiers.items()))


def code_sources(built_using, source, source_version):
    """[(source, version)] of the code a binary package holds: the sources
    its Built-Using field names, where it names any, else its own."""
    named = re.findall(r"([a-z0-9][a-z0-9+.-]+) \(= ([^)\s]+)\)", built_using or "")
    return named or [(source, source_version)]


def trivy_source(source, version):
    """Trivy's properties of a package's source: its name, and its version
    split as Trivy splits a Debian one (epoch, upstream version,
    revision)."""
    properties = [{"name": "aquasecurity:trivy:SrcName", "value": source}]
    if version:
        epoch, _, rest = version.rpartition(":")
        upstream, _, revision = rest.rpartition("-") if "-" in rest else (rest, "", "")
        properties.append({"name": "aquasecurity:trivy:SrcVersion", "value": upstream})
        if revision:
            properties.append({"name": "aquasecurity:trivy:SrcRelease", "value": revision})
        if epoch:
            properties.append({"name": "aquasecurity:trivy:SrcEpoch", "value": epoch})
    return properties


def source_components(binaries):
    """The source packages of the binary ones, each a component of its
    own, as Debian's security data and OSV name them, in order."""
    sources = {}
    for component in binaries:
        for source, version, licence in component.pop("_sources"):
            ref = purl(source, version, "source", None, None)
            entry = sources.setdefault(ref, {
                "type": "library", "bom-ref": ref, "supplier": DEBIAN, "name": source,
                "licenses": [{"expression": licence}], "purl": ref, "_of": []})
            if version:
                entry["version"] = version
            entry["_of"].append(component["name"])
    found = []
    for ref in sorted(sources):
        entry = sources[ref]
        entry["properties"] = [{"name": "calcolatrice:source-of",
                                "value": ", ".join(sorted(entry.pop("_of")))}]
        found.append(entry)
    return found


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def program_component(version, vendor, data, location, purl_text=None):
    """The described component: the program, by the bytes it ships as."""
    component = {
        "type": "application",
        "bom-ref": "calcolatrice",
        "supplier": {"name": vendor},
        "name": "calcolatrice",
        "version": version,
        "hashes": [{"alg": "SHA-256", "content": sha256(data)}],
        "licenses": [{"license": {"id": PROJECT}}],
    }
    if purl_text:
        component["purl"] = purl_text
    component["evidence"] = {"occurrences": [{"location": location}]}
    return component


def linked_components(folder):
    """The packages the build's notices name, as components built in."""
    with open(os.path.join(folder, "components.json")) as f:
        parts = json.load(f)
    if parts["unowned"]:
        raise SystemExit("bom.py: %s holds files of no Debian package: %s" % (
            folder, ", ".join(parts["unowned"])))
    components = []
    for part in parts["components"]:
        sources = code_sources(part.get("built_using"), part["source"], part["source_version"])
        ref = purl(part["name"], part["version"], part["arch"], *sources[0])
        component = {
            "type": "library",
            "bom-ref": ref,
            "supplier": DEBIAN,
            "name": part["name"],
            "version": part["version"],
            # As notices.py took it from licences.py, which covers every
            # package it lets a build link.
            "licenses": [{"expression": part["licence"]}],
            "purl": ref,
            "_sources": [(source, version, licence_of(source) or part["licence"])
                         for source, version in sources],
        }
        package_file = part.get("package_file")
        if package_file:
            # The package file the record names, which the build unpacked.
            component["hashes"] = [{"alg": "SHA-256", "content": package_file["sha256"]}]
        published = part.get("source_distribution")
        if published:
            component["externalReferences"] = [{
                "type": "source-distribution",
                "url": published["file"],
                "comment": "published with the release, beside this bill",
                "hashes": [{"alg": "SHA-256", "content": published["sha256"]}],
            }]
        component["properties"] = [
            {"name": "calcolatrice:linkage", "value": "static: built into the program"},
            {"name": "calcolatrice:package-file",
             "value": package_file["file"] if package_file else FILE_NOT_KNOWN},
        ] + trivy_source(*sources[0])
        component["evidence"] = {"occurrences": [{"location": p} for p in part["files"]]}
        components.append(component)
    return components


def depended_components(deb, arch):
    """The packages the .deb's Depends names, as components needed at run
    time, each with the version range Depends gives."""
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True,
                             text=True, check=True).stdout.strip()
    components = []
    for entry in [e.strip() for e in depends.split(",") if e.strip()]:
        found = re.fullmatch(r"([a-z0-9][a-z0-9+.-]+)(?:\s*\((<<|<=|=|>=|>>)\s*([^)\s]+)\))?",
                             entry)
        if not found:
            raise SystemExit("bom.py: %s: a Depends entry bom.py cannot read: %r" % (deb, entry))
        name, relation, version = found.groups()
        # Of this architecture: with i386's libc6 beside amd64's (Wine's),
        # the bare name would name both.
        source = (subprocess.run(["dpkg-query", "-W", "-f", "${source:Package}\n",
                                  "%s:%s" % (name, arch)], capture_output=True,
                                 text=True).stdout.split() or [name])[0]
        licence = licence_of(source)
        if licence is None:
            raise SystemExit("bom.py: %s, from %s, is needed at run time, and licences.py names "
                             "no licence for it" % (name, source))
        ref = purl(name, None, arch, source, None)
        component = {
            "type": "library",
            "bom-ref": ref,
            "supplier": DEBIAN,
            "name": name,
            "licenses": [{"expression": licence}],
            "purl": ref,
            "properties": [
                {"name": "calcolatrice:linkage", "value": "dynamic: needed at run time"},
                {"name": "calcolatrice:depends", "value": entry},
                {"name": "calcolatrice:version-range",
                 "value": "%s %s" % (relation, version) if relation else "any"},
            ] + trivy_source(source, None),
            # Its source, of no one version: the range admits several.
            "_sources": [(source, None, licence)],
        }
        components.append(component)
    return components


def operating_system():
    """The Debian release a .deb is built for: the build machine's."""
    name, version = os_release()
    return {
        "type": "operating-system",
        "bom-ref": "os:%s-%s" % (name, version),
        "supplier": DEBIAN,
        "name": name,
        "version": version,
        "description": "The Debian release the package is built for, whose packages it "
                       "depends on; it installs on the next release too.",
    }


def bill(project, name, described, binaries, complete, system=None):
    """The bill of `name`, whose serial number and time are derived: the
    described component, the binary packages it holds or needs and their
    sources, and with `system`, that operating-system component, whose
    packages the binary ones are. `project` is the project's version and
    vendor."""
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    version, vendor = project
    sources = source_components(binaries)
    components = ([system] if system else []) + binaries + sources
    dependencies = [{"ref": described["bom-ref"],
                     "dependsOn": [c["bom-ref"] for c in binaries]}]
    if system:
        dependencies.append({"ref": system["bom-ref"],
                             "dependsOn": [c["bom-ref"] for c in binaries]})
    bom = {
        "$schema": "http://cyclonedx.org/schema/bom-%s.schema.json" % CYCLONEDX_VERSION,
        "bomFormat": "CycloneDX",
        "specVersion": CYCLONEDX_VERSION,
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "tools": {"components": [{
                "type": "application", "supplier": {"name": vendor}, "group": "calcolatrice",
                "name": TOOL, "version": version,
                "description": "The script of the project's sources that writes the bills of "
                               "materials of its releases"}]},
            "component": described,
            "properties": [{"name": "calcolatrice:artefact", "value": name}],
        },
        "components": components,
        "dependencies": dependencies,
    }
    if complete:
        # The link map names every file the program holds a part of.
        bom["compositions"] = [{"aggregate": "complete", "assemblies": [described["bom-ref"]],
                                "dependencies": [described["bom-ref"]]}]
    body = json.dumps(bom, sort_keys=True).encode()
    bom["serialNumber"] = "urn:uuid:%s" % uuid.uuid5(uuid.NAMESPACE_URL, "calcolatrice:%s:%s" % (
        name, sha256(body)))
    return (json.dumps(bom, indent=2) + "\n").encode()


def msi_program(path):
    """The bytes of calcolatrice.exe in a Windows Installer package, as
    msitools' msiextract takes it out."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["msiextract", "-C", folder, path], check=True, capture_output=True)
        found = [os.path.join(where, "calcolatrice.exe") for where, _, names in os.walk(folder)
                 if "calcolatrice.exe" in names]
        if len(found) != 1:
            raise SystemExit("bom.py: %s holds %d calcolatrice.exe, want one" % (path, len(found)))
        with open(found[0], "rb") as f:
            return f.read()


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    facts, path = sys.argv[1:3]
    folder = sys.argv[3] if len(sys.argv) == 4 else None
    name = os.path.basename(path)
    version, vendor = facts = project(facts)
    if name.endswith(".deb"):
        arch = subprocess.run(["dpkg-deb", "-f", path, "Architecture"], capture_output=True,
                              text=True, check=True).stdout.strip()
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True,
                             check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
            program = archive.extractfile("./usr/bin/calcolatrice").read()
        described = program_component(version, vendor, program, "/usr/bin/calcolatrice",
                                      purl("calcolatrice", version, arch, None, None))
        data = bill(facts, name, described, depended_components(path, arch), False,
                    operating_system())
    elif folder is None:
        with open(path, "rb") as f:
            described = program_component(version, vendor, f.read(), name)
        data = bill(facts, name, described, [], False)
    elif name.endswith(".msi"):
        # The Windows Installer package of the build's zip: the program as
        # it installs it, with the zip's components.
        described = program_component(version, vendor, msi_program(path), "calcolatrice.exe")
        data = bill(facts, name, described, linked_components(folder), True)
    elif name.endswith(".zip"):
        top = name[:-len(".zip")]
        with zipfile.ZipFile(path) as archive:
            program = archive.read(top + "/calcolatrice.exe")
        described = program_component(version, vendor, program, top + "/calcolatrice.exe")
        data = bill(facts, name, described, linked_components(folder), True)
    elif name.endswith(".tar.gz"):
        top = name[:-len(".tar.gz")]
        with tarfile.open(path) as archive:
            program = archive.extractfile(top + "/calcolatrice").read()
        described = program_component(version, vendor, program, top + "/calcolatrice")
        data = bill(facts, name, described, linked_components(folder), True)
    else:
        sys.exit("bom.py: %s is no artefact of the release" % path)
    with open(path + ".cdx.json", "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
