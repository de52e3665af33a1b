#!/usr/bin/env python3
"""Checks the release's .deb, one check a run.

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 deb_test.py --check CHECK PART [BUILT | WORK |
                                                                     ROOT [WORK]]

PART holds the Debian packages (release.package.native): the source
package, the .deb it builds, and the records of that build; BUILT is the
native build's program as its build left it. It needs
Debian's python3-debian, lintian, mandoc and hardening-check (devscripts).
CHECK is:
- contents: the .deb holds the program, its English and Italian man
  pages, copyright (in Debian's machine-readable format), README and
  changelog and nothing else, the program stripped as Debian strips it,
  the files dated SOURCE_DATE_EPOCH, folders 0755 and files 0644 but the
  program, with the control fields it needs;
- lintian: lintian --pedantic -I -E, on the .changes, has nothing to say
  of the source package and the .deb but the tags KEPT_TAGS names, with
  the reason each is kept;
- man-pages: mandoc's lint, warnings included, has nothing to say of the
  .deb's man pages;
- hardening: the .deb's program, and BUILT, are hardened
  (hardening-check, as package_files.HARDENING says);
- elf-note: the .deb's program carries the package note
  (.note.package, owner FDO) that names it, as readelf shows it;
- from-dsc: the .changes, .buildinfo and .dsc record the files beside
  them, and the .dsc, unpacked and built again in another folder (in
  /tmp, WORK linking to it), gives the same .deb, byte for byte;
- autopkgtest: debian/tests, as autopkgtest's chroot server runs them in
  the fresh Debian 12 ROOT, which holds no compiler, pass against the
  .deb and fail against a copy of it whose menu text was changed (made in
  WORK);
- offline-build: in the fresh Debian 12 ROOT, with build-essential and the
  Build-Depends alone installed, the source package builds with no
  network and gives the same .deb, byte for byte.
"""

import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

from harness import FACTS, ROOT, driver
from package_files import (VERSION, architecture, check_elf_note, deb_field, deb_files,
                           deb_members, deb_name, deb_program, debian_source_names, epoch,
                           hardening, man_page, needs, os_release, read, unstripped, with_program)


def deb_copyright(text):
    """The .deb's copyright file, read by python3-debian as Debian's
    machine-readable format: every file under the project's licence, with
    the licence's text (the LICENSE file less its title)."""
    try:
        from debian import copyright as dep5
    except ImportError:
        return ["python3-debian is missing (sh scripts/ensure-deps.sh package installs it)"]
    try:
        parsed = dep5.Copyright(io.StringIO(text), strict=True)
    except (dep5.Error, ValueError) as error:
        return ["copyright is not in Debian's machine-readable format: %s" % error]
    problems = []
    if parsed.header.upstream_name != "calcolatrice":
        problems.append("copyright's Upstream-Name is %r" % parsed.header.upstream_name)
    stanzas = list(parsed.all_files_paragraphs())
    licence = read(os.path.join(ROOT, "LICENSE")).decode()
    body = licence.split("\n\n", 1)[1].strip()
    if [p.files for p in stanzas] != [("*",)]:
        problems.append("copyright's Files stanzas are %s, want one for *" % [p.files for p in stanzas])
    elif stanzas[0].license.synopsis != "Expat" or stanzas[0].license.text.strip() != body:
        problems.append("copyright's licence is not Expat with the text of LICENSE")
    elif stanzas[0].copyright not in licence:
        problems.append("copyright's Copyright %r is not the licence's" % stanzas[0].copyright)
    return problems


def spoiled_deb(deb, work):
    """A copy of the .deb in WORK whose program's menu offers its exit
    with another word: what the installed program's checks must fail."""
    tree = os.path.join(work, "spoiled")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    subprocess.run(["dpkg-deb", "-R", deb, tree], check=True, timeout=120)
    program = os.path.join(tree, "usr", "bin", "calcolatrice")
    data = read(program)
    if data.count(b" U: uscita") != 1:
        raise SystemExit("deb_test.py: the .deb's program has no menu line \" U: uscita\"")
    with open(program, "wb") as f:
        f.write(data.replace(b" U: uscita", b" U: uscire"))
    subprocess.run(["sh", "-c", 'cd "$1" && find . -path ./DEBIAN -prune -o -type f -print | '
                    'sed "s,^\\./,," | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums', "sh", tree],
                   check=True, timeout=120)
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, os.path.join(work, deb_name())],
                   check=True, capture_output=True, timeout=120)
    shutil.rmtree(tree)
    return os.path.join(work, deb_name())


def check_autopkgtest(tally, part, root, work):
    """debian/tests, as autopkgtest runs them in the fresh Debian 12 ROOT
    (its chroot server), which holds no compiler, against the .deb
    installed there and against a copy of it whose menu text was changed:
    the checks pass of the one and fail of the other."""
    compilers = subprocess.run(["chroot", root, "sh", "-c", "command -v cc gcc c++ g++"],
                               capture_output=True, text=True, timeout=60).stdout.split()
    tally.problems("the testbed %s holds no compiler" % root,
                   ["it holds %s" % ", ".join(compilers)] if compilers else [])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # autopkgtest hands some paths to a shell unquoted, which splits one
    # that holds a blank (as this build's folder may): the source and both
    # .debs are in a folder of /tmp, and the root is named by its real
    # path.
    scratch = tempfile.mkdtemp(prefix="calcolatrice-autopkgtest.", dir="/tmp")
    try:
        check_autopkgtest_in(tally, part, os.path.realpath(root), work, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def check_autopkgtest_in(tally, part, root, work, scratch):
    tree = os.path.join(scratch, "calcolatrice-" + VERSION)
    subprocess.run(["dpkg-source", "-x", os.path.join(part, debian_source_names()[0]), tree],
                   check=True, capture_output=True, timeout=300)
    spoiled = os.path.join(scratch, "spoiled", deb_name())
    os.makedirs(os.path.dirname(spoiled))
    shutil.copyfile(spoiled_deb(os.path.join(part, deb_name()), os.path.join(work, "spoiled-deb")),
                    spoiled)
    deb = os.path.join(scratch, deb_name())
    shutil.copyfile(os.path.join(part, deb_name()), deb)
    # No TMPDIR: the chroot server hands it to the testbed too, where the
    # host's folder is not, and autopkgtest's own scratch on the host is
    # then in /tmp.
    env = {k: v for k, v in os.environ.items() if k not in (FACTS, "TMPDIR")}
    for deb, name, passes in ((spoiled, "the spoiled .deb", False), (deb, deb_name(), True)):
        # The chroot server leaves what it installs: the program goes
        # first, so that each run installs its own .deb.
        subprocess.run(["chroot", root, "dpkg", "--purge", "calcolatrice"], capture_output=True,
                       timeout=300)
        # The testbed has no build, nor its record of the facts: the
        # drivers there take the sources' (harness.source_facts).
        run = subprocess.run(["autopkgtest", "--no-built-binaries", deb, tree + "/", "--",
                              "chroot", root], capture_output=True, text=True, timeout=1800,
                             env=env)
        said = run.stdout + run.stderr
        results = dict(re.findall(r"^(dialogue|docs|random-sessions) +(PASS|FAIL)\b", said, re.M))
        if passes:
            wrong = [] if run.returncode == 0 and results == dict.fromkeys(
                ["dialogue", "docs", "random-sessions"], "PASS") else ["exit status %d, %s" % (
                    run.returncode, results)]
        else:
            wrong = [] if run.returncode == 4 and results.get("dialogue") == "FAIL" else [
                "exit status %d, %s: want 4 (a test failed), the dialogue's failing" % (
                    run.returncode, results)]
        if wrong:
            wrong.append("its output, from the end:\n" + "\n".join(said.splitlines()[-30:]))
        tally.problems("autopkgtest of %s: %s" % (name, "passes" if passes else "fails"), wrong)


def check_offline_build(tally, part, root):
    """The source package builds in the fresh Debian 12 ROOT once it holds
    build-essential and the Build-Depends alone (apt-get build-dep of the
    .dsc), with no network (unshare -n), as the release builds it, and
    gives the release's .deb, byte for byte."""
    source = os.path.join(root, "root", "source")
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    dsc, tarball = debian_source_names()[:2]
    for name in (dsc, tarball):
        shutil.copy(needs(part, name, "release.package.native"), source)
    build = ("cd /root/source && dpkg-source -x %s tree && cd tree && "
             "dpkg-buildpackage -b --no-sign -j1" % dsc)
    steps = [("build-essential and the Build-Depends installed",
              ["chroot", root, "sh", "-c", "apt-get -q update && apt-get install -y -q "
               "--no-install-recommends build-essential && apt-get build-dep -y -q "
               "--no-install-recommends /root/source/" + dsc]),
             ("dpkg-buildpackage, with no network",
              ["unshare", "-n", "chroot", root, "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
               "HOME=/root", "LC_ALL=C.UTF-8", "TZ=UTC0", "SOURCE_DATE_EPOCH=%d" % epoch(),
               "sh", "-c", build])]
    for what, command in steps:
        run = subprocess.run(command, capture_output=True, text=True, timeout=1800,
                             env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if not tally.problems("%s: %s" % (root, what), [] if run.returncode == 0 else [
                "exit status %d; its output, from the end:\n%s" % (
                    run.returncode, "\n".join((run.stdout + run.stderr).splitlines()[-30:]))]):
            return
    rebuilt = os.path.join(source, deb_name())
    tally.problems("%s built there is the release's, byte for byte" % deb_name(),
                   [] if os.path.exists(rebuilt) and read(rebuilt) == read(
                       os.path.join(part, deb_name())) else ["it differs (or was not made)"])


def check_deb(tally, path, version, epoch):
    problems = []
    files = deb_files(path)
    doc = "./usr/share/doc/calcolatrice/"
    pages = {"./usr/share/man/man1/calcolatrice.1.gz": "calcolatrice.1",
             "./usr/share/man/it/man1/calcolatrice.1.gz": "it/calcolatrice.1"}
    want = ["./usr/bin/calcolatrice", doc + "README.md.gz", doc + "changelog.gz",
            doc + "copyright"] + list(pages)
    if sorted(files) != sorted(want):
        tally.problems(os.path.basename(path), ["holds %s, want %s" % (sorted(files), want)])
        return
    content = {name: data for name, (_, data) in files.items()}
    if not files["./usr/bin/calcolatrice"][0].mode & 0o111:
        problems.append("the program is not executable")
    dates = {member.mtime for member, _ in files.values()}
    if dates != {epoch}:
        problems.append("files dated %s, want %d" % (sorted(dates), epoch))
    modes = {name: member.mode for name, (member, _) in deb_members(path).items()
             if member.mode != (0o755 if member.isdir() or name == "./usr/bin/calcolatrice"
                                else 0o644)}
    if modes:
        problems.append("modes other than 0755 for folders and the program and 0644 for the "
                        "rest: %s" % ", ".join("%s %o" % item for item in sorted(modes.items())))
    problems += deb_copyright(content[doc + "copyright"].decode("utf-8"))
    for name, source in (("README.md.gz", "README.md"), ("changelog.gz", "CHANGELOG")):
        if gzip.decompress(content[doc + name]) != read(os.path.join(ROOT, source)):
            problems.append("%s is not %s" % (name, source))
    for name, source in pages.items():
        if gzip.decompress(content[name]) != man_page(source, version):
            problems.append("%s is not man/%s with its version" % (name, source))
    problems += with_program(content["./usr/bin/calcolatrice"], unstripped)

    fields = {name: deb_field(path, name) for name in
              ("Package", "Version", "Architecture", "Depends", "Section", "Maintainer",
               "Description")}
    expected = {"Package": "calcolatrice", "Version": version, "Architecture": architecture(),
                "Section": "math"}
    for name, value in expected.items():
        if fields[name] != value:
            problems.append("%s is %r, want %r" % (name, fields[name], value))
    # Read off the binary: the C and C++ runtimes, each with a version.
    for library in ("libc6", "libstdc++6"):
        if not re.search(r"(^|, )%s \(>= [^)]+\)" % re.escape(library), fields["Depends"]):
            problems.append("Depends %r lacks %s" % (fields["Depends"], library))
    if not re.fullmatch(r"[^<>]+ <[^<>@\s]+@[^<>@\s]+>", fields["Maintainer"]):
        problems.append("Maintainer %r is not a name and an address" % fields["Maintainer"])
    summary, _, extended = fields["Description"].partition("\n")
    if "calculator" not in summary or "Italian" not in summary or len(extended.split()) < 20:
        problems.append("Description %r does not say what the program is" % fields["Description"])
    tally.problems(os.path.basename(path), problems)


# The tags lintian --pedantic may give the source package or the .deb,
# each with the reason it is kept rather than mended: none. An error or
# a warning is never kept.
KEPT_TAGS = {}


def check_lintian(tally, changes):
    """Debian's own checker, on the .changes (the source package and the
    .deb), with its informational, pedantic and experimental tags too, has
    nothing to say but the tags KEPT_TAGS names with their reasons."""
    # Named from its own folder: lintian reads a path beyond ASCII wrong
    # in the C locale, and skips what it cannot find, its exit status 0 in
    # some locales; what it skips is a problem too.
    lint = subprocess.run(["lintian", "--pedantic", "-I", "-E", "--tag-display-limit", "0",
                           os.path.basename(changes)], cwd=os.path.dirname(changes),
                          capture_output=True, text=True, timeout=600)
    problems = [] if lint.returncode == 0 else ["exit status %d" % lint.returncode]
    problems += [line for line in lint.stderr.splitlines()
                 if line.startswith("Skipping") or "No packages selected" in line]
    for line in lint.stdout.splitlines():
        tag = re.match(r"([EWIPXO]): \S+(?: \S+)?: (\S+)", line)
        if not tag or tag.group(1) in "EW" or tag.group(2) not in KEPT_TAGS:
            problems.append(line)
    tally.problems("lintian --pedantic -I -E " + os.path.basename(changes), problems)


def recorded_sums(path):
    """{name: SHA-256} of the files a .changes, .buildinfo or .dsc records."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    listed = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", text, re.M)
    return {} if not listed else {line.split()[2]: line.split()[0]
                                  for line in listed.group(1).splitlines()}


def check_from_dsc(tally, part, work):
    """The .changes, the .buildinfo and the .dsc record the files beside
    them with their sums; the .dsc, unpacked by dpkg-source (which checks
    it) in a folder of /tmp that WORK links to, and built there by dpkg-buildpackage as the release builds
    it (release/packaging/debian.sh), gives the .deb of PART, byte for
    byte."""
    import hashlib
    names = debian_source_names()
    for record in [names[0], names[2], names[3]]:
        sums = recorded_sums(needs(part, record, "release.package.native"))
        problems = [] if sums else ["it records no file"]
        for name, sum_ in sorted(sums.items()):
            there = os.path.join(part, name)
            if not os.path.exists(there):
                problems.append("%s is not beside it" % name)
            elif hashlib.sha256(read(there)).hexdigest() != sum_:
                problems.append("%s is not the file it records" % name)
        tally.problems("%s records the files beside it" % record, problems)
    if os.path.islink(work):
        shutil.rmtree(os.path.realpath(work), ignore_errors=True)
        os.unlink(work)
    shutil.rmtree(work, ignore_errors=True)
    # In a folder of /tmp, as the release builds it (release/packaging/debian.sh):
    # dpkg-buildflags maps no build path that holds a blank, as WORK may.
    os.makedirs(os.path.dirname(work), exist_ok=True)
    os.symlink(tempfile.mkdtemp(prefix="calcolatrice-from-dsc.", dir="/tmp"), work)
    work = os.path.realpath(work)
    tree = os.path.join(work, "calcolatrice-" + VERSION)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": work, "LC_ALL": "C.UTF-8",
           "TZ": "UTC0", "SOURCE_DATE_EPOCH": str(epoch())}
    steps = [["dpkg-source", "-x", os.path.join(part, names[0]), tree],
             ["dpkg-buildpackage", "-b", "--no-sign", "-j1"]]
    for step in steps:
        run = subprocess.run(step, cwd=work if step[0] == "dpkg-source" else tree, env=env,
                             capture_output=True, text=True, timeout=900)
        if not tally.problems(" ".join(step[:2]), [] if run.returncode == 0 else [
                "exit status %d; its output, from the end:\n%s" % (
                    run.returncode, "\n".join((run.stdout + run.stderr).splitlines()[-30:]))]):
            return
    rebuilt = os.path.join(work, deb_name())
    tally.problems("%s built from the .dsc in %s is the release's, byte for byte" % (
        deb_name(), work), [] if os.path.exists(rebuilt) and read(rebuilt) == read(
            os.path.join(part, deb_name())) else ["it differs (or was not made)"])


def check_man_pages(tally, path):
    """mandoc's lint, warnings included, has nothing to say of the .deb's
    man pages."""
    files = deb_files(path)
    for name in ("./usr/share/man/man1/calcolatrice.1.gz",
                 "./usr/share/man/it/man1/calcolatrice.1.gz"):
        if name not in files:
            tally.problems("mandoc -T lint -W warning " + name[1:], ["the .deb has no such page"])
            continue
        lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning"],
                              input=gzip.decompress(files[name][1]), capture_output=True)
        said = (lint.stdout + lint.stderr).decode("utf-8", "replace").strip()
        tally.problems("mandoc -T lint -W warning " + name[1:], [said] if said else [])


CHECKS = ("contents", "lintian", "man-pages", "hardening", "elf-note", "from-dsc",
          "autopkgtest", "offline-build")


def check(tally, which, part, *built):
    deb = needs(part, deb_name(), "release.package.native")
    if which == "offline-build":
        if len(built) != 1:
            sys.exit(__doc__)
        check_offline_build(tally, part, built[0])
    elif which == "autopkgtest":
        if len(built) != 2:
            sys.exit(__doc__)
        check_autopkgtest(tally, part, *built)
    elif which == "from-dsc":
        if len(built) != 1:
            sys.exit(__doc__)
        check_from_dsc(tally, part, built[0])
    elif which == "contents":
        check_deb(tally, deb, VERSION, epoch())
    elif which == "lintian":
        check_lintian(tally, needs(part, debian_source_names()[3], "release.package.native"))
    elif which == "man-pages":
        check_man_pages(tally, deb)
    elif which == "hardening":
        tally.problems("hardened: %s: /usr/bin/calcolatrice" % deb_name(),
                       with_program(deb_program(deb), hardening))
        for program in built:
            tally.problems("hardened: " + program, hardening(program))
    elif which == "elf-note":
        check_elf_note(tally, "calcolatrice.deb: /usr/bin/calcolatrice", deb_program(deb), {
            "type": "deb", "os": "debian", "osVersion": os_release()[1], "name": "calcolatrice",
            "version": VERSION, "architecture": architecture()})


def main():
    return driver(__doc__, {("--check", name): (
        lambda tally, *args, name=name: check(tally, name, *args), None) for name in CHECKS})

if __name__ == "__main__":
    sys.exit(main())
