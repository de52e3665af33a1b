#!/usr/bin/env python3
"""Checks the manifests of Windows' package managers (release/packaging/manifests.py,
make manifests) of a copy of the release.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 manifests_test.py DIST WORK

DIST is the release (release.packages); the manifests are written for a
copy of its installers and zips in WORK. winget's four manifests are in
winget-pkgs' layout, under the identifier the record holds, each valid
YAML of ManifestVersion 1.10.0 or later naming the project's version;
every URL is the release's address and a file of the release, every hash
that file's, each product code that of its MSI and the upgrade code the
one they share; each MSI takes winget's install folder (INSTALLDIR) and
names its default one, and each zip is a portable install of its exe as
calcolatrice, of no Scope. winget's choice among them, by a model of its
rules, is the x64 MSI on an x64 machine, the zip for --scope user, the
x86 ones for --architecture x86 or on an x86 machine. The locales give the copyright and the
CHANGELOG's top entry, and the pages the project's address gives: none
for an address of its own, the licence, issues and release for a GitHub
one. Scoop's names the zips with their hashes, the folder each holds and
the exe in it, and its autoupdate gives this release's URLs for this
version. Its update check, by Scoop's rules (checkver's regex, its first
match, on the page it names; autoupdate's URLs and the hash in
$baseurl/SHA256SUMS), finds release 1.10 on a server on 127.0.0.1 that
holds 1.0, 1.1, 1.9 and 1.10 in the layout RELEASING.md names. A
RELEASE_URL that is missing, not https, without the version or in another
layout, and a project without an address, are each refused in one line,
with nothing written; so is each GitHub release's tag but vVERSION and
VERSION, which Scoop's update check follows (a table of tags).
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.request
import zipfile

import yaml

from harness import ROOT, WebServer, driver, facts
from package_files import MACHINE, VERSION, msi_name, needs, read, zip_name

RELEASE_URL = "https://downloads.example.org/calcolatrice/%s/" % VERSION
PROJECT_URL = "https://calcolatrice.example.org/"
# The same release on GitHub's releases, and the project's repository.
GITHUB = "https://github.com/calcolatrice/calcolatrice"
GITHUB_RELEASE_URL = GITHUB + "/releases/download/v%s/" % VERSION
# Where each MSI installs unless told otherwise.
DEFAULT_FOLDER = {"x86": r"%ProgramFiles(x86)%\calcolatrice", "x64": r"%ProgramFiles%\calcolatrice"}
ARCH = {"win32": ("x86", "32bit"), "win64": ("x64", "64bit")}


def manifests(work, *args):
    """Runs the script on the copy; its exit status and standard error."""
    done = subprocess.run([sys.executable, os.path.join(ROOT, "release", "packaging", "manifests.py"), work,
                           os.environ["CALCOLATRICE_FACTS"]] + list(args),
                          capture_output=True, text=True)
    return done.returncode, done.stderr


def identifier():
    """The winget identifier, for all time, as the record of the facts
    holds it."""
    return facts()["winget_id"]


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
    for k, v in (("Commands", ["calcolatrice"]), ("UpgradeBehavior", "install")):
        if installer.get(k) != v:
            problems.append("%s is %r, want %r" % (k, installer.get(k), v))
    by_kind = {(i.get("Architecture"), i.get("InstallerType")): i
               for i in installer.get("Installers", [])}
    want_kinds = sorted((ARCH[k][0], t) for k in MACHINE for t in ("msi", "zip"))
    if sorted(by_kind) != want_kinds or len(installer.get("Installers", [])) != 4:
        problems.append("its installers are %s, want %s" % (sorted(by_kind), want_kinds))
    codes = set()
    for kind in MACHINE:
        arch = ARCH[kind][0]
        entry, path = by_kind.get((arch, "msi"), {}), os.path.join(work, msi_name(kind))
        codes.add(msi_property(path, "UpgradeCode"))
        for k, v in (("Scope", "machine"), ("InstallerUrl", RELEASE_URL + msi_name(kind)),
                     ("InstallerSha256", sha256(path).upper()),
                     ("ProductCode", msi_property(path, "ProductCode")),
                     ("InstallerSwitches", {"InstallLocation": 'INSTALLDIR="<INSTALLPATH>"'}),
                     ("InstallationMetadata", {"DefaultInstallLocation": DEFAULT_FOLDER[arch]})):
            if entry.get(k) != v:
                problems.append("%s's MSI: %s is %r, want %r" % (kind, k, entry.get(k), v))
        entries = entry.get("AppsAndFeaturesEntries") or [{}]
        if [e.get("UpgradeCode") for e in entries] != [msi_property(path, "UpgradeCode")]:
            problems.append("%s's MSI: its upgrade codes are %s" % (
                kind, [e.get("UpgradeCode") for e in entries]))
        entry, path = by_kind.get((arch, "zip"), {}), os.path.join(work, zip_name(kind))
        exe = zip_name(kind)[:-len(".zip")] + "\\calcolatrice.exe"
        for k, v in (("Scope", None), ("NestedInstallerType", "portable"),
                     ("NestedInstallerFiles", [{"RelativeFilePath": exe,
                                                "PortableCommandAlias": "calcolatrice"}]),
                     ("InstallerUrl", RELEASE_URL + zip_name(kind)),
                     ("InstallerSha256", sha256(path).upper())):
            if entry.get(k) != v:
                problems.append("%s's zip: %s is %r, want %r" % (kind, k, entry.get(k), v))
        with zipfile.ZipFile(path) as archive:
            if exe.replace("\\", "/") not in archive.namelist():
                problems.append("%s holds no %s" % (zip_name(kind), exe))
    if len(codes) != 1:
        problems.append("the MSIs' upgrade codes are %s, not one" % sorted(codes))
    tally.problems("winget: the installers are the release's MSIs, per machine, and its zips, "
                   "portable", problems)
    check_choice(tally, installer.get("Installers", []))


# winget's choice of an installer (its ManifestComparator), as a model
# of its rules, run on the installer manifest written. An installer is
# first filtered: it must be of an architecture the machine runs
# (x64: x64, neutral, x86; x86: x86, neutral), or the one --architecture
# names; and of the scope --scope names, unless it is portable, whose
# scope winget picks itself and takes from no manifest
# (DoesInstallerTypeIgnoreScopeFromManifest). Those left are ranked by
# comparators in order, scope then architecture (an installer type is
# preferred only where the user's settings say so, and by default they
# say nothing): between two installers the first strong preference
# decides, else the first weak one, else they tie and the one listed
# first stays.
APPLICABLE = {"x64": ["x64", "neutral", "x86"], "x86": ["x86", "neutral"]}


def winget_scope(first, second, preference):
    """ScopeComparator::IsFirstBetter: an installer of the preferred scope
    over one of the other scope is strong, over one of no scope weak."""
    if first.get("Scope") == preference and second.get("Scope") != preference:
        return "weak" if second.get("Scope") is None else "strong"
    return None


def winget_architecture(allowed):
    """MachineArchitectureComparator::IsFirstBetter: the architecture
    earlier in the allowed list is better, strongly where it is the
    first (the machine's own)."""
    def better(first, second):
        rank = {arch: len(allowed) - at for at, arch in enumerate(allowed)}
        if rank.get(first["Architecture"], -1) > rank.get(second["Architecture"], -1):
            return "strong" if first["Architecture"] == allowed[0] else "weak"
        return None
    return better


def winget_choice(installers, machine="x64", scope=None, architecture=None, preference="user"):
    """The installer winget takes: (architecture, installer type), or None."""
    allowed = [architecture] if architecture else APPLICABLE[machine]
    comparators = [lambda a, b: winget_scope(a, b, preference), winget_architecture(allowed)]

    def applicable(installer):
        portable = "portable" in (installer.get("InstallerType"),
                                  installer.get("NestedInstallerType"))
        return installer.get("Architecture") in allowed and (
            scope is None or installer.get("Scope") == scope or portable)

    def first_better(first, second):
        weak = None
        for compare in comparators:
            forward, reverse = compare(first, second), compare(second, first)
            if "strong" in (forward, reverse):
                return forward == "strong"
            if weak is None and (forward or reverse):
                weak = forward == "weak"
        return bool(weak)

    best = None
    for installer in installers:
        if applicable(installer) and (best is None or first_better(installer, best)):
            best = installer
    return (best["Architecture"], best["InstallerType"]) if best else None


# (what is typed, on what machine, the settings' scope preference, the
# installer winget takes)
WINGET_CHOICES = [
    # No --scope: the user preference ranks neither an MSI (machine) nor a
    # zip (no scope) over the other; the x64 ones win strongly over the
    # x86 ones on an x64 machine; of the two x64 ones the MSI is listed
    # first.
    ("winget install", "x64", "user", ("x64", "msi")),
    # A preference of machine scope: the MSI wins weakly over a zip of no
    # scope.
    ("winget install", "x64", "machine", ("x64", "msi")),
    # --scope user: the MSIs (machine) are filtered out, the portable zips
    # stay whatever their manifest says.
    ("winget install --scope user", "x64", "user", ("x64", "zip")),
    # --scope machine: the MSIs stay, and so do the portable zips, which
    # tie with them; the MSI is listed first.
    ("winget install --scope machine", "x64", "user", ("x64", "msi")),
    # --architecture x86: only x86 installers are left.
    ("winget install --architecture x86", "x64", "user", ("x86", "msi")),
    ("winget install --scope user --architecture x86", "x64", "user", ("x86", "zip")),
    # An x86 machine runs no x64 installer.
    ("winget install", "x86", "user", ("x86", "msi")),
    ("winget install --scope user", "x86", "user", ("x86", "zip")),
]


def check_choice(tally, installers):
    """winget's choice, by the model above, in each case of the table."""
    for typed, machine, preference, want in WINGET_CHOICES:
        words = typed.split()
        option = {words[at]: words[at + 1] for at in range(2, len(words), 2)}
        got = winget_choice(installers, machine, option.get("--scope"),
                            option.get("--architecture"), preference)
        tally.check("winget's choice: %s, on an %s machine, preferring scope %s: the %s %s" % (
            typed, machine, preference, *want), got == want, "it takes %s" % (got,))


def top_entry():
    """The lines of the CHANGELOG's top entry, as it stands."""
    with open(os.path.join(ROOT, "CHANGELOG"), encoding="utf-8") as f:
        entry = f.read().split("\n -- ", 1)[0].split("\n", 1)[1]
    return [line.strip() for line in entry.splitlines() if line.strip()]


def locale_problems(data, pages):
    """What is wrong with a locale manifest's copyright, notes and pages,
    `pages` the URLs the project's address gives."""
    problems = []
    if data.get("Copyright") != facts()["copyright"]:
        problems.append("Copyright is %r, want the record's %r" % (data.get("Copyright"),
                                                                   facts()["copyright"]))
    notes = [line.strip() for line in str(data.get("ReleaseNotes", "")).splitlines()]
    if notes != top_entry():
        problems.append("ReleaseNotes is not the CHANGELOG's top entry: %r" % notes[:3])
    for key in ("LicenseUrl", "PublisherSupportUrl", "ReleaseNotesUrl"):
        if data.get(key) != pages.get(key):
            problems.append("%s is %r, want %r" % (key, data.get(key), pages.get(key)))
    return problems


def check_locales(tally, work, pages, how):
    folder = os.path.join(work, "winget", "manifests", "c", *identifier().split("."), VERSION)
    for name in sorted(os.listdir(folder)):
        if ".locale." in name:
            data = yaml.safe_load(read(os.path.join(folder, name)))
            tally.problems("winget: %s, %s: the copyright, the notes and the pages" % (name, how),
                           locale_problems(data, pages))


def fetch(url, server):
    """What a URL of the release's host gives, served by `server`."""
    local = url.replace("https://downloads.example.org/", server.address)
    with urllib.request.urlopen(local, timeout=60) as answer:
        return answer.read()


def check_update(tally, work):
    """Scoop's update check against releases 1.0, 1.1, 1.9 and 1.10 on a
    server of the layout make manifests names: a folder per version, and
    LATEST beside them."""
    data = json.loads(read(os.path.join(work, "scoop", "calcolatrice.json")))
    site = os.path.join(work, "site")
    base = os.path.join(site, "calcolatrice")
    versions = ["1.0", "1.1", "1.9", "1.10"]
    for number in versions:
        os.makedirs(os.path.join(base, number))
        sums = []
        for kind in MACHINE:
            name = "calcolatrice-%s-%s.zip" % (number, kind)
            with open(os.path.join(base, number, name), "wb") as f:
                f.write(read(os.path.join(work, zip_name(kind))) + number.encode())
            sums.append("%s  %s\n" % (sha256(os.path.join(base, number, name)), name))
        with open(os.path.join(base, number, "SHA256SUMS"), "w") as f:
            f.writelines(sums)
    # LATEST, as the newest release's make manifests writes it.
    with open(os.path.join(base, "LATEST"), "w") as f:
        f.write(read(os.path.join(work, "LATEST")).decode().replace(VERSION, versions[-1]))
    problems = []
    checkver = data.get("checkver", {})
    with WebServer(site) as server:
        try:
            page = fetch(checkver.get("url", ""), server).decode()
            found = re.findall(checkver.get("regex", "$^"), page)
            found = found[-1 if checkver.get("reverse") else 0] if found else None
        except (OSError, ValueError) as error:
            page, found = "", None
            problems.append("checkver's url %r: %s" % (checkver.get("url"), error))
        if found != versions[-1]:
            problems.append("checkver finds %r, want %s" % (found, versions[-1]))
        for bits, later in sorted(data.get("autoupdate", {}).get("architecture", {}).items()):
            url = later.get("url", "").replace("$version", str(found))
            baseurl = url.rsplit("/", 1)[0]
            try:
                zip_data = fetch(url, server)
                sums = fetch(data["autoupdate"]["hash"]["url"].replace("$baseurl", baseurl),
                             server).decode()
            except (OSError, KeyError, ValueError) as error:
                problems.append("%s: %s: %s" % (bits, url, error))
                continue
            listed = re.search(r"^([0-9a-f]{64})\s+\*?%s$" % re.escape(url.rsplit("/", 1)[1]),
                               sums, re.M)
            if not listed or listed.group(1) != hashlib.sha256(zip_data).hexdigest():
                problems.append("%s: the hash of %s is not in its SHA256SUMS" % (bits, url))
        problems += ["404: " + path for path in server.missing()]
    tally.problems("scoop: the update check finds 1.10 after 1.0, 1.1 and 1.9, and takes its "
                   "zips", problems)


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
    if data.get("checkver", {}).get("url") != RELEASE_URL.replace(VERSION + "/", "LATEST"):
        problems.append("checkver is %r, want LATEST beside the versions' folders" % (
            data.get("checkver"),))
    tally.problems("scoop: calcolatrice.json names the release's zips", problems)


def check_manifests(tally, dist, work):
    work = os.path.abspath(work)
    needs(dist, "SHA256SUMS", "release.packages")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for kind in MACHINE:
        for name in (msi_name(kind), zip_name(kind)):
            shutil.copy(needs(dist, name, "release.packages"), work)
    # Refused, each in one line, with nothing written.
    record = facts()
    refusals = [("no RELEASE_URL", ["", PROJECT_URL]),
                ("a RELEASE_URL that is not https", [RELEASE_URL.replace("https:", "http:"),
                                                     PROJECT_URL]),
                ("a RELEASE_URL without the version", [RELEASE_URL.replace(VERSION, "latest"),
                                                       PROJECT_URL]),
                ("a RELEASE_URL of another layout",
                 [RELEASE_URL.replace(VERSION, "calcolatrice-" + VERSION), PROJECT_URL])]
    if not record["homepage"]:
        refusals.append(("no address of the project", [RELEASE_URL]))
    for how, args in refusals:
        status, said = manifests(work, *args)
        written = [n for n in ("winget", "scoop", "LATEST")
                   if os.path.exists(os.path.join(work, n))]
        tally.problems("refused: " + how, (["exit status 0"] if status == 0 else []) + (
            [] if len(said.splitlines()) == 1 else ["it says %r, want one line" % said]) + (
            ["it wrote %s" % written] if written else []))
    status, said = manifests(work, RELEASE_URL, PROJECT_URL)
    if not tally.check("written for %s" % RELEASE_URL, status == 0, said):
        return
    check_winget(tally, work)
    check_locales(tally, work, {}, "an address of its own")
    check_scoop(tally, work)
    check_update(tally, work)
    # On GitHub's releases: Scoop asks GitHub, and the locales name the
    # repository's pages.
    status, said = manifests(work, GITHUB_RELEASE_URL, GITHUB)
    if tally.check("written for %s" % GITHUB_RELEASE_URL, status == 0, said):
        check_locales(tally, work, {"LicenseUrl": GITHUB + "/blob/HEAD/LICENSE",
                                    "PublisherSupportUrl": GITHUB + "/issues",
                                    "ReleaseNotesUrl": GITHUB + "/releases/tag/v" + VERSION},
                      "on GitHub")
        data = json.loads(read(os.path.join(work, "scoop", "calcolatrice.json")))
        want = GITHUB_RELEASE_URL.replace(VERSION, "$version") + "calcolatrice-$version-win64.zip"
        tally.problems("scoop: on GitHub, checkver asks GitHub, and autoupdate takes its URLs", (
            [] if data.get("checkver") == {"github": GITHUB} else
            ["checkver is %r" % data.get("checkver")]) + (
            [] if data.get("autoupdate", {}).get("architecture", {}).get("64bit", {}).get(
                "url") == want else ["autoupdate's 64bit url is not %r" % want]) + (
            ["LATEST is written"] if os.path.exists(os.path.join(work, "LATEST")) else []))
    check_tags(tally, work)


# GitHub releases' tags: (the repository, the tag, whether it is taken).
# Scoop's github checkver reads the version from the newest release's tag
# by /releases/tag/(?:v|V)?([\d.]+), and autoupdate puts it back in the
# tag's place: a tag is taken where that gives back this release's URL.
TAGS = [
    (GITHUB, "v" + VERSION, True),
    (GITHUB, VERSION, True),
    # A repository whose name holds the version keeps its name.
    ("https://github.com/calcolatrice/calcolatrice-" + VERSION, "v" + VERSION, True),
    (GITHUB, "calcolatrice-" + VERSION, False),
    (GITHUB, "v%s.1" % VERSION, False),
    (GITHUB, "v%s-rc1" % VERSION, False),
    (GITHUB, "V" + VERSION, False),
    (GITHUB, "release-v" + VERSION, False),
]


def check_tags(tally, work):
    for repository, tag, taken in TAGS:
        # Each from a folder without manifests, so that a refusal's are
        # seen not written.
        for made in ("winget", "scoop"):
            shutil.rmtree(os.path.join(work, made), ignore_errors=True)
        url = "%s/releases/download/%s/" % (repository, tag)
        status, said = manifests(work, url, GITHUB)
        name = "GitHub's release tagged %s (%s) is %s" % (tag, repository, "taken" if taken
                                                            else "refused in one line")
        if not taken:
            written = [n for n in ("winget", "scoop") if os.path.exists(os.path.join(work, n))]
            tally.problems(name, (["exit status 0"] if status == 0 else []) + (
                [] if len(said.splitlines()) == 1 else ["it says %r, want one line" % said]) + (
                ["it wrote %s" % written] if written else []))
            continue
        if not tally.check(name, status == 0, said):
            continue
        data = json.loads(read(os.path.join(work, "scoop", "calcolatrice.json")))
        later = data.get("autoupdate", {}).get("architecture", {}).get("64bit", {}).get("url", "")
        # What checkver finds on the release's page, put back as autoupdate
        # does, for this version and for a later one.
        found = re.search(r"/releases/tag/(?:v|V)?([\d.]+)", "%s/releases/tag/%s" % (
            repository, tag))
        problems = [] if found and found.group(1) == VERSION else [
            "checkver finds %r in the tag" % (found and found.group(1))]
        for number in (VERSION, "9.10"):
            want = "%s/releases/download/%s/calcolatrice-%s-win64.zip" % (
                repository, tag.replace(VERSION, number), number)
            if later.replace("$version", number) != want:
                problems.append("autoupdate's 64bit url %r gives %r for %s, want %r" % (
                    later, later.replace("$version", number), number, want))
        tally.problems(name + ": Scoop's update check follows it", problems)


def main():
    return driver(__doc__, {(): (check_manifests, 2)})


if __name__ == "__main__":
    sys.exit(main())
