#!/usr/bin/env python3
"""Checks the Windows Installer packages of the release.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 msi_test.py --check read PART_WIN32 PART_WIN64
    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 msi_test.py --check install WORK \\
        PART_WIN32 PART_WIN64 BUILD_WIN64

Each PART holds the packages of one Windows build (release.package.win32,
release.package.win64).

read: each package, as msitools read it, installs its zip's files byte
for byte (all but the zip's bill of materials), is of its build's
platform, asks for no newer Windows Installer than 4.0 (Windows Vista's),
names the product, version, publisher and address of the record of the
project's facts, the upgrade code RELEASING.md gives, a per-machine
install, no Modify button and the icon scripts/icon.py draws, and refuses
to replace a newer version in Italian; the two packages' product codes
differ.

install: under Wine, whose 64-bit msiexec installs both packages, in fresh
prefixes in WORK (made and stopped by scripts/wine.sh, with the Wine of
the win64 build in BUILD_WIN64): each package installed silently puts the
files in place, the Start menu's shortcut, its folder on the system's
PATH once and its entry in Apps & features (name, version, publisher),
and its removal leaves none of them, nor its folder or registry key;
INSTALLDIR picks another folder; the installed 64-bit exe, found through
PATH by a new cmd, plays a session. Then, in one prefix: the 64-bit
package of the same version replaces the 32-bit one, a later version
(made here, from the same zip, by release/msi.cmake) replaces that, in
place, one entry and PATH once; the older package is then refused; and
the removal leaves nothing.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

from harness import ROOT, Tally, emulator_of, facts, first_difference, run_bounded, somma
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
    """The upgrade code RELEASING.md writes down for all time."""
    with open(os.path.join(ROOT, "RELEASING.md"), encoding="utf-8") as f:
        found = re.search(r"UpgradeCode[^`]*`(\{[0-9A-F-]{36}\})`", f.read())
    return found.group(1) if found else None


def zip_files(part, kind):
    """{name: bytes} of the files of a build's zip, but its bill."""
    path = needs(part, zip_name(kind), "release.package." + kind)
    with zipfile.ZipFile(path) as archive:
        return {n.split("/", 1)[1]: archive.read(n) for n in archive.namelist()
                if not n.endswith("/") and not n.endswith("/calcolatrice.cdx.json")}


def drawn_icon():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "calcolatrice.ico")
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "icon.py"), path],
                       check=True)
        return read(path)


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
                    "ARPURLINFOABOUT": record["homepage"] or None}
        problems += ["%s is %r, want %r" % (k, got.get(k), v) for k, v in sorted(expected.items())
                     if got.get(k) != v]
        refusal = [row["Description"] for row in table(msi, "LaunchCondition")
                   if row["Condition"] == "NOT WIX_DOWNGRADE_DETECTED"]
        if refusal != [REFUSAL]:
            problems.append("an older version's refusal says %s, want %r" % (refusal, REFUSAL))
        stream = msiinfo("extract", msi, "Icon.calcolatrice.ico")
        if stream != icon:
            problems.append("its icon is not the one scripts/icon.py draws")
        tally.problems(msi_name(kind), problems)
    tally.check("the two packages have product codes of their own",
                len(set(codes.values())) == 2 and None not in codes.values(),
                "product codes %s" % codes)


class Prefix:
    """A fresh Wine prefix with its server, made by scripts/wine.sh, and
    the commands run in it."""

    def __init__(self, work, name, build):
        self.path = os.path.join(work, name)
        # The win64 build's way to run an exe, in this prefix.
        self.wine = [re.sub(r"^WINEPREFIX=.*", "WINEPREFIX=" + self.path, word)
                     for word in emulator_of(build)]
        self.log = 0
        started = subprocess.run(["sh", os.path.join(ROOT, "scripts", "wine.sh"), "start", "64",
                                  self.path] + self.wine, capture_output=True, text=True,
                                 timeout=STEP)
        if started.returncode != 0:
            raise SystemExit("msi_test.py: wine.sh could not start a prefix in %s:\n%s" % (
                self.path, started.stdout + started.stderr))

    def stop(self):
        subprocess.run(["sh", os.path.join(ROOT, "scripts", "wine.sh"), "stop", "64", self.path],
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

    def path_entries(self):
        value = (self.query(ENVIRONMENT, "PATH") or {}).get("PATH", "")
        return [entry for entry in value.split(";") if entry]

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
    entries = prefix.path_entries()
    mine = [e for e in entries if e.rstrip("\\").lower() == folder.lower()]
    if len(mine) != 1 or [e for e in entries if e not in mine] != before_path:
        problems.append("PATH is %s, want %s with %s\\ once" % (entries, before_path, folder))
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
    if prefix.path_entries() != before_path:
        problems.append("PATH is %s, want %s as before" % (prefix.path_entries(), before_path))
    if prefix.entries():
        problems.append("Apps & features still has %s" % sorted(prefix.entries()))
    if prefix.query(r"HKLM\Software\calcolatrice") is not None:
        problems.append("HKLM\\Software\\calcolatrice is still there")
    return problems


def check_session(tally, prefix):
    """A new cmd finds the installed calcolatrice through PATH, and it
    plays a session."""
    session = prefix.run("cmd", "/c", "calcolatrice", stdin=b"7\r\n2\r\nS\r\nU\r\n")
    want = (P1 + P2 + MENU + somma("9") + MENU + ADDIO).replace("\n", "\r\n").encode()
    differs = first_difference(session.stdout, want)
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
    # Each package alone, in a prefix of its own; the 32-bit one where
    # INSTALLDIR puts it.
    for kind, msi in packages.items():
        prefix = Prefix(work, kind, build)
        try:
            before = prefix.path_entries()
            folder = "C:\\%s\\calcolatrice" % PLATFORM[kind][1]
            settings = []
            if kind == "win32":
                folder = "C:\\Strumenti\\calcolatrice"
                settings = ["INSTALLDIR=" + folder + "\\"]
            status, log = prefix.msiexec("/i", msi, *settings)
            name = "%s: installed silently%s" % (msi_name(kind), " in " + folder if settings else "")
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
    # One prefix, one calcolatrice at a time.
    later, version = later_package(work, parts[1], build, "win64")
    prefix = Prefix(work, "upgrades", build)
    try:
        before = prefix.path_entries()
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


def main():
    args = sys.argv[1:]
    if len(args) == 4 and args[:2] == ["--check", "read"]:
        tally = Tally()
        check_read(tally, args[2:])
    elif len(args) == 6 and args[:2] == ["--check", "install"]:
        tally = Tally()
        check_install(tally, os.path.abspath(args[2]), args[3:5], args[5])
    else:
        sys.exit(__doc__)
    return tally.close()


if __name__ == "__main__":
    sys.exit(main())
