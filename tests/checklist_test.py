#!/usr/bin/env python3
"""Follows RELEASING.md's checklist, "The release, step by step", as a
newcomer follows it, for the first release, of version 1.2, then for a
later one, 1.3, in the same clone, with throwaway keys:

    checklist_test.py WORK

WORK is made afresh, a folder whose path holds a blank and a letter
beyond ASCII: in it a git clone of this checkout (of its commit, as a
newcomer clones the project), the release key (a
throwaway OpenPGP key with a passphrase, made as sign_test.py makes its
keys, its signing subkey exported as RELEASING.md says), and the folder
that a web server on the loopback serves by https as HOST, with a
throwaway certificate that curl is told to trust.

The checklist is read from the clone's RELEASING.md: each numbered step
is an action, or the commands in its indented blocks, then what its
"Check:" says. Each step's commands are typed as they are, in one shell
at a pseudo terminal in the clone's top folder, the release key's
passphrase typed at each prompt for it. A step that starts "For a first
release", and a block after a sentence that does, are a first
release's only; a block after a sentence that starts "For a later
release" is a later release's only. Only the words in capitals that the
checklist's list above the steps defines are replaced, by the values of
substitutions(), whose names must be that list's. Every command must
succeed, and each Check is read in one of its forms:

    `COMMAND` prints `TEXT`      its standard output is TEXT
    `COMMAND` succeeds           its exit status is 0
    `COMMAND` says `TEXT`        its output holds TEXT
    it says `TEXT`, `TEXT`...    the step's output holds each
    its last line says `TEXT`    the step's last line of output holds it
    a Check paragraph's blocks   commands that must each succeed

A step that is an action the test cannot take (NOT_RUN) is named with
the reason; any other step without commands, a Check the test cannot
read, a placeholder the test does not know, and a step whose terminal
shows nothing new for IDLE seconds each fail the test. After both
releases, the published repository must hold both releases' packages,
the passphrase must not have been shown on the terminal, and no secret
key must be in the kept releases.
"""

import os
import re
import shlex
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time

from harness import ROOT, WebServer, at_terminal, driver
from sign_test import gpg, make_key

# The releases followed: (version, whether it is the first).
RELEASES = [("1.2", True), ("1.3", False)]
# The Makefile's make package, in the clone, builds the five builds
# afresh: a bound of its own.
STEP_TIMEOUT = 3600
CHECK_TIMEOUT = 300
# A step whose terminal shows nothing for this long waits on what the
# test does not answer: make package's builds show their progress.
IDLE = 600
# The release key's passphrase, its own: sign_test.py looks for its
# own on every process's command line while this test may be making its
# key beside it.
PASSPHRASE = "chiave-del-rilascio-5Wz"
# What the prompts for the release key's passphrase show: pinentry's
# (gpg's --import, git tag -s) and make sign's.
PROMPTS = (b"Passphrase:", b"the passphrase of the OpenPGP key")

# The steps that are actions the test cannot take: (how the step starts,
# why it is not taken).
NOT_RUN = [
    ("For a first release, make the release key",
     "the release key is a throwaway one, made by sign_test.py's make_key with a passphrase "
     "and its signing subkey exported as the key's machine exports it"),
    ("Choose the version",
     "the test's versions are %s, the first release then a later one" % " and ".join(
         version for version, _ in RELEASES)),
    ("Run the release's tests",
     "make test-package is ctest --preset release, the run this test is part of: its result "
     "is that of the preset's other tests, taken as given"),
    ("Push the bucket",
     "the bucket's remote is HOST's git service, and scoop runs on Windows"),
    ("Open a pull request to `microsoft/winget-pkgs`",
     "it is GitHub's, and winget validate runs on Windows"),
    ("Announce",
     "an announcement is made to people"),
]


def substitutions(work, address):
    """{placeholder: what the command line gets}: the only data the test
    adds to the checklist's commands."""
    quote = shlex.quote
    return {
        "X.Y": None,  # each release's
        "KEY_FILE": quote(os.path.join(work, "chiave del rilascio", "release-signing-key.asc")),
        "FINGERPRINT": None,  # the throwaway key's, once it is made
        "HOST": address.split("/")[2],
        "PATH": "calcolatrice/releases",
        "SITE": quote(os.path.join(work, "sito")),
        "HOMEPAGE": "https://calcolatrice.example/",
        "SCOOP_BUCKET": quote(os.path.join(work, "secchio scoop")),
        "WHAT CHANGED": "The release as the checklist test makes it.",
    }


class Step:
    def __init__(self, number, text):
        self.number, self.text = number, text
        # (True: a first release's only, False: a later one's, None: both;
        # its lines)
        self.blocks = []
        self.checks = []  # ("prints"|"succeeds"|"says"|"it says"|"last line", COMMAND, TEXT)
        self.check_blocks = []
        self.unread = []  # what of its Check the test cannot read

    def title(self):
        return "step %d (%s)" % (self.number, " ".join(self.text.split()[:6]))


def section(text):
    """The checklist's part of RELEASING.md: the list above the steps and
    the steps, as (preamble, [(number, lines)])."""
    if "## The release, step by step\n" not in text:
        sys.exit("checklist_test.py: RELEASING.md has no section \"The release, step by step\"")
    start = text.index("## The release, step by step\n")
    end = text.find("\n## ", start + 1)
    lines = text[start:end].splitlines()[1:]
    preamble, steps = [], []
    for line in lines:
        found = re.match(r"^(\d+)\. (.*)$", line)
        if found:
            steps.append((int(found.group(1)), [found.group(2)]))
        elif steps:
            steps[-1][1].append(line)
        else:
            preamble.append(line)
    return "\n".join(preamble), steps


def placeholders(preamble):
    """The words the list above the steps defines: each item's first code
    span, in capitals ("HOST/PATH" is two)."""
    found = []
    for item in re.findall(r"^- `([^`]+)`", preamble, re.M):
        if re.fullmatch(r"[A-Z][A-Z_ ./]*[A-Z]", item):
            found += item.split("/")
    return found


CHECK_FORMS = [
    ("prints", re.compile(r"`([^`]+)` prints `([^`]*)`")),
    ("succeeds", re.compile(r"`([^`]+)` succeeds")),
    ("says", re.compile(r"`([^`]+)` says `([^`]+)`")),
    ("last line", re.compile(r"its last line says `([^`]+)`")),
    ("it says", re.compile(r"\bit says ((?:`[^`]+`(?:,\s*|\s+and\s+)?)+)")),
]


def read_step(number, lines):
    """A Step from its lines: its blocks (lines indented past its text,
    each a first release's or a later one's where the last sentence
    before it starts "For a first release" or "For a later release", a
    Check's where they follow "Check:"), and the forms of its Check."""
    step = Step(number, "")
    prose, paragraph, block = [], [], None

    def end_paragraph():
        if paragraph:
            prose.append(" ".join(paragraph))
            paragraph.clear()

    for line in lines:
        if re.match(r"^ {7,}\S", line):
            end_paragraph()
            if block is None:
                block = []
                if any("Check:" in p for p in prose):
                    step.check_blocks.append(block)
                else:
                    step.blocks.append((release_of(prose[-1] if prose else ""), block))
            block.append(line.strip())
        else:
            block = None
            if line.strip():
                paragraph.append(line.strip())
            else:
                end_paragraph()
    end_paragraph()
    step.text = " ".join(prose)
    if "Check:" in step.text:
        check = step.text[step.text.index("Check:") + len("Check:"):]
        for kind, form in CHECK_FORMS:
            for found in form.finditer(check):
                if kind == "it says":
                    for said in re.findall(r"`([^`]+)`", found.group(1)):
                        step.checks.append((kind, None, said))
                elif kind == "last line":
                    step.checks.append((kind, None, found.group(1)))
                elif kind == "succeeds":
                    step.checks.append((kind, found.group(1), None))
                else:
                    step.checks.append((kind, found.group(1), found.group(2)))
            check = form.sub(" ", check)
        step.unread = re.findall(r"`[^`]+`", check)
    return step


def release_of(paragraph):
    """True where the paragraph's last sentence is a first release's, False
    where it is a later one's, else None."""
    last = re.split(r"(?<=[.;])\s+", paragraph)[-1]
    return (True if last.startswith("For a first release") else
            False if last.startswith("For a later release") else None)


def substitute(command, table):
    names = sorted(table, key=len, reverse=True)
    pattern = re.compile(r"(?<![A-Z0-9_])(%s)(?![A-Z0-9_])" % "|".join(map(re.escape, names)))
    return pattern.sub(lambda m: table[m.group(1)], command)


def typed_at_terminal(script, cwd, env, timeout):
    """Runs the step's commands in one shell at a pseudo terminal, typing
    the passphrase at each prompt for it; a run whose terminal shows
    nothing for IDLE seconds is killed: (exit status, what the terminal
    showed, how many prompts)."""
    seen = {"at": 0, "prompts": 0, "shown": time.monotonic(), "idle": False}

    def watch(master, proc, shown):
        if time.monotonic() - seen["shown"] > IDLE and proc.poll() is None:
            seen["idle"] = True
            os.killpg(proc.pid, signal.SIGKILL)

    def answer(master, shown):
        seen["shown"] = time.monotonic()
        while True:
            places = [p for p in (shown.find(prompt, seen["at"]) for prompt in PROMPTS) if p >= 0]
            if not places:
                # A prompt may arrive in two pieces: look again from
                # just before the end.
                seen["at"] = max(seen["at"], len(shown) - 64)
                return
            seen["at"] = min(places) + 1
            seen["prompts"] += 1
            os.write(master, PASSPHRASE.encode() + b"\r")

    command = ["bash", "-e", "-c", "cd %s\n%s" % (shlex.quote(cwd), script)]
    status, shown = at_terminal(command, env, timeout, watch, answer)
    if seen["idle"]:
        status = "killed, its terminal silent for %d s" % IDLE
    return status, shown, seen["prompts"]


def plain(shown):
    """What the terminal showed, as text, without its escape sequences."""
    text = shown.decode("utf-8", "replace")
    text = re.sub(r"\x1b\[[0-9;?=>]*[A-Za-z]|\x1b[()][0-9A-Za-z]|\x1b[=>]", "", text)
    return text.replace("\r\n", "\n").replace("\r", "\n")


def make_release_key(work, table):
    """The throwaway release key, with a passphrase, and KEY_FILE, its
    signing subkey alone, as RELEASING.md's gpg commands export it. The
    key's own machine is a short folder in /tmp, for gpg-agent's sockets,
    removed once KEY_FILE is written."""
    os.makedirs(os.path.join(work, "chiave del rilascio"))
    machine = tempfile.mkdtemp(prefix="chiave.", dir="/tmp")
    home = os.path.join(machine, "k")
    try:
        fingerprint = make_key(home, "calcolatrice release key", passphrase=PASSPHRASE)
        with open(shlex.split(table["KEY_FILE"])[0], "w") as f:
            f.write(gpg(home, "--armor", "--export-secret-subkeys", fingerprint,
                        passphrase=PASSPHRASE))
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], capture_output=True)
        shutil.rmtree(machine, ignore_errors=True)
    return fingerprint


def tls_context(work):
    """A throwaway certificate of 127.0.0.1, its own authority: the server's
    context, and the file that curl is told to trust."""
    folder = os.path.join(work, "certificato")
    os.makedirs(folder)
    cert, key = os.path.join(folder, "host.pem"), os.path.join(folder, "host.key")
    made = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                           "-days", "2", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1"],
                          capture_output=True, text=True, timeout=CHECK_TIMEOUT)
    if made.returncode != 0:
        sys.exit("checklist_test.py: openssl could not make the server's certificate: " +
                 made.stderr.strip())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context, cert


def newcomer(home, cert):
    """The environment of the newcomer's shell: a home of its own (its gpg
    and git are new), an identity for git and the CHANGELOG's trailer
    whose e-mail names no key, a terminal, curl trusting HOST's
    certificate, and none of what CTest tells its tests (no
    SOURCE_DATE_EPOCH: the CHANGELOG dates the release)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("SOURCE_DATE_EPOCH", "CALCOLATRICE_FACTS", "GNUPGHOME", "MAKEFLAGS",
                        "MFLAGS", "MAKELEVEL", "GPG_TTY")}
    env.update(HOME=home, TERM="xterm", CURL_CA_BUNDLE=cert,
               GIT_AUTHOR_NAME="Release Manager", GIT_AUTHOR_EMAIL="manager@example.invalid",
               GIT_COMMITTER_NAME="Release Manager",
               GIT_COMMITTER_EMAIL="manager@example.invalid",
               DEBFULLNAME="Release Manager", DEBEMAIL="manager@example.invalid")
    return env


def clone(work):
    """A git clone of this checkout's commit, in a folder whose path holds
    a blank and a letter beyond ASCII, pointed at this checkout's cache of
    the C library (build-sources/), as release.second-build points its
    copy."""
    target = os.path.join(work, "rilascio di prova è", "calcolatrice")
    os.makedirs(os.path.dirname(target))
    done = subprocess.run(["git", "clone", "--quiet", ROOT, target], capture_output=True,
                          text=True, timeout=CHECK_TIMEOUT)
    if done.returncode != 0:
        sys.exit("checklist_test.py: git clone %s failed: %s" % (ROOT, done.stderr.strip()))
    os.makedirs(os.path.join(ROOT, "build-sources"), exist_ok=True)
    os.symlink(os.path.join(ROOT, "build-sources"), os.path.join(target, "build-sources"))
    return target


def run_check(command, cwd, env):
    done = subprocess.run(["bash", "-c", command], cwd=cwd, env=env, capture_output=True,
                          timeout=CHECK_TIMEOUT, stdin=subprocess.DEVNULL)
    return (done.returncode, done.stdout.decode("utf-8", "replace"),
            done.stderr.decode("utf-8", "replace"))


def check_step(tally, step, table, output, cwd, env):
    """Each form of the step's Check: whether all of them pass."""
    failed = tally.failed
    lines = [line for line in output.splitlines() if line.strip()]
    for kind, command, text in step.checks:
        command = substitute(command, table) if command else None
        text = substitute(text, table) if text is not None else None
        if kind == "it says":
            tally.check("%s: it says %s" % (step.title(), text), text in output,
                        "its output: %s" % output.strip()[-1500:])
        elif kind == "last line":
            last = lines[-1] if lines else ""
            tally.check("%s: its last line says %s" % (step.title(), text), text in last,
                        "its last line: %r" % last)
        else:
            status, out, err = run_check(command, cwd, env)
            if kind == "prints":
                ok = status == 0 and out.strip() == text
            elif kind == "succeeds":
                ok = status == 0
            else:
                ok = status == 0 and text in out + err
            tally.check("%s: `%s` %s%s" % (step.title(), command, kind,
                                            " " + text if text is not None else ""), ok,
                        "exit status %d, output: %s" % (status, (out + err).strip()[-1500:]))
    for block in step.check_blocks:
        script = substitute("\n".join(block), table)
        status, out, err = run_check("set -e\n" + script, cwd, env)
        tally.check("%s: its Check's commands succeed" % step.title(), status == 0,
                    "exit status %d: %s" % (status, (out + err).strip()[-1500:]))
    return tally.failed == failed


def follow(tally, work):
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    work = os.path.join(work, "prova è")
    os.makedirs(work)
    context, cert = tls_context(work)
    site = os.path.join(work, "sito")
    os.makedirs(site)
    # gpg-agent's sockets go in the home's .gnupg, whose path must be
    # short: the newcomer's home is in /tmp.
    home = tempfile.mkdtemp(prefix="casa.", dir="/tmp")
    env = newcomer(home, cert)
    try:
        with WebServer(site, context) as server:
            table = substitutions(work, server.address)
            table["FINGERPRINT"] = make_release_key(work, table)
            top = clone(work)
            with open(os.path.join(top, "RELEASING.md"), encoding="utf-8") as f:
                preamble, raw = section(f.read())
            defined = placeholders(preamble)
            tally.problems("the checklist's placeholders are those the test replaces",
                           ["the checklist defines %s, which the test does not replace" % p
                            for p in defined if p not in table] +
                           ["the test replaces %s, which the checklist does not define" % p
                            for p in table if p not in defined])
            steps = [read_step(number, lines) for number, lines in raw]
            tally.problems("the checklist's steps are numbered 1, 2, 3...", [] if [
                s.number for s in steps] == list(range(1, len(steps) + 1)) else [
                "they are %s" % [s.number for s in steps]])
            shown = os.path.join(work, "terminale")
            for version, first in RELEASES:
                print("-- release %s, %s" % (version, "the first" if first else "a later one"),
                      flush=True)
                if not follow_steps(tally, steps, dict(table, **{"X.Y": version}), first, top,
                                    env, shown):
                    break
            else:
                pool = os.path.join(site, table["PATH"], "apt", "pool")
                debs = sorted(name for _, _, files in os.walk(pool) for name in files
                              if name.startswith("calcolatrice_"))
                tally.problems("the published repository holds every release's package", [
                    "its pool holds %s" % debs] if debs != [
                    "calcolatrice_%s_amd64.deb" % v for v, _ in RELEASES] else [])
            problems = []
            if os.path.exists(shown):
                with open(shown, "rb") as f:
                    if PASSPHRASE.encode() in f.read():
                        problems.append("the terminal showed the passphrase")
            for version, _ in RELEASES:
                for folder, _, files in os.walk(os.path.join(top, "dist-" + version)):
                    for name in files:
                        with open(os.path.join(folder, name), "rb") as f:
                            data = f.read()
                        if b"PRIVATE KEY BLOCK" in data or PASSPHRASE.encode() in data:
                            problems.append("%s holds a secret" % os.path.join(folder, name))
            tally.problems("no secret shown on the terminal or kept in the releases", problems)
    finally:
        subprocess.run(["gpgconf", "--homedir", os.path.join(home, ".gnupg"), "--kill", "all"],
                       capture_output=True)
        shutil.rmtree(home, ignore_errors=True)


def follow_steps(tally, steps, table, first, top, env, log):
    """Each step in turn, for a first release or (`first` false) a later
    one, up to the first that fails, whose output is appended to `log`:
    whether every step passed."""
    for step in steps:
        reason = next((why for start, why in NOT_RUN if step.text.startswith(start)), None)
        if reason:
            print("not run: %s: %s" % (step.title(), reason), flush=True)
            continue
        if step.text.startswith("For a first release") and not first:
            print("not run: %s: a first release's" % step.title(), flush=True)
            continue
        blocks = [lines for of, lines in step.blocks if of is None or of == first]
        if not blocks:
            return tally.check("%s is commands, or an action the test knows" % step.title(),
                               False, "it has no commands, and the test does not know it: %s"
                               % step.text)
        if step.unread or not (step.checks or step.check_blocks):
            return tally.check("%s: its Check is one the test reads" % step.title(), False,
                               "it cannot read %s in: %s" % (
                                   step.unread or "any check",
                                   step.text[step.text.find("Check:"):]))
        script = substitute("\n".join(line for block in blocks for line in block), table)
        started = time.monotonic()
        print("step %d: %s" % (step.number, script.replace("\n", "; ")), flush=True)
        status, shown, prompts = typed_at_terminal(script, top, env, STEP_TIMEOUT)
        with open(log, "ab") as f:
            f.write(shown)
        output = plain(shown)
        if not tally.check("%s: its commands succeed (%.0f s, %d passphrase prompts)" % (
                step.title(), time.monotonic() - started, prompts), status == 0,
                "exit status %s, after: %s" % ("still running" if status is None else status,
                                               output.strip()[-3000:])):
            return False
        if not check_step(tally, step, table, output, top, env):
            return False
    return True


def main():
    return driver(__doc__, {(): (follow, 1)})


if __name__ == "__main__":
    sys.exit(main())
