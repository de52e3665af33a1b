#!/usr/bin/env python3
"""Checks the manifests of Windows' package managers (scripts/manifests.py,
make manifests) of a copy of the release.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 manifests_test.py DIST WORK

DIST is the release (release.packages); the manifests are written for a
copy of its installers and zips in WORK. winget's four manifests are in
winget-pkgs' layout, under the identifier RELEASING.md gives, each valid
YAML of ManifestVersion 1.10.0 or later naming the project's version;
every URL is the release's address and a file of the release, every hash
that file's, each product code that of its MSI and the upgrade code the
one they share. Scoop's names the zips with their hashes, the folder each
holds and the exe in it, and its autoupdate gives this release's URLs for
this version. A RELEASE_URL that is missing, not https or without the
version, and a project without an address, are each refused in one line,
with nothing written.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

import yaml

from harness import ROOT, Tally, facts
from package_files import MACHINE, VERSION, msi_name, needs, read, zip_name

RELEASE_URL = "https://downloads.example.org/calcolatrice/%s/" % VERSION
PROJECT_URL = "https://calcolatrice.example.org/"
ARCH = {"win32": ("x86", "32bit"), "win64": ("x64", "64bit")}


def manifests(work, *args):
    """Runs the script on the copy; its exit status and standard error."""
    done = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "manifests.py"), work,
                           os.environ["CALCOLATRICE_FACTS"]] + list(args),
                          capture_output=True, text=True)
    return done.returncode, done.stderr


def identifier():
    """The winget identifier RELEASING.md writes down for all time."""
    with open(os.path.join(ROOT, "RELEASING.md"), encoding="utf-8") as f:
        found = re.search(r"PackageIdentifier[^`]*`([A-Za-z0-9]+\.[A-Za-z0-9]+)`", f.read())
    return found.group(1) if found else None


def msi_property(path, name):
    rows = subprocess.run(["msiinfo", "export", path, "Property"], capture_output=True,
                          check=True).stdout.decode().splitlines()[3:]
    return dict(row.split("\t", 1) for row in rows).get(name)


def sha256(path):
    return hashlib.sha256(read(path)).hexdigest()


def address():
    """The project's address the manifests name: the record's, or else the
    one given."""
    return facts()["homepage"] or PROJECT_URL


def check_winget(tally, work):
    ident = identifier()
    if not ident:
        tally.problems("winget: the identifier", ["RELEASING.md names no PackageIdentifier"])
        return
    publisher, package = ident.split(".")
    folder = os.path.join(work, "winget", "manifests", ident[0].lower(), publisher, package,
                          VERSION)
    names = {"version": ident + ".yaml", "installer": ident + ".installer.yaml",
             "defaultLocale": ident + ".locale.en-US.yaml", "locale": ident + ".locale.it-IT.yaml"}
    if not os.path.isdir(folder) or sorted(os.listdir(folder)) != sorted(names.values()):
        tally.problems("winget: the manifests in winget-pkgs' layout", [
            "%s holds %s, want %s" % (folder, sorted(os.listdir(folder)) if os.path.isdir(
                folder) else "nothing", sorted(names.values()))])
        return
    record = facts()
    parsed = {}
    for kind, name in names.items():
        problems = []
        try:
            data = yaml.safe_load(read(os.path.join(folder, name)))
        except yaml.YAMLError as error:
            tally.problems("winget: " + name, ["not YAML: %s" % error])
            continue
        parsed[kind] = data
        want = {"PackageIdentifier": ident, "PackageVersion": VERSION, "ManifestType": kind}
        problems += ["%s is %r, want %r" % (k, data.get(k), v) for k, v in sorted(want.items())
                     if data.get(k) != v]
        manifest_version = tuple(int(p) for p in str(data.get("ManifestVersion", "0")).split("."))
        if manifest_version < (1, 10, 0):
            problems.append("ManifestVersion %s, want 1.10.0 or later" % data.get("ManifestVersion"))
        if kind in ("defaultLocale", "locale"):
            language = "en" if kind == "defaultLocale" else "it"
            wanted = {"Publisher": record["vendor_" + language], "License": "MIT",
                      "ShortDescription": record["summary_" + language],
                      "PublisherUrl": address(), "PackageUrl": address()}
            problems += ["%s is %r, want %r" % (k, data.get(k), v)
                         for k, v in sorted(wanted.items()) if data.get(k) != v]
        tally.problems("winget: " + name, problems)
    installer = parsed.get("installer")
    if not installer:
        return
    problems = []
    for k, v in (("InstallerType", "msi"), ("Scope", "machine"), ("Commands", ["calcolatrice"])):
        if installer.get(k) != v:
            problems.append("%s is %r, want %r" % (k, installer.get(k), v))
    if not installer.get("UpgradeBehavior"):
        problems.append("no UpgradeBehavior")
    by_arch = {i.get("Architecture"): i for i in installer.get("Installers", [])}
    if sorted(by_arch) != ["x64", "x86"]:
        problems.append("its installers are for %s, want x86 and x64" % sorted(by_arch))
    codes = set()
    for kind in MACHINE:
        entry, path = by_arch.get(ARCH[kind][0], {}), os.path.join(work, msi_name(kind))
        codes.add(msi_property(path, "UpgradeCode"))
        for k, v in (("InstallerUrl", RELEASE_URL + msi_name(kind)),
                     ("InstallerSha256", sha256(path).upper()),
                     ("ProductCode", msi_property(path, "ProductCode"))):
            if entry.get(k) != v:
                problems.append("%s's %s is %r, want %r" % (kind, k, entry.get(k), v))
    entries = installer.get("AppsAndFeaturesEntries") or [{}]
    if len(codes) != 1 or [e.get("UpgradeCode") for e in entries] != list(codes):
        problems.append("its upgrade codes are %s, the MSIs' %s" % (
            [e.get("UpgradeCode") for e in entries], sorted(codes)))
    tally.problems("winget: the installers are the release's MSIs", problems)


def check_scoop(tally, work):
    path = os.path.join(work, "scoop", "calcolatrice.json")
    if not os.path.exists(path):
        tally.problems("scoop: calcolatrice.json", ["not written"])
        return
    data = json.loads(read(path))
    record = facts()
    problems = ["%s is %r, want %r" % (k, data.get(k), v) for k, v in (
        ("version", VERSION), ("license", "MIT"), ("homepage", address()),
        ("description", record["summary_en"]), ("bin", "calcolatrice.exe")) if data.get(k) != v]
    for kind in MACHINE:
        bits = ARCH[kind][1]
        entry = data.get("architecture", {}).get(bits, {})
        zip_path = os.path.join(work, zip_name(kind))
        for k, v in (("url", RELEASE_URL + zip_name(kind)), ("hash", sha256(zip_path))):
            if entry.get(k) != v:
                problems.append("%s's %s is %r, want %r" % (bits, k, entry.get(k), v))
        with zipfile.ZipFile(zip_path) as archive:
            held = archive.namelist()
        if "%s/%s" % (entry.get("extract_dir"), data.get("bin")) not in held:
            problems.append("%s: %s holds no %s/%s" % (bits, zip_name(kind),
                                                       entry.get("extract_dir"), data.get("bin")))
        later = data.get("autoupdate", {}).get("architecture", {}).get(bits, {})
        for k in ("url", "extract_dir"):
            if str(later.get(k, "")).replace("$version", VERSION) != entry.get(k):
                problems.append("%s's autoupdate %s %r is not this version's %r" % (
                    bits, k, later.get(k), entry.get(k)))
    if not data.get("checkver"):
        problems.append("no checkver")
    tally.problems("scoop: calcolatrice.json names the release's zips", problems)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    dist, work = sys.argv[1], os.path.abspath(sys.argv[2])
    needs(dist, "SHA256SUMS", "release.packages")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for kind in MACHINE:
        for name in (msi_name(kind), zip_name(kind)):
            shutil.copy(needs(dist, name, "release.packages"), work)
    tally = Tally()
    # Refused, each in one line, with nothing written.
    record = facts()
    refusals = [("no RELEASE_URL", ["", PROJECT_URL]),
                ("a RELEASE_URL that is not https", [RELEASE_URL.replace("https:", "http:"),
                                                     PROJECT_URL]),
                ("a RELEASE_URL without the version", [RELEASE_URL.replace(VERSION, "latest"),
                                                       PROJECT_URL])]
    if not record["homepage"]:
        refusals.append(("no address of the project", [RELEASE_URL]))
    for how, args in refusals:
        status, said = manifests(work, *args)
        written = [n for n in ("winget", "scoop") if os.path.exists(os.path.join(work, n))]
        tally.problems("refused: " + how, (["exit status 0"] if status == 0 else []) + (
            [] if len(said.splitlines()) == 1 else ["it says %r, want one line" % said]) + (
            ["it wrote %s" % written] if written else []))
    status, said = manifests(work, RELEASE_URL, PROJECT_URL)
    if not tally.check("written for %s" % RELEASE_URL, status == 0, said):
        return tally.close()
    check_winget(tally, work)
    check_scoop(tally, work)
    return tally.close()


if __name__ == "__main__":
    sys.exit(main())
