#!/usr/bin/env python3
"""manifests.py DIST FACTS RELEASE_URL [PROJECT_URL]: writes, from the
release in DIST as it is now (signed or not), the manifests that Windows'
package managers take it by:

- DIST/winget/, in the layout of winget-pkgs
  (manifests/<letter>/<Publisher>/<Package>/<version>/): the version, the
  installer and the default locale (en-US) manifests, and the Italian
  locale's, of ManifestVersion 1.10.0. The installers: the MSIs, x86 and
  x64, per machine, each with its URL, SHA-256 and product code, the
  upgrade code all the packages share, the folder it installs in and the
  switch that picks another (winget install --location); and after
  them the zips, x86 and x64, the exe in each on the user's PATH as
  calcolatrice (winget's portable installs, which winget takes for
  winget install --scope user; the MSIs otherwise). The locales name the
  licence, the copyright and the release's notes (the CHANGELOG's top
  entry), and the pages of the project that its address gives;
- DIST/scoop/calcolatrice.json, the manifest of a Scoop bucket: the zips,
  32bit and 64bit, with their hashes and folders, the exe as the command,
  and how Scoop finds and takes a later version (checkver, autoupdate).

FACTS is the release project's record of the facts (facts.json): the
name, version, vendors, summaries, descriptions and copyright.
RELEASE_URL is the https address of the folder the release's files are
published in, in one of two layouts, which Scoop's update check follows:

- GitHub's releases, https://github.com/OWNER/REPO/releases/download/TAG/,
  TAG the version, vVERSION or VERSION (v1.0 or 1.0; any other tag is
  refused, as Scoop's update check could not follow it): checkver asks
  GitHub for the newest release;
- a folder per version, https://HOST/PATH/VERSION/, with the file LATEST
  beside the versions' folders (https://HOST/PATH/LATEST), one line that
  names the newest version: checkver reads it, so that 1.10 comes after
  1.9 whatever a listing's order. make manifests writes it, DIST/LATEST,
  to be published there with each release.

PROJECT_URL is the project's address, where the record has none. Where
either is missing or wrong, one line says so and nothing is written. The
manifests name the files of DIST, so they are not in SHA256SUMS; written
again, they replace those written before.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.parse

CHANGELOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CHANGELOG")

MANIFEST_VERSION = "1.10.0"
SCHEMA = "https://aka.ms/winget-manifest.%s.%s.schema.json"
# winget's and Scoop's names of a processor's architecture.
ARCHITECTURES = {"i686": ("x86", "32bit"), "x86_64": ("x64", "64bit"),
                 "aarch64": ("arm64", "arm64")}


def kinds(record):
    """Each Windows build of the release, as the record of the facts has
    them, in order: the name its downloads are known by, and winget's and
    Scoop's name for its processor's architecture."""
    found = []
    for build in record["builds"]:
        if build["system"] == "Windows":
            if build["processor"] not in ARCHITECTURES:
                fail("the %s build is for %s, which winget and Scoop have no name for here"
                     % (build["name"], build["processor"]))
            found.append((build["kind"],) + ARCHITECTURES[build["processor"]])
    if not found:
        fail("the record of the facts names no Windows build")
    return found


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
    """A winget manifest: its schema line, then each field in YAML's block
    style, every string written as a double-quoted scalar (JSON's form,
    which YAML reads)."""
    lines = ["# yaml-language-server: $schema=" + SCHEMA % (kind, MANIFEST_VERSION), ""]

    def emit(value, pad, first_pad=None):
        """The mapping `value`, each key at `pad`, the first at
        `first_pad` (a list item's "- ")."""
        for at, (key, item) in enumerate(value.items()):
            lead = first_pad if at == 0 and first_pad is not None else pad
            if isinstance(item, dict):
                lines.append("%s%s:" % (lead, key))
                emit(item, pad + "  ")
            elif isinstance(item, list) and item and isinstance(item[0], dict):
                lines.append("%s%s:" % (lead, key))
                for entry in item:
                    emit(entry, pad + "  ", pad + "- ")
            else:
                lines.append("%s%s: %s" % (lead, key, scalar(item)))

    emit(fields, "")
    return "\n".join(lines) + "\n"


def scalar(value):
    if isinstance(value, list):
        return "[" + ", ".join(scalar(v) for v in value) + "]"
    return json.dumps(value, ensure_ascii=False)


def paragraph(text):
    return " ".join(text.split())


def release_notes():
    """The CHANGELOG's top entry: its lines between the heading and the
    trailer, their common indent taken off."""
    with open(CHANGELOG, encoding="utf-8") as f:
        text = f.read()
    entry = text.split("\n -- ", 1)[0].split("\n", 1)[1]
    lines = entry.strip("\n").splitlines()
    indent = min(len(line) - len(line.lstrip()) for line in lines if line.strip())
    return "\n".join(line[indent:] for line in lines)


def layout(url, version):
    """(where the release is published, as Scoop's checkver asks it, the
    folder URL with $version for the version), or a refusal."""
    parts = urllib.parse.urlsplit(url)
    github = re.match(r"^/([^/]+)/([^/]+)/releases/download/([^/]+)/$", parts.path)
    if parts.netloc == "github.com" and github:
        tag = github.group(3)
        # Scoop's github checkver takes the version from the newest
        # release's tag, /releases/tag/(?:v|V)?([\d.]+), and autoupdate
        # puts it back in the tag's place: only vX.Y or X.Y of this
        # release's version goes both ways.
        if tag not in ("v" + version, version):
            fail("RELEASE_URL=%s: the release's tag %s is not v%s or %s, which Scoop's update "
                 "check can follow" % (url, tag, version, version))
        repository = "https://github.com/%s/%s" % github.groups()[:2]
        return ({"github": repository}, "%s/releases/download/%s/" % (
            repository, tag.replace(version, "$version")), repository, tag)
    segments = parts.path.rstrip("/").split("/")
    if segments[-1] != version:
        fail("RELEASE_URL=%s is in no layout Scoop's update check can follow: publish the "
             "release at https://HOST/PATH/%s/ (with HOST/PATH/LATEST) or on GitHub's releases "
             "(https://github.com/OWNER/REPO/releases/download/v%s/)" % (url, version, version))
    base = url[:len(url) - len(version) - 1]
    return ({"url": base + "LATEST", "regex": r"^([\d.]+)"}, base + "$version/", None, None)


def main():
    if len(sys.argv) not in (4, 5):
        fail("usage: manifests.py DIST FACTS RELEASE_URL [PROJECT_URL]")
    dist, facts, url = sys.argv[1:4]
    project_url = sys.argv[4] if len(sys.argv) == 5 else ""
    with open(facts, encoding="utf-8") as f:
        record = json.load(f)
    version = record["version"]
    KINDS = kinds(record)
    # The package's identifier in winget, for all time (the top
    # CMakeLists.txt), PUBLISHER.PACKAGE.
    identifier = record["winget_id"]
    owner, package = identifier.split(".", 1)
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

    checkver, pattern, repository, tag = layout(url, version)
    # Pages of the project that its address gives: a GitHub repository's
    # licence, issues and release; for any other address none is made up.
    pages = {}
    if repository is None and re.match(r"^https://github\.com/[^/]+/[^/]+/?$", homepage):
        repository = homepage.rstrip("/")
    if repository is not None:
        pages = {"LicenseUrl": repository + "/blob/HEAD/LICENSE",
                 "PublisherSupportUrl": repository + "/issues"}
        if tag is not None:
            pages["ReleaseNotesUrl"] = repository + "/releases/tag/" + tag

    # winget, one folder of four manifests.
    installers = []
    upgrade_codes = set()
    folders = {"x86": r"%ProgramFiles(x86)%\calcolatrice", "x64": r"%ProgramFiles%\calcolatrice"}
    for kind, arch, _ in KINDS:
        name, path = files[kind, "msi"]
        upgrade_codes.add(msi_property(path, "UpgradeCode"))
        installers.append({"Architecture": arch, "InstallerType": "msi", "Scope": "machine",
                           "InstallerUrl": url + name, "InstallerSha256": sha256(path).upper(),
                           "ProductCode": msi_property(path, "ProductCode"),
                           "InstallerSwitches": {"InstallLocation":
                                                 'INSTALLDIR="<INSTALLPATH>"'},
                           "InstallationMetadata": {"DefaultInstallLocation": folders[arch]}})
    if len(upgrade_codes) != 1:
        fail("the two MSIs have the upgrade codes %s, not one" % sorted(upgrade_codes))
    upgrade_code = upgrade_codes.pop()
    # The zips after the MSIs, and of no Scope: winget installs a portable
    # one per user or per machine as it is asked, whatever a manifest
    # says (and winget validate warns of a Scope there). winget prefers
    # an installer of its preferred scope, user unless its settings say
    # otherwise, and of the machine's architecture; a zip of Scope user
    # would win over the MSIs. With none, an MSI and the zip of its
    # architecture tie, and the first listed is taken: the MSI, but for
    # winget install --scope user, which leaves the zips alone.
    for kind, arch, _ in KINDS:
        name, path = files[kind, "zip"]
        installers.append({"Architecture": arch, "InstallerType": "zip",
                           "NestedInstallerType": "portable",
                           "NestedInstallerFiles": [{
                               "RelativeFilePath": name[:-len(".zip")] + "\\calcolatrice.exe",
                               "PortableCommandAlias": "calcolatrice"}],
                           "InstallerUrl": url + name,
                           "InstallerSha256": sha256(path).upper()})
    for installer in installers:
        if installer["InstallerType"] == "msi":
            installer["AppsAndFeaturesEntries"] = [{
                "DisplayName": record["name"], "Publisher": record["vendor_en"],
                "UpgradeCode": upgrade_code}]
    common = {"PackageIdentifier": identifier, "PackageVersion": version}
    notes = release_notes()

    def locale(kind, language, publisher, summary, description, tags, moniker=None):
        fields = dict(common, PackageLocale=language, Publisher=publisher,
                      PublisherUrl=homepage)
        if "PublisherSupportUrl" in pages:
            fields["PublisherSupportUrl"] = pages["PublisherSupportUrl"]
        fields.update(PackageName=record["name"], PackageUrl=homepage, License="MIT")
        if "LicenseUrl" in pages:
            fields["LicenseUrl"] = pages["LicenseUrl"]
        fields.update(Copyright=record["copyright"], ShortDescription=summary,
                      Description=paragraph(description))
        if moniker:
            fields["Moniker"] = moniker
        fields.update(Tags=tags, ReleaseNotes=notes)
        if "ReleaseNotesUrl" in pages:
            fields["ReleaseNotesUrl"] = pages["ReleaseNotesUrl"]
        fields.update(ManifestType=kind, ManifestVersion=MANIFEST_VERSION)
        return yaml(kind, fields)

    manifests = {
        identifier + ".yaml": yaml("version", dict(
            common, DefaultLocale="en-US", ManifestType="version",
            ManifestVersion=MANIFEST_VERSION)),
        identifier + ".installer.yaml": yaml("installer", dict(
            common, UpgradeBehavior="install", Commands=["calcolatrice"],
            Installers=installers, ManifestType="installer", ManifestVersion=MANIFEST_VERSION)),
        identifier + ".locale.en-US.yaml": locale(
            "defaultLocale", "en-US", record["vendor_en"], record["summary_en"],
            record["description"], ["calculator", "console", "italian"], "calcolatrice"),
        identifier + ".locale.it-IT.yaml": locale(
            "locale", "it-IT", record["vendor_it"], record["summary_it"],
            record["description_it"], ["calcolatrice", "console", "italiano"]),
    }

    # Scoop: the zips, and how a later version's are found.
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
        "checkver": checkver,
        "autoupdate": {"architecture": autoupdate, "hash": {"url": "$baseurl/SHA256SUMS"}},
    }

    winget = os.path.join(dist, "winget")
    folder = os.path.join(winget, "manifests", identifier[0].lower(), owner, package, version)
    for old in (winget, os.path.join(dist, "scoop")):
        shutil.rmtree(old, ignore_errors=True)
    os.makedirs(folder)
    for name, text in manifests.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    os.makedirs(os.path.join(dist, "scoop"))
    with open(os.path.join(dist, "scoop", "calcolatrice.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps(scoop, indent=4, ensure_ascii=False) + "\n")
    latest = os.path.join(dist, "LATEST")
    if "url" in checkver:
        with open(latest, "w") as f:
            f.write(version + "\n")
    elif os.path.exists(latest):
        os.remove(latest)
    print("make manifests: %s and %s%s" % (
        folder, os.path.join(dist, "scoop", "calcolatrice.json"),
        ", and %s, to be published at %s" % (latest, checkver["url"]) if "url" in checkver
        else ""))


if __name__ == "__main__":
    main()
