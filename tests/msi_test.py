#!/usr/bin/env python3
"""Checks the Windows Installer packages of the release.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 msi_test.py --check read PART_WIN32 PART_WIN64
    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 msi_test.py --check install WORK \\
        PART_WIN32 PART_WIN64 BUILD_WIN64

Each PART holds the packages of one Windows build (release.package.BUILD).

read: each package, as msitools read it, installs its zip's files byte
for byte (all but the zip's bill of materials), is of its build's
platform, asks for no newer Windows Installer than 4.0 (Windows Vista's),
names the product, version, publisher, address and upgrade code of the
record of the project's facts, a per-machine
install, no Modify button and the icon src/icon.py draws, and refuses
to replace a newer version in Italian, its database's codepage 1252 so
that the refusal reads right on any system; its tables pass the ICE rules
that apply (ICE03's short names, ICE38's and ICE43's HKCU key path for
the shortcut's component, ICE57's components all per machine or all per
user, ICE80's 32-bit package with nothing 64-bit); the two packages'
product codes differ.

install: under Wine, whose 64-bit msiexec installs both packages, in fresh
prefixes in WORK (made and stopped by tests/fixtures/wine.sh, with the Wine of
the win64 build in BUILD_WIN64): each package installed silently puts the
files in place, the Start menu's shortcut, its folder last on the
system's PATH, once, after the entries PATH held (read back from the
registry; an empty entry is left out, as Wine's removal leaves one where
Windows Installer leaves none), and its entry in Apps & features (name,
version, publisher), and its removal leaves none of them, nor its folder
or registry keys, and PATH's entries as they were;
the installed 64-bit exe, found through PATH by a new cmd, plays a
session. A table of msiexec's arguments, each against the folder the exe
is installed in and the one Apps & features names (InstallLocation): none;
INSTALLDIR with blanks and a letter beyond ASCII; winget's InstallLocation
switch from the installer manifest, <INSTALLPATH> filled in, on the
command line winget builds (through cmd, on a copy of the package in a
folder of plain letters, as winget downloads it, whatever the clone's
path holds); an upgrade with a new INSTALLDIR, which moves it; an upgrade
without one, which keeps the folder remembered; and the other
architecture's package of the same version without one, replacing a
package in a chosen folder, which keeps it, or in its default folder,
which goes to its own (each both ways). Then, in one prefix: the 64-bit
package of the same version replaces the 32-bit one, a later version
(made here, from the same zip, by release/msi.cmake) replaces that, in
place, one entry and PATH's entries as they were with the folder last;
the older package is then refused; and the removal leaves nothing,
PATH's entries as they were.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

from harness import ROOT, driver, emulator_of, facts, differences, run_bounded, somma
from harness import ADDIO, MENU, P1, P2
from package_files import MACHINE, VERSION, msi_files, msi_name, needs, read, zip_name

# What each package is for: its summary's platform, the folder of
# Program Files it installs in.
PLATFORM = {"win32": ("Intel", "Program Files (x86)"), "win64": ("x64", "Program Files")}
# What an older package says where a newer one is installed.
REFUSAL = "Una versione più recente di calcolatrice è già installata."
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
# A bound on each msiexec, wineboot or cmd run: Wine does each in
# seconds; past this one, it has hung.
STEP = 300


def msiinfo(*args):
    return subprocess.run(["msiinfo"] + list(args), capture_output=True, check=True).stdout


def table(msi, name):
    """The rows of one table of a package, each a dict by column."""
    lines = msiinfo("export", msi, name).decode("utf-8").splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def properties(msi):
    return {row["Property"]: row["Value"] for row in table(msi, "Property")}


def summary(msi):
    """{field: value} of a package's summary information, as msiinfo
    shows it."""
    return dict(line.split(": ", 1) for line in msiinfo("suminfo", msi).decode().splitlines()
                if ": " in line)


def upgrade_code():
    """The upgrade code of every package, for all time, as the record of
    the facts holds it."""
    return "{%s}" % facts()["upgrade_code"]


def zip_files(part, kind):
    """{name: bytes} of the files of a build's zip, but its bill."""
    path = needs(part, zip_name(kind), "release.package." + kind)
    with zipfile.ZipFile(path) as archive:
        return {n.split("/", 1)[1]: archive.read(n) for n in archive.namelist()
                if not n.endswith("/") and not n.endswith("/calcolatrice.cdx.json")}


def drawn_icon():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "calcolatrice.ico")
        subprocess.run([sys.executable, os.path.join(ROOT, "src", "icon.py"), path],
                       check=True)
        return read(path)


# The folders of a user's profile, whose components ICE38 and ICE57 have
# kept by a value under HKCU.
PROFILE = {"ProgramMenuFolder", "StartMenuFolder", "DesktopFolder", "StartupFolder",
           "AppDataFolder", "LocalAppDataFolder", "PersonalFolder", "FavoritesFolder",
           "SendToFolder", "TemplateFolder"}
SHORT = re.compile(r"^[A-Z0-9_~!#$%&'()@^`{}-]{1,8}(\.[A-Z0-9_~!#$%&'()@^`{}-]{1,3})?$", re.I)


def codepage(msi):
    """The codepage of a package's database (_ForceCodepage)."""
    lines = msiinfo("export", msi, "_ForceCodepage").decode("ascii", "replace").splitlines()
    found = [line.split("\t")[0] for line in lines if line.endswith("_ForceCodepage")]
    return found[0] if found else None


def ice_problems(msi):
    """What the tables break of the ICE rules that apply to them."""
    problems = []
    # ICE03: a long name comes with its short one, SHORT|long.
    names = [("Directory " + r["Directory"], r["DefaultDir"].split(":")[-1])
             for r in table(msi, "Directory")]
    names += [("File " + r["File"], r["FileName"]) for r in table(msi, "File")]
    names += [("Shortcut " + r["Shortcut"], r["Name"]) for r in table(msi, "Shortcut")]
    for what, name in names:
        short = name.split("|")[0]
        if name not in (".", "SourceDir") and not SHORT.match(short):
            problems.append("ICE03: %s's name %r has no short name beside it" % (what, name))
    registry = {r["Registry"]: r for r in table(msi, "Registry")}
    parents = {r["Directory"]: r["Directory_Parent"] for r in table(msi, "Directory")}

    def in_profile(directory):
        while directory:
            if directory in PROFILE:
                return True
            directory = parents.get(directory)
        return False

    shortcuts = {r["Component_"] for r in table(msi, "Shortcut")}
    for component in table(msi, "Component"):
        name, key = component["Component"], component["KeyPath"]
        key_is_hkcu = int(component["Attributes"]) & 4 and registry.get(key, {}).get("Root") == "1"
        if (in_profile(component["Directory_"]) or name in shortcuts) and not key_is_hkcu:
            problems.append("ICE38/ICE43: %s, in the profile or with a shortcut, is kept by %r, "
                            "not a value under HKCU" % (name, key))
        # ICE57: all of a component per user, or all per machine.
        roots = {r["Root"] for r in registry.values() if r["Component_"] == name}
        per_user = in_profile(component["Directory_"]) or key_is_hkcu
        mixed = ("2" in roots and per_user) or ("1" in roots and not per_user)
        if mixed:
            problems.append("ICE57: %s holds per-user and per-machine data" % name)
    # ICE80: a 32-bit package has no 64-bit component, nor a search of the
    # 64-bit view of the registry (msidbLocatorType64bit).
    if not summary(msi).get("Template", "").startswith("x64;"):
        problems += ["ICE80: the 32-bit package's component %s is 64-bit" % c["Component"]
                     for c in table(msi, "Component") if int(c["Attributes"]) & 256]
        problems += ["ICE80: the 32-bit package searches the 64-bit registry (%s)" % r["Signature_"]
                     for r in table(msi, "RegLocator") if int(r["Type"] or 0) & 16]
    return problems


def check_read(tally, parts):
    record, codes = facts(), {}
    icon = drawn_icon()
    for kind, part in zip(MACHINE, parts):
        msi = needs(part, msi_name(kind), "release.package." + kind)
        problems = []
        files = msi_files(msi)
        want = zip_files(part, kind)
        if sorted(files) != sorted(want):
            problems.append("installs %s, want the zip's %s" % (sorted(files), sorted(want)))
        problems += ["%s is not the zip's, byte for byte" % n for n in sorted(want)
                     if n in files and files[n] != want[n]]
        info = summary(msi)
        platform = PLATFORM[kind][0]
        if info.get("Template") != platform + ";1040":
            problems.append("its platform and language are %r, want %r" % (
                info.get("Template"), platform + ";1040"))
        if not info.get("Version", "").startswith("400 "):
            problems.append("it asks for Windows Installer %r, want 400 (4.0)" % info.get("Version"))
        got = properties(msi)
        codes[kind] = got.get("ProductCode")
        expected = {"ProductName": record["name"], "ProductVersion": record["version"],
                    "Manufacturer": record["vendor_en"], "UpgradeCode": upgrade_code(),
                    "ALLUSERS": "1", "ARPNOMODIFY": "1", "ARPPRODUCTICON": "calcolatrice.ico",
                    "ARPURLINFOABOUT": record["homepage"] or None,
                    "ARPHELPLINK": record["homepage"] or None}
        problems += ["%s is %r, want %r" % (k, got.get(k), v) for k, v in sorted(expected.items())
                     if got.get(k) != v]
        refusal = [row["Description"] for row in table(msi, "LaunchCondition")
                   if row["Condition"] == "NOT WIX_DOWNGRADE_DETECTED"]
        if refusal != [REFUSAL]:
            problems.append("an older version's refusal says %s, want %r" % (refusal, REFUSAL))
        if codepage(msi) != "1252":
            problems.append("its database's codepage is %r, want 1252, which its texts are "
                            "written in" % codepage(msi))
        problems += ice_problems(msi)
        stream = msiinfo("extract", msi, "Icon.calcolatrice.ico")
        if stream != icon:
            problems.append("its icon is not the one src/icon.py draws")
        tally.problems(msi_name(kind), problems)
    tally.check("the two packages have product codes of their own",
                len(set(codes.values())) == 2 and None not in codes.values(),
                "product codes %s" % codes)


class Prefix:
    """A fresh Wine prefix with its server, made by tests/fixtures/wine.sh, and
    the commands run in it."""

    def __init__(self, work, name, build):
        self.path = os.path.join(work, name)
        # The win64 build's way to run an exe, in this prefix.
        self.wine = [re.sub(r"^WINEPREFIX=.*", "WINEPREFIX=" + self.path, word)
                     for word in emulator_of(build)]
        self.log = 0
        started = subprocess.run(["sh", os.path.join(ROOT, "tests", "fixtures", "wine.sh"), "start", "64",
                                  self.path] + self.wine, capture_output=True, text=True,
                                 timeout=STEP)
        if started.returncode != 0:
            raise SystemExit("msi_test.py: wine.sh could not start a prefix in %s:\n%s" % (
                self.path, started.stdout + started.stderr))

    def stop(self):
        subprocess.run(["sh", os.path.join(ROOT, "tests", "fixtures", "wine.sh"), "stop", "64", self.path],
                       capture_output=True, timeout=STEP)

    def run(self, *command, stdin=b""):
        return run_bounded(self.wine + list(command), stdin, timeout=STEP)

    def msiexec(self, action, msi, *settings):
        """msiexec ACTION MSI /qn, logged: its exit status and its log."""
        self.log += 1
        log = os.path.join(self.path, "drive_c", "msiexec-%d.log" % self.log)
        done = self.run("msiexec", action, msi, "/qn", "/l*v", "C:\\msiexec-%d.log" % self.log,
                        *settings)
        text = read(log).decode("utf-8", "replace") if os.path.exists(log) else ""
        return done.status, text

    def unix(self, windows_path):
        """The Unix path of a path on drive C:."""
        return os.path.join(self.path, "drive_c", *windows_path[3:].split("\\"))

    def query(self, key, value=None):
        """{name: data} of a registry key's values (or of the one asked),
        None where the key or value is not there."""
        done = self.run("reg", "query", key, *(["/v", value] if value else []))
        if done.status != 0:
            return None
        values = {}
        for line in done.stdout.decode("utf-8", "replace").splitlines():
            found = re.match(r"^    (.*?)    (REG_\w+)    ?(.*?)\r?$", line)
            if found:
                values[found.group(1)] = found.group(3)
        return values

    def exported(self, key):
        """{subkey: {name: string}} of the string values under a registry
        key, as reg export writes them (UTF-16, so that every letter reads
        as stored, where reg query's output is in the console's codepage)."""
        self.log += 1
        path = os.path.join(self.path, "drive_c", "export-%d.reg" % self.log)
        done = self.run("reg", "export", key, "C:\\export-%d.reg" % self.log, "/y")
        if done.status != 0 or not os.path.exists(path):
            return {}
        found, section = {}, None
        for line in read(path).decode("utf-16").splitlines():
            if line.startswith("["):
                section = line.strip("[]").rsplit("\\", 1)[-1]
            value = re.match(r'^"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"$', line)
            if section and value:
                name, data = (re.sub(r"\\(.)", r"\1", v) for v in value.groups())
                found.setdefault(section, {})[name] = data
        return found

    def path_value(self):
        """The system's PATH as the registry holds it."""
        return (self.query(ENVIRONMENT, "PATH") or {}).get("PATH", "")

    def entries(self):
        """{product code: values} of the Apps & features entries that name
        calcolatrice, in either registry view."""
        found = {}
        for root in ("HKLM\\" + UNINSTALL, r"HKLM\Software\Wow6432Node" + UNINSTALL[8:]):
            done = self.run("reg", "query", root, "/s")
            key = None
            for line in done.stdout.decode("utf-8", "replace").splitlines():
                if line.startswith("HKEY_"):
                    key = line.strip().rsplit("\\", 1)[-1]
                found_value = re.match(r"^    (\w+)    REG_\w+    ?(.*?)\r?$", line)
                if key and found_value:
                    found.setdefault(key, {})[found_value.group(1)] = found_value.group(2)
        return {k: v for k, v in found.items() if v.get("DisplayName") == "calcolatrice"}


def path_entries(value):
    """The entries of a PATH value, but the empty ones: Wine's removal of
    a last entry leaves its separator, where Windows Installer takes it
    out with the entry, so under Wine an empty entry is Wine's."""
    return [entry for entry in value.split(";") if entry]


def installed_problems(prefix, msi, folder, before_path, log, version=None):
    """What is wrong with the prefix once `msi`, of `version` (the
    project's by default), is installed in the Windows folder `folder`."""
    problems = []
    record = facts()
    files = msi_files(msi)
    for name, data in sorted(files.items()):
        path = os.path.join(prefix.unix(folder), name)
        if not os.path.exists(path) or read(path) != data:
            problems.append("%s\\%s is not the package's" % (folder, name))
    menu = re.search(r"Property\(S\): ProgramMenuFolder = (.*?)\r?$", log, re.M)
    if not menu or not os.path.exists(os.path.join(prefix.unix(menu.group(1).rstrip("\\")),
                                                   "Calcolatrice.lnk")):
        problems.append("no Calcolatrice.lnk in the Start menu's programs (%s)" % (
            menu.group(1) if menu else "its folder is not in the log"))
    # PATH as it was, then the folder, once, last.
    value, want_path = prefix.path_value(), path_entries(before_path) + [folder + "\\"]
    if path_entries(value) != want_path:
        problems.append("PATH is %r, want the entries %r" % (value, want_path))
    apps = prefix.entries()
    want = {"DisplayName": "calcolatrice", "DisplayVersion": version or record["version"],
            "Publisher": record["vendor_en"], "NoModify": "0x1"}
    if len(apps) != 1:
        problems.append("Apps & features has %d entries of calcolatrice, want one" % len(apps))
    for values in apps.values():
        problems += ["Apps & features: %s is %r, want %r" % (k, values.get(k), v)
                     for k, v in sorted(want.items()) if values.get(k) != v]
    return problems


def removed_problems(prefix, folder, before_path):
    problems = []
    if os.path.exists(prefix.unix(folder)):
        problems.append("%s is still there" % folder)
    left = [os.path.join(where, name) for where, _, names in os.walk(
        os.path.join(prefix.path, "drive_c", "users")) for name in names
        if name == "Calcolatrice.lnk"]
    left += [os.path.join(where, name) for where, _, names in os.walk(
        os.path.join(prefix.path, "drive_c", "ProgramData")) for name in names
        if name == "Calcolatrice.lnk"]
    problems += ["the shortcut %s is still there" % path for path in left]
    if path_entries(prefix.path_value()) != path_entries(before_path):
        problems.append("PATH is %r, want the entries of %r as before" % (
            prefix.path_value(), before_path))
    if prefix.entries():
        problems.append("Apps & features still has %s" % sorted(prefix.entries()))
    for key in (r"HKLM\Software\calcolatrice", r"HKLM\Software\Wow6432Node\calcolatrice",
                r"HKCU\Software\calcolatrice"):
        if prefix.query(key) is not None:
            problems.append("%s is still there" % key)
    return problems


def check_session(tally, prefix):
    """A new cmd finds the installed calcolatrice through PATH, and it
    plays a session."""
    session = prefix.run("cmd", "/c", "calcolatrice", stdin=b"7\r\n2\r\nS\r\nU\r\n")
    want = (P1 + P2 + MENU + somma("9") + MENU + ADDIO).replace("\n", "\r\n").encode()
    differs = differences(session.stdout, want)
    tally.problems("a new cmd finds calcolatrice through PATH, and it plays a session",
                   (["exit status %r" % session.status] if session.status != 0 else []) +
                   (["stdout: " + differs] if differs else []))


def later_package(work, part, build, kind):
    """The package of a later version, of the same zip: the build's record
    with its version raised, given to release/msi.cmake."""
    record = facts()
    major, minor = record["version"].split(".")[:2]
    later = "%s.%d" % (major, int(minor) + 1)
    folder = os.path.join(work, "later-" + kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(build, "facts.json")) as f:
        raised = json.load(f)
    raised["version"] = later
    with open(os.path.join(folder, "facts.json"), "w") as f:
        json.dump(raised, f)
    shutil.copy(os.path.join(build, "calcolatrice.ico"), folder)
    msi = os.path.join(folder, "calcolatrice-%s-%s.msi" % (later, kind))
    subprocess.run(["cmake", "-P", os.path.join(ROOT, "release", "msi.cmake"),
                    os.path.join(part, zip_name(kind)), folder, msi], check=True)
    return msi, later


def check_install(tally, work, parts, build):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    packages = {kind: needs(part, msi_name(kind), "release.package." + kind)
                for kind, part in zip(MACHINE, parts)}
    # Each package alone, in a prefix of its own.
    for kind, msi in packages.items():
        prefix = Prefix(work, kind, build)
        try:
            before = prefix.path_value()
            folder = "C:\\%s\\calcolatrice" % PLATFORM[kind][1]
            status, log = prefix.msiexec("/i", msi)
            name = "%s: installed silently" % msi_name(kind)
            if tally.problems(name, ["msiexec's exit status is %r" % status] if status else
                              installed_problems(prefix, msi, folder, before, log)):
                if kind == "win64":
                    check_session(tally, prefix)
                status, _ = prefix.msiexec("/x", msi)
                tally.problems("%s: removed, leaving nothing" % msi_name(kind),
                               ["msiexec's exit status is %r" % status] if status else
                               removed_problems(prefix, folder, before))
        finally:
            prefix.stop()
    later, version = later_package(work, parts[1], build, "win64")
    check_folders(tally, work, packages, later, version, parts[1], build)
    # One prefix, one calcolatrice at a time.
    prefix = Prefix(work, "upgrades", build)
    try:
        before = prefix.path_value()
        x86 = "C:\\Program Files (x86)\\calcolatrice"
        x64 = "C:\\Program Files\\calcolatrice"
        steps = [("win32 " + VERSION, packages["win32"], x86, VERSION),
                 ("win64 " + VERSION + ", replacing the 32-bit one", packages["win64"], x64,
                  VERSION),
                 ("win64 " + version + ", replacing " + VERSION, later, x64, version)]
        for name, msi, folder, wanted in steps:
            status, log = prefix.msiexec("/i", msi)
            problems = ["msiexec's exit status is %r" % status] if status else \
                installed_problems(prefix, msi, folder, before, log, wanted)
            if folder == x64 and os.path.exists(prefix.unix(x86)):
                problems.append("%s is still there" % x86)
            versions = [v.get("DisplayVersion") for v in prefix.entries().values()]
            if versions != [wanted]:
                problems.append("Apps & features has versions %s, want %s" % (versions, wanted))
            if not tally.problems("in place: " + name, problems):
                return
        status, log = prefix.msiexec("/i", packages["win32"])
        versions = [v.get("DisplayVersion") for v in prefix.entries().values()]
        tally.problems("the older %s is refused" % msi_name("win32"), (
            ["msiexec's exit status is 0"] if status == 0 else []) + (
            [] if re.search(r"WIX_DOWNGRADE_DETECTED = \{", log) else
            ["its log does not show the newer version detected"]) + (
            [] if versions == [version] else ["Apps & features has versions %s" % versions]))
        status, _ = prefix.msiexec("/x", later)
        tally.problems("win64 %s removed, leaving nothing" % version,
                       ["msiexec's exit status is %r" % status] if status else
                       removed_problems(prefix, x64, before))
    finally:
        prefix.stop()


def winget_switch(work, part):
    """The InstallLocation switch of winget's installer manifest of the
    64-bit MSI (release/packaging/manifests.py, for a copy of the release)."""
    import yaml
    copy = os.path.join(work, "manifests")
    os.makedirs(copy, exist_ok=True)
    for name in (msi_name("win64"), zip_name("win64")):
        shutil.copy(os.path.join(part, name), copy)
    for name in (msi_name("win32"), zip_name("win32")):
        shutil.copy(os.path.join(part, name.replace("win32", "win64")), os.path.join(copy, name))
    subprocess.run([sys.executable, os.path.join(ROOT, "release", "packaging", "manifests.py"), copy,
                    os.environ["CALCOLATRICE_FACTS"],
                    "https://downloads.example.org/calcolatrice/%s/" % VERSION,
                    "https://calcolatrice.example.org/"], check=True, capture_output=True)
    found = [os.path.join(top, n) for top, _, names in os.walk(os.path.join(copy, "winget"))
             for n in names if n.endswith(".installer.yaml")]
    with open(found[0], encoding="utf-8") as f:
        installers = yaml.safe_load(f)["Installers"]
    return next(i["InstallerSwitches"]["InstallLocation"] for i in installers
                if i.get("InstallerType") == "msi" and i["Architecture"] == "x64")


def check_folders(tally, work, packages, later, version, part, build):
    """A table of msiexec's arguments, each against where the exe is and
    the folder Apps & features names; one prefix, each removed after."""
    switch = winget_switch(work, part)
    msi, msi32 = packages["win64"], packages["win32"]
    default = "C:\\Program Files\\calcolatrice"
    spaced = "C:\\Strumenti Più\\calcolatrice"
    chosen = "C:\\Programmi utente\\calcolatrice"
    elsewhere = "C:\\Programmi Più\\Calc"
    # (what, [(package, its arguments, or the command line winget builds
    # with this switch)], the folder it ends in, the folder it leaves)
    cases = [
        ("no arguments", [(msi, [])], default, None),
        ("INSTALLDIR with blanks and a letter beyond ASCII",
         [(msi, ["INSTALLDIR=" + spaced + "\\"])], spaced, None),
        ("winget's switch %s, <INSTALLPATH> filled in" % switch,
         [(msi, switch.replace("<INSTALLPATH>", chosen))], chosen, None),
        ("an upgrade to %s with a new INSTALLDIR" % version,
         [(msi, ["INSTALLDIR=C:\\Vecchia\\"]), (later, ["INSTALLDIR=C:\\Nuova\\"])],
         "C:\\Nuova", "C:\\Vecchia"),
        ("an upgrade to %s without INSTALLDIR" % version,
         [(msi, ["INSTALLDIR=C:\\Vecchia\\"]), (later, [])], "C:\\Vecchia", None),
        # The other architecture's package of the same version, which
        # replaces it, finds the folder in the other view of the
        # registry; one installed in its default folder is replaced in
        # the new package's own.
        ("the 32-bit package without INSTALLDIR, replacing the 64-bit one in a chosen folder",
         [(msi, ["INSTALLDIR=" + elsewhere + "\\"]), (msi32, [])], elsewhere, None),
        ("the 64-bit package without INSTALLDIR, replacing the 32-bit one in a chosen folder",
         [(msi32, ["INSTALLDIR=" + elsewhere + "\\"]), (msi, [])], elsewhere, None),
        ("the 64-bit package without INSTALLDIR, replacing the 32-bit one in its default folder",
         [(msi32, []), (msi, [])], default, "C:\\Program Files (x86)\\calcolatrice"),
        ("the 32-bit package without INSTALLDIR, replacing the 64-bit one in its default folder",
         [(msi, []), (msi32, [])], "C:\\Program Files (x86)\\calcolatrice", default),
    ]
    prefix = Prefix(work, "folders", build)
    try:
        before = prefix.path_value()
        for what, steps, folder, left in cases:
            problems = []
            for package, arguments in steps:
                if isinstance(arguments, str):
                    # As winget runs it: one command line, through cmd, on
                    # the package it downloaded into a folder of its own.
                    # cmd reads a batch file in the console's codepage, not
                    # UTF-8: the file is ASCII, and the package is copied
                    # where its path is, whatever the clone's path holds.
                    downloaded = os.path.join(prefix.path, "drive_c", "WinGet")
                    os.makedirs(downloaded, exist_ok=True)
                    shutil.copy(package, downloaded)
                    script = os.path.join(prefix.path, "drive_c", "winget.cmd")
                    with open(script, "w", newline="\r\n", encoding="ascii") as f:
                        f.write('msiexec /i "C:\\WinGet\\%s" /qn %s\n' % (
                            os.path.basename(package), arguments))
                    done = prefix.run("cmd", "/c", "C:\\winget.cmd")
                    status = done.status
                else:
                    status, _ = prefix.msiexec("/i", package, *arguments)
                if status:
                    problems.append("msiexec's exit status is %r" % status)
            exe = os.path.join(prefix.unix(folder), "calcolatrice.exe")
            if not os.path.exists(exe):
                problems.append("no calcolatrice.exe in %s" % folder)
            if left and os.path.exists(prefix.unix(left)):
                problems.append("%s is still there" % left)
            exported = prefix.exported("HKLM\\" + UNINSTALL)
            exported.update(prefix.exported(r"HKLM\Software\Wow6432Node" + UNINSTALL[8:]))
            places = [exported.get(code, {}).get("InstallLocation") for code in prefix.entries()]
            if places != [folder + "\\"]:
                problems.append("Apps & features' InstallLocation is %s, want %r" % (
                    places, folder + "\\"))
            tally.problems("msiexec, %s: installed in %s, which Apps & features names" % (
                what, folder), problems)
            for code in list(prefix.entries()):
                prefix.msiexec("/x", code)
            tally.problems("msiexec, %s: removed, leaving nothing" % what,
                           removed_problems(prefix, folder, before))
    finally:
        prefix.stop()


def main():
    return driver(__doc__, {
        ("--check", "read"): (lambda tally, *parts: check_read(tally, parts), 2),
        ("--check", "install"): (lambda tally, work, win32, win64, build: check_install(
            tally, os.path.abspath(work), [win32, win64], build), 4)})

if __name__ == "__main__":
    sys.exit(main())
