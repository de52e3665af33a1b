#!/usr/bin/env python3
"""Checks that what the documents show of the program is what it does: the
README's sample session, the man pages' example and diagnostics, the
program's texts that LEGGIMI.txt and the man pages quote, the version and
date each document carries, and the names RELEASING.md gives the program
for all time (the record of the facts', where a build's is given: the
installed program's checks, debian/tests, have none).

    docs_test.py -- PROGRAM [ARG...]

PROGRAM is the native program; its real output is what the documents are
compared with, so a changed text, menu or result in either fails here.
"""

import argparse
import os
import re
import sys
import tempfile

from harness import (Expected, MENU, P1, P2, ROOT, differences, driver, facts, recorded,
                     run_bounded)
from harness import version as project_version

MAN_PAGES = ("man/calcolatrice.1", "man/it/calcolatrice.1")


def read(name):
    """A document's text; LEGGIMI.txt starts with a byte-order mark, which
    is not part of it."""
    with open(os.path.join(ROOT, name), encoding="utf-8-sig") as f:
        return f.read()


def terminal(output, typed):
    """What a terminal shows of a session: the program's output, with each
    line typed echoed where the program waits for it, which is after each
    prompt and each menu."""
    waits = re.compile("|".join(re.escape(text) for text in (P1, P2, MENU)))
    shown, start, typed = "", 0, list(typed)
    for wait in waits.finditer(output):
        shown += output[start:wait.end()]
        start = wait.end()
        if typed:
            shown += typed.pop(0) + "\n"
    return shown + output[start:]


def line_of(text, offset):
    """The number of the line of `text` that holds `offset`, from 1."""
    return text.count("\n", 0, offset) + 1


def compare(tally, name, program_shows, document, source, first_line):
    """What the program shows against what the document, `source`, shows
    from its line `first_line` on; a difference names the document's own
    line."""
    want = Expected(document.encode(), lambda line, column: "%s:%d" % (source, first_line + line))
    tally.check(name, document == program_shows,
                differences(program_shows.encode(), want) or "")


def check_readme_session(tally, program):
    """The README's session, typed at a terminal: the block from
    `$ calcolatrice` to the farewell with the shell's prompt after it."""
    typed = ["7", "2", "D", "U"]
    block = re.search(r"^    \$ calcolatrice\n(?:    .*\n)*?    .*\$\n", read("README.md"), re.M)
    if not block:
        tally.check("README.md: the session", False, "no block from '$ calcolatrice' to a '$'")
        return
    document = "".join(line[4:] + "\n" for line in block.group(0).splitlines())
    output = run_bounded(program, "".join(line + "\n" for line in typed).encode()).stdout
    shown = "$ calcolatrice\n" + terminal(output.decode(), typed)
    compare(tally, "README.md: the session", shown + "$\n", document, "README.md",
            line_of(read("README.md"), block.start()))


def roff_block(page, section):
    """The lines of the first literal display in a section of a man page,
    mdoc's (.Bd -literal) or man's (.EX), with roff's escapes of a
    backslash, a minus and nothing undone, and the page's line number of
    the first; (None, 0) where there is none."""
    found = re.search(r'^\.S[hH] "?%s"?\n.*?^\.(?:Bd -literal[^\n]*|EX)\n(.*?)^\.(?:Ed|EE)$'
                      % section, page, re.M | re.S)
    if not found:
        return None, 0
    return (found.group(1).replace("\\e", "\\").replace("\\-", "-").replace("\\&", ""),
            line_of(page, found.start(1)))


def check_man_example(tally, program, source, section):
    """The example: a printf piped into the program, and all it writes."""
    name = "%s: the example" % source
    block, first_line = roff_block(read(source), section)
    command = re.match(r"\$ printf '([^']*)' \| calcolatrice\n", block or "")
    if not command:
        tally.check(name, False, "no example that pipes a printf into calcolatrice")
        return
    data = command.group(1).replace("\\n", "\n").encode()
    output = run_bounded(program, data).stdout.decode()
    compare(tally, name, command.group(0) + output + "$\n", block, source, first_line)


def diagnostics(program):
    """The lines the program writes for input that cannot be read and for
    output that cannot be written."""
    with tempfile.TemporaryDirectory() as folder:
        descriptor = os.open(folder, os.O_RDONLY)
        try:
            unreadable = run_bounded(program, descriptor).stderr.decode()
        finally:
            os.close(descriptor)
    with open("/dev/full", "wb") as full:
        unwritable = run_bounded(program, b"7 2\nU\n", stdout=full).stderr.decode()
    unknown = run_bounded(program + ["--verbose"], b"").stderr.decode()
    return unreadable + unwritable + unknown


def check_diagnostics(tally, program):
    lines = diagnostics(program)
    for source, section in zip(MAN_PAGES, ("DIAGNOSTICS", "DIAGNOSTICA")):
        block, first_line = roff_block(read(source), section)
        compare(tally, "%s: the diagnostics" % source, lines, block or "", source, first_line)
    # The Windows section quotes the exe's reasons, which differ.
    readme = read("README.md").split("\n## Windows\n")[0]
    quoted = re.findall(r"`(calcolatrice: [^`]*)`", readme.replace("\n", " "))
    wrong = [line for line in quoted if line not in lines.splitlines()]
    tally.check("README.md: the diagnostics", quoted and not wrong,
                "not the program's: %s" % wrong if wrong else "quotes none")


def check_quoted_texts(tally, program):
    """Every text of the program that LEGGIMI.txt or a man page quotes is
    one the program writes."""
    output = run_bounded(program, b"x\n0 5\nD\ns\nU\n").stdout.decode()
    quoted = {"LEGGIMI.txt": re.findall(r"«([^»]+)»", read("LEGGIMI.txt")),
              "man/calcolatrice.1": re.findall(r'^\.Dq Li "([^"]+)"', read(MAN_PAGES[0]), re.M),
              "man/it/calcolatrice.1": re.findall(r"«([^»]+)»", read(MAN_PAGES[1]))}
    for source, texts in quoted.items():
        wrong = [text for text in texts if text not in output]
        tally.check("%s: the texts it quotes" % source, texts and not wrong,
                    "not the program's: %s" % wrong if wrong else "quotes none")


def check_versions(tally):
    """The version lives in the CMake project alone: the changelog's top
    entry names it, and the other documents take it from the build."""
    version = project_version()
    top = re.match(r"calcolatrice \(([^)]+)\)", read("CHANGELOG"))
    tally.check("CHANGELOG: the top entry is version " + version,
                top is not None and top.group(1) == version,
                "the top entry is %s" % (top.group(1) if top else "not an entry"))
    for source in MAN_PAGES + ("LEGGIMI.txt",):
        text = read(source)
        tally.check("%s: the version comes from the build" % source,
                    "calcolatrice @PROJECT_VERSION@" in text and not re.search(
                        r"calcolatrice \d", text),
                    "it should name calcolatrice @PROJECT_VERSION@, and no version of its own")
    # The man pages are dated by the build, as the packages are.
    for source, date in zip(MAN_PAGES, ("@CALCOLATRICE_MAN_DATE_MDOC@", "@CALCOLATRICE_MAN_DATE@")):
        tally.check("%s: the date comes from the build" % source, date in read(source),
                    "it should be dated %s, which the build fills in" % date)


def check_release_facts(tally):
    """RELEASING.md writes down the names package managers know the
    program by, for all time, as the record of the facts holds them: each
    line that gives one gives the record's."""
    record = facts()
    text = read("RELEASING.md")
    for what, pattern, want in (
            ("the UpgradeCode", r"UpgradeCode[^`]{0,40}`\{([0-9A-F-]{36})\}`", record["upgrade_code"]),
            ("the PackageIdentifier", r"PackageIdentifier[^`]{0,40}`([A-Za-z0-9]+\.[A-Za-z0-9]+)`",
             record["winget_id"])):
        found = list(re.finditer(pattern, text))
        wrong = ["RELEASING.md:%d gives %s, the record %s" % (line_of(text, m.start()),
                                                            m.group(1), want)
                 for m in found if m.group(1) != want]
        tally.problems("RELEASING.md: %s is the record's" % what,
                       wrong + ([] if found else ["RELEASING.md gives none"]))


def check_documents(tally, options, program):
    check_readme_session(tally, program)
    for source, section in zip(MAN_PAGES, ("EXAMPLES", "ESEMPI")):
        check_man_example(tally, program, source, section)
    check_diagnostics(tally, program)
    check_quoted_texts(tally, program)
    check_versions(tally)
    # The names RELEASING.md gives are checked against a build's record;
    # the installed program's checks (debian/tests) have none.
    if recorded():
        check_release_facts(tally)


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].strip())
    return driver(None, check_documents, parser=parser)


if __name__ == "__main__":
    sys.exit(main())
