#!/usr/bin/env python3
"""Checks that every path a contributors' page gives, in its code spans,
is one that is there:

    docs_paths_test.py PAGE...

- a path in the repository (its first part a file or folder git tracks
  at the top) must be a file git tracks, or a folder that holds some;
- a path in a build's folder (its first part a folder beginning "build"
  or dist/) must start with the folder of a preset CMake lists (as
  cmake/configure.cmake derives it from the preset's name), or one a
  tracked file other than the pages names; below a preset's folder, each
  part must be a folder of the sources that CMake adds (the build's
  folder mirrors it) or a name the CMake files of that folder give.

A part that no CMake file gives but that holds a word in capitals
(FOLDER, VERSION, TRIPLET) stands for any name, and ends the check of
that path. Absolute paths are the system's, not
checked.
"""

import os
import re
import subprocess
import sys

from harness import ROOT, driver

PLACEHOLDER = re.compile(r"[A-Z][A-Z0-9_]*[A-Z0-9]")
SPAN = re.compile(r"`([^`\n]+)`")


def tracked():
    listing = subprocess.run(["git", "-C", ROOT, "ls-files"], capture_output=True, text=True)
    if listing.returncode != 0 or not listing.stdout:
        sys.exit("docs_paths_test.py: git lists no tracked file in %s: %s"
                 % (ROOT, listing.stderr.strip()))
    return listing.stdout.splitlines()


def preset_folders():
    """Each configure preset's folder, relative to the sources, and whether
    it configures the release project: the presets as CMake lists them,
    each one's folder as cmake/configure.cmake derives it from its name."""
    listed = subprocess.run(["cmake", "--list-presets=configure"], cwd=ROOT, capture_output=True,
                            text=True)
    names = re.findall(r'^\s+"([^"]+)"', listed.stdout, re.M)
    if listed.returncode != 0 or not names:
        sys.exit("docs_paths_test.py: cmake --list-presets lists no preset: %s"
                 % listed.stderr.strip())
    folders = {}
    for name in names:
        folder = subprocess.run(["cmake", "-P", os.path.join(ROOT, "cmake", "configure.cmake"),
                                 "folder", name], capture_output=True, text=True,
                                check=True).stdout.strip()
        folders[os.path.relpath(folder, ROOT)] = name == "release"
    return folders


def paths_in(text):
    """The words of the page's code spans that look like paths."""
    for span in SPAN.findall(text):
        for word in span.split():
            word = word.split("=")[-1].strip("'\"(),;:")
            if "/" in word and not word.startswith(("/", "$", "<", "http", "-")):
                yield word


class Sources:
    def __init__(self, files):
        self.files = set(files)
        self.folders = {os.path.dirname(f) for f in files}
        for folder in list(self.folders):
            while folder:
                folder = os.path.dirname(folder)
                self.folders.add(folder)
        self.top = {f.split("/")[0] for f in files}
        self.texts = {}

    def text(self, name):
        if name not in self.texts:
            with open(os.path.join(ROOT, name), encoding="utf-8", errors="replace") as f:
                self.texts[name] = f.read()
        return self.texts[name]

    def cmake_files(self, folder, release):
        """The CMake files that say what a build makes in the folder of
        the sources FOLDER ('' for the top)."""
        if folder == "":
            if release:
                # The release project writes its record of the facts too.
                return ["CMakeLists.txt", "cmake/facts.cmake"]
            return ["CMakeLists.txt"] + sorted(
                f for f in self.files if f.startswith("cmake/") and f.endswith(".cmake"))
        return sorted(f for f in self.files
                      if os.path.dirname(f) == folder
                      and (f.endswith("/CMakeLists.txt") or f.endswith(".cmake")))

    def names(self, files, name):
        """Whether any of FILES gives NAME, or the target whose program or
        library a build names so (NAME.exe, libNAME.so)."""
        stem = re.sub(r"^lib(.+)\.so$|^(.+)\.exe$", lambda m: m.group(1) or m.group(2), name)
        words = [re.compile(r"(?<![\w.-])" + re.escape(n) + r"(?![\w-])") for n in {name, stem}]
        return any(word.search(self.text(f)) for f in files for word in words)


def check_repository(sources, path):
    path = path.rstrip("/")
    if path in sources.files or path in sources.folders:
        return None
    return "%s: git tracks no such file or folder" % path


def check_build(sources, folders, others, path):
    """What is wrong with a build path, or None; OTHERS are the tracked
    files that may name a folder no preset builds in."""
    parts = [p for p in path.rstrip("/").split("/") if p not in ("", ".")]
    first = parts[0]
    if first not in folders:
        if sources.names(others, first):
            return None
        return "%s: no preset builds in %s/, and no tracked file names it" % (path, first)
    folder, release = "", folders[first]
    for part in parts[1:]:
        sub = part if folder == "" else folder + "/" + part
        if sub + "/CMakeLists.txt" in sources.files:
            folder = sub
            continue
        files = sources.cmake_files(folder, release)
        if sources.names(files, part) or PLACEHOLDER.search(part):
            return None
        return ("%s: %s is neither a folder CMake adds in %s/ nor a name %s gives"
                % (path, part, folder or ".", ", ".join(files)))
    return None


def check_pages(tally, *pages):
    sources = Sources(tracked())
    folders = preset_folders()
    others = [f for f in sources.files if f not in pages and not f.endswith(".md")]
    for page in pages:
        if page not in sources.files:
            tally.check(page, False, "git does not track %s" % page)
            continue
        problems = []
        for path in sorted(set(paths_in(sources.text(page)))):
            first = path.split("/")[0]
            if first.startswith("build") or first == "dist":
                problem = check_build(sources, folders, others, path)
            elif first in sources.top:
                problem = check_repository(sources, path)
            else:
                continue
            if problem:
                problems.append(problem)
        tally.problems("the paths of %s" % page, problems)


def main():
    return driver("usage: docs_paths_test.py PAGE...", {(): (check_pages, None)},
                  show_passes=False)


if __name__ == "__main__":
    sys.exit(main())
