#!/usr/bin/env python3
"""manifests.py DIST FACTS RELEASE_URL [PROJECT_URL]: writes, from the
release in DIST as it is now (signed or not), the manifests that Windows'
package managers take it by:

- DIST/winget/, in the layout of winget-pkgs
  (manifests/<letter>/<Publisher>/<Package>/<version>/): the version, the
  installer and the default locale (en-US) manifests, and the Italian
  locale's, of ManifestVersion 1.10.0; the two installers are the MSIs,
  x86 and x64, each with its URL, SHA-256 and product code, and the
  upgrade code all the packages share;
- DIST/scoop/calcolatrice.json, the manifest of a Scoop bucket: the zips,
  32bit and 64bit, with their hashes and folders, the exe as the command,
  and how Scoop finds and takes a later version (checkver, autoupdate).

FACTS is the release project's record of the facts (facts.json): the
name, version, vendors, summaries and descriptions. RELEASE_URL is the
https address of the folder the release's files are published in, with
the version in it (Scoop's autoupdate puts $version there); PROJECT_URL the
project's address, where the record has none. Where either is missing or
wrong, one line says so and nothing is written. The manifests name the
files of DIST, so they are not in SHA256SUMS; written again, they replace
those written before.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import urllib.parse

# The package's identifier in winget, for all time (RELEASING.md).
PUBLISHER, PACKAGE = "CalcolatriceDevelopers", "Calcolatrice"
IDENTIFIER = PUBLISHER + "." + PACKAGE
MANIFEST_VERSION = "1.10.0"
SCHEMA = "https://aka.ms/winget-manifest.%s.%s.schema.json"
# Each Windows build: winget's and Scoop's name for its architecture.
KINDS = [("win32", "x86", "32bit"), ("win64", "x64", "64bit")]


def fail(message):
    sys.exit("make manifests: " + message)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def msi_property(path, name):
    rows = subprocess.run(["msiinfo", "export", path, "Property"], capture_output=True,
                          check=True).stdout.decode("utf-8").splitlines()[3:]
    values = dict(row.split("\t", 1) for row in rows)
    if name not in values:
        fail("%s has no %s" % (path, name))
    return values[name]


def yaml(kind, fields):
    """A winget manifest: its schema line, then each field, every string
    written as a double-quoted scalar (JSON's form, which YAML reads)."""
    lines = ["# yaml-language-server: $schema=" + SCHEMA % (kind, MANIFEST_VERSION), ""]

    def emit(value, indent):
        pad = "  " * indent
        for key, item in value.items():
            if isinstance(item, dict):
                lines.append("%s%s:" % (pad, key))
                emit(item, indent + 1)
            elif isinstance(item, list) and item and isinstance(item[0], dict):
                lines.append("%s%s:" % (pad, key))
                for entry in item:
                    first = True
                    for k, v in entry.items():
                        lead = pad + ("- " if first else "  ")
                        lines.append("%s%s: %s" % (lead, k, scalar(v)))
                        first = False
            else:
                lines.append("%s%s: %s" % (pad, key, scalar(item)))

    emit(fields, 0)
    return "\n".join(lines) + "\n"


def scalar(value):
    if isinstance(value, list):
        return "[" + ", ".join(scalar(v) for v in value) + "]"
    return json.dumps(value, ensure_ascii=False)


def paragraph(text):
    return " ".join(text.split())


def main():
    if len(sys.argv) not in (4, 5):
        fail("usage: manifests.py DIST FACTS RELEASE_URL [PROJECT_URL]")
    dist, facts, url = sys.argv[1:4]
    project_url = sys.argv[4] if len(sys.argv) == 5 else ""
    with open(facts, encoding="utf-8") as f:
        record = json.load(f)
    version = record["version"]
    if not url:
        fail("RELEASE_URL=https://.../ names no folder the release is published in")
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != "https" or not parts.netloc:
        fail("RELEASE_URL=%s is not an https address" % url)
    if version not in parts.path:
        fail("RELEASE_URL=%s does not name version %s, which Scoop's autoupdate replaces there"
             % (url, version))
    url = url if url.endswith("/") else url + "/"
    homepage = record["homepage"] or project_url
    if not homepage:
        fail("the project has no address (project()'s HOMEPAGE_URL): give it as "
             "PROJECT_URL=https://...")
    if not homepage.startswith("https://"):
        fail("PROJECT_URL=%s is not an https address" % homepage)
    files = {}
    for kind, _, _ in KINDS:
        for suffix in ("msi", "zip"):
            name = "calcolatrice-%s-%s.%s" % (version, kind, suffix)
            path = os.path.join(dist, name)
            if not os.path.exists(path):
                fail("%s holds no %s: make package makes it" % (dist, name))
            files[kind, suffix] = (name, path)

    # winget, one folder of four manifests.
    installers = []
    upgrade_codes = set()
    for kind, arch, _ in KINDS:
        name, path = files[kind, "msi"]
        upgrade_codes.add(msi_property(path, "UpgradeCode"))
        installers.append({"Architecture": arch, "InstallerUrl": url + name,
                           "InstallerSha256": sha256(path).upper(),
                           "ProductCode": msi_property(path, "ProductCode")})
    if len(upgrade_codes) != 1:
        fail("the two MSIs have the upgrade codes %s, not one" % sorted(upgrade_codes))
    common = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}
    manifests = {
        IDENTIFIER + ".yaml": yaml("version", dict(
            common, DefaultLocale="en-US", ManifestType="version",
            ManifestVersion=MANIFEST_VERSION)),
        IDENTIFIER + ".installer.yaml": yaml("installer", dict(
            common, InstallerType="msi", Scope="machine", UpgradeBehavior="install",
            Commands=["calcolatrice"],
            AppsAndFeaturesEntries=[{"DisplayName": record["name"],
                                     "Publisher": record["vendor_en"],
                                     "UpgradeCode": upgrade_codes.pop()}],
            Installers=installers, ManifestType="installer", ManifestVersion=MANIFEST_VERSION)),
        IDENTIFIER + ".locale.en-US.yaml": yaml("defaultLocale", dict(
            common, PackageLocale="en-US", Publisher=record["vendor_en"],
            PublisherUrl=homepage, PackageName=record["name"], PackageUrl=homepage,
            License="MIT", ShortDescription=record["summary_en"],
            Description=paragraph(record["description"]), Moniker="calcolatrice",
            Tags=["calculator", "console", "italian"], ManifestType="defaultLocale",
            ManifestVersion=MANIFEST_VERSION)),
        IDENTIFIER + ".locale.it-IT.yaml": yaml("locale", dict(
            common, PackageLocale="it-IT", Publisher=record["vendor_it"],
            PublisherUrl=homepage, PackageName=record["name"], PackageUrl=homepage,
            License="MIT", ShortDescription=record["summary_it"],
            Description=paragraph(record["description_it"]),
            Tags=["calcolatrice", "console", "italiano"], ManifestType="locale",
            ManifestVersion=MANIFEST_VERSION)),
    }

    # Scoop: the zips, and how a later version's are found.
    pattern = url.replace(version, "$version")
    index = url[:url.index(version)]
    architecture, autoupdate = {}, {}
    for kind, _, bits in KINDS:
        name, path = files[kind, "zip"]
        top = name[:-len(".zip")]
        architecture[bits] = {"url": url + name, "hash": sha256(path), "extract_dir": top}
        autoupdate[bits] = {"url": pattern + "calcolatrice-$version-%s.zip" % kind,
                            "extract_dir": "calcolatrice-$version-" + kind}
    scoop = {
        "version": version, "description": record["summary_en"], "homepage": homepage,
        "license": "MIT", "architecture": architecture, "bin": "calcolatrice.exe",
        "checkver": {"url": index, "regex": r"calcolatrice-([\d.]+)-win64\.zip"},
        "autoupdate": {"architecture": autoupdate, "hash": {"url": "$baseurl/SHA256SUMS"}},
    }

    winget = os.path.join(dist, "winget")
    folder = os.path.join(winget, "manifests", IDENTIFIER[0].lower(), PUBLISHER, PACKAGE, version)
    for old in (winget, os.path.join(dist, "scoop")):
        shutil.rmtree(old, ignore_errors=True)
    os.makedirs(folder)
    for name, text in manifests.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    os.makedirs(os.path.join(dist, "scoop"))
    with open(os.path.join(dist, "scoop", "calcolatrice.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(scoop, indent=4, ensure_ascii=False) + "\n")
    print("make manifests: %s and %s" % (folder, os.path.join(dist, "scoop", "calcolatrice.json")))


if __name__ == "__main__":
    main()
