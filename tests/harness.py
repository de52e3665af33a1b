"""What the test drivers and the benchmark share: the program's texts, the
`-- PROGRAM` command lines, one bounded run, a run at a terminal, one
message for two outputs that differ (every line that does), a web server
on the loopback, and the tally of checks with its closing line.

Run, it runs a program of a build as that build's own tests run it, by
the build's emulator (none for this machine's programs), which it reads
off the build's record of its facts (facts.json, cmake/facts.cmake):

    harness.py --emulator-of=FOLDER PROGRAM [ARG...]
"""

import difflib
import fcntl
import glob
import http.server
import json
import linecache
import os
import re
import select
import subprocess
import sys
import termios
import threading
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Testo(str):
    """A text the program should write, which knows where in the tests'
    sources each of its pieces is written, so that a check that finds
    the program's output different can name the line to look at. Joined
    with + or repeated with *, it keeps its pieces' places; a plain str
    joined to it has none."""

    def __new__(cls, text, pieces=()):
        self = super().__new__(cls, text)
        self.pieces = tuple(pieces)  # (start, end, file, first line)
        return self

    def __add__(self, other):
        if not isinstance(other, str):
            return NotImplemented
        return Testo(str(self) + other, self.pieces + _shifted(other, len(self)))

    def __radd__(self, other):
        if not isinstance(other, str):
            return NotImplemented
        return Testo(other + str(self), _shifted(other, 0) + _shifted(self, len(other)))

    def __mul__(self, count):
        joined = Testo("")
        for _ in range(count):
            joined = joined + self
        return joined

    __rmul__ = __mul__

    def where(self, offset):
        """"FILE:LINE" of the source line that writes the character at
        `offset`, or None where no piece of the text has a place."""
        for start, end, path, first in self.pieces:
            if start <= offset < end:
                lines = str(self)[start:end].splitlines()
                index = str(self)[start:offset].count("\n")
                content = lines[index] if index < len(lines) else ""
                # A text of several lines is written one a line, from the
                # call's line or the one after it.
                for line in (first + index, first + 1 + index):
                    if content and content in linecache.getline(os.path.join(ROOT, path), line):
                        return "%s:%d" % (path, line)
                return "%s:%d, its line %d" % (path, first, index + 1)
        return None


def _shifted(text, by):
    return tuple((s + by, e + by, p, f) for s, e, p, f in getattr(text, "pieces", ()))


def testo(text):
    """`text` as a Testo whose place is the line that calls this."""
    caller = sys._getframe(1)
    path = os.path.relpath(os.path.abspath(caller.f_code.co_filename), ROOT)
    return Testo(text, [(0, len(text), path, caller.f_lineno)])


class Expected(bytes):
    """The bytes a check expects, which can say where in the sources the
    expectation at a line and column of them is written: `where(line,
    column)` gives "FILE:LINE" or None."""

    def __new__(cls, data, where=None):
        self = super().__new__(cls, data)
        self.where = where or (lambda line, column: None)
        return self


def expected(text, crlf=False, default=None):
    """The bytes the program writes for `text`, with CR LF line ends where
    `crlf`, as an Expected: a line of a Testo's piece is placed where the
    piece is written, any other at `default`."""
    data = text.encode("utf-8")
    if crlf:
        data = data.replace(b"\n", b"\r\n")

    def where(line, column):
        offset = sum(map(len, text.splitlines(True)[:line])) + column
        place = text.where(offset) if isinstance(text, Testo) else None
        return place or default

    return Expected(data, where)


# The program's texts, each with the line end that follows it.
P1 = testo(" inserisci il primo numero\n")
P2 = testo(" inserisci il secondo numero\n")
MENU = testo(
    "Scegli la tua opzione\n"
    "******************************\n"
    " S: somma\n"
    " O: sottrazione\n"
    " M: moltiplicazione\n"
    " D: divisione\n"
    " U: uscita\n"
    "******************************\n"
)
SBAGLIATO = testo(" I numeri inseriti sono sbagliati\n")
RIFIUTO = testo("Hai inserito dei numeri uguali a 0, cambia numeri \n")
ADDIO = testo(" sei uscito dal case")


def aiuto(windows=False):
    """What -h and --help print; on Windows /? is a help option too."""
    if windows:
        sinossi, voci = "[/? | -h | --help | --version]", (
            "  /?, -h, --help  mostra questo aiuto ed esce\n"
            "  --version       mostra la versione ed esce\n")
    else:
        sinossi, voci = "[-h | --help | --version]", (
            "  -h, --help  mostra questo aiuto ed esce\n"
            "  --version   mostra la versione ed esce\n")
    return testo("Uso: calcolatrice " + sinossi + "\n"
                 "Calcolatrice interattiva: chiede due numeri, poi mostra un menu\n"
                 "(S somma, O sottrazione, M moltiplicazione, D divisione, U uscita)\n"
                 "e lo ripropone dopo ogni risultato, fino alla scelta U.\n"
                 "Senza opzioni avvia il dialogo.\n"
                 "\n" + voci)


# The record of the project's facts, which CMake writes in each build's
# folder and that of the release's project (cmake/facts.cmake); every
# test is told where its project's is.
FACTS = "CALCOLATRICE_FACTS"


def record(folder):
    """The record of the facts in the build folder `folder`."""
    path = os.path.join(folder, "facts.json")
    if not os.path.exists(path):
        sys.exit("%s: %s holds no configured build (no facts.json): make it first" % (
            os.path.basename(sys.argv[0]), folder))
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def source_facts():
    """The facts the sources give where no build recorded them (the
    installed program's checks, debian/tests): the version, as the top
    entry of the Debian package's changelog gives it."""
    with open(os.path.join(ROOT, "debian", "changelog"), encoding="utf-8") as f:
        top = re.match(r"calcolatrice \(([^)]+)\)", f.read())
    if not top:
        sys.exit("%s: debian/changelog has no top entry of calcolatrice" % os.path.basename(
            sys.argv[0]))
    return {"version": top.group(1)}


def recorded():
    """Whether a build's record of the facts is given (facts)."""
    return FACTS in os.environ


def facts():
    """The project's facts, from the record CALCOLATRICE_FACTS names: CTest
    names one for every test, and a driver run by hand takes that of the
    build whose program it is given (see `parse`); with neither, those the
    sources give (source_facts)."""
    if FACTS not in os.environ:
        return source_facts()
    if not os.path.exists(os.environ[FACTS]):
        sys.exit("%s: %s=%s, which is not there: configure that build again" % (
            os.path.basename(sys.argv[0]), FACTS, os.environ[FACTS]))
    with open(os.environ[FACTS], encoding="utf-8") as f:
        return json.load(f)


def version():
    """The project's version, as the record gives it."""
    return facts()["version"]


def unknown_argument(argument):
    """The line on standard error for an argument the program does not take."""
    return "calcolatrice: argomento non riconosciuto: %s; vedi calcolatrice --help\n" % argument


def somma(v):
    return testo("La somma dei due numeri e' ") + v + "\n"


def sottrazione(v):
    return testo("La sottrazione dei due numeri e' ") + v + "\n"


def moltiplicazione(v):
    return testo("La moltiplicazione dei due numeri e' ") + v + "\n"


def divisione(v):
    return testo("La divisione dei due numeri e' ") + v + "\n"


# How long a run may take. A whole scripted session takes well under a
# second, under Wine too; a run that outlasts this bound has hung, and
# the bound only keeps a hang from stalling the suite.
RUN_TIMEOUT = 60.0
# How long to wait for an answer the program owes at once: a prompt or a
# menu after a line typed, whose absence means a line that was never
# flushed. An exe under Wine answers a line in a few milliseconds; the
# bound leaves a wide margin and still fails a missing flush within
# seconds.
ANSWER_TIMEOUT = 5.0
# The first answer comes after the program has started: an exe starts
# in a fraction of a second with Wine's server already up; a cold server
# takes far longer, which the Wine fixture (tests/fixtures/wine.sh) pays once
# before any test.
START_TIMEOUT = 20.0
# The 32-bit exe emulated by qemu is far slower, every Wine program in
# it emulated too (CONTRIBUTING's CI times show how much). While a qemu
# route's binfmt_misc entry is registered (tests/fixtures/qemu-i386.sh),
# this run's or another's, the bounds are six times the native ones,
# which still fails a hang within minutes.
if glob.glob("/proc/sys/fs/binfmt_misc/calcolatrice-i386-*"):
    RUN_TIMEOUT *= 6
    ANSWER_TIMEOUT *= 6
    START_TIMEOUT *= 6
# What a run may write before it is taken for one that will not stop.
OUTPUT_LIMIT = 1 << 20


def emulator_of(build):
    """The command that runs the program of the build in folder `build` on
    this machine, as its toolchain file chose it, word by word: empty for
    a build for this machine."""
    return record(build)["build"]["emulator"]


def command_lines(argv):
    """Splits `[OPTION...] -- PROGRAM [ARG...] [-- PROGRAM [ARG...]]...` into
    the options and the list of command lines; None where no program is
    named. A command line that starts `--emulator-of=FOLDER` is the rest
    of it run by the emulator of the build in FOLDER."""
    if "--" not in argv:
        return argv, None
    cut = argv.index("--")
    programs, current = [], None
    for arg in argv[cut:]:
        if arg == "--":
            current = []
            programs.append(current)
        else:
            current.append(arg)
    programs = [p for p in programs if p]
    for i, program in enumerate(programs):
        if program[0].startswith("--emulator-of="):
            if len(program) < 2 or not os.path.exists(program[1]):
                raise SystemExit("%s names no program that is there: build it first" %
                                 " ".join(program))
            programs[i] = emulator_of(program[0][len("--emulator-of="):]) + program[1:]
    return argv[:cut], programs or None


def parse(parser, argv, several=False):
    """Options by `parser`, then the command line of the program (or, with
    `several`, of each program) after "--". Where no record of the facts is
    named (a driver run by hand), the one of the build of the first
    program is taken: the folder --emulator-of names, or the program's
    own."""
    if FACTS not in os.environ and "--" in argv:
        after = argv[argv.index("--") + 1:]
        folder = (after[0][len("--emulator-of="):] if after and after[0].startswith("--emulator-of=")
                  else os.path.dirname(after[0]) if after else "")
        if os.path.exists(os.path.join(folder, "facts.json")):
            os.environ[FACTS] = os.path.join(folder, "facts.json")
    options, programs = command_lines(argv)
    options = parser.parse_args(options)
    if not programs:
        parser.error("no program given after --")
    if len(programs) > 1 and not several:
        parser.error("one program only")
    return options, programs if several else programs[0]


class Run:
    """How a bounded run ended: its exit status (or "still running" when it
    was stopped), and what it wrote to the pipes it was given."""

    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr


def feed(pipe, data):
    """Writes `data` to the program's input and closes it, in a thread of
    its own, so that a program that stops reading cannot block the test."""

    def write():
        try:
            pipe.write(data)
        except (BrokenPipeError, ValueError):
            pass
        try:
            pipe.close()
        except BrokenPipeError:
            pass

    thread = threading.Thread(target=write, daemon=True)
    thread.start()
    return thread


def collect(proc, pipes, timeout=RUN_TIMEOUT, limit=OUTPUT_LIMIT, close_at_limit=False):
    """Reads `pipes` (the process's own pipe objects, its standard output
    first) until the program has closed them all, and waits for it to end,
    within `timeout` seconds. Past `limit` bytes the program is killed; with
    `close_at_limit` its standard output is closed instead, as a reader
    that goes away closes it, and the other pipes are still read. A program
    still running at the end is killed, and its status is "still running".
    Returns (status, {pipe: bytes})."""
    output = {pipe: b"" for pipe in pipes}
    open_pipes = list(pipes)
    end = time.monotonic() + timeout
    stopped = False
    while open_pipes:
        if sum(map(len, output.values())) > limit:
            if not (close_at_limit and pipes[0] in open_pipes):
                stopped = True
                break
            open_pipes.remove(pipes[0])
            pipes[0].close()
            limit = float("inf")
            continue
        left = end - time.monotonic()
        ready = select.select(open_pipes, [], [], left)[0] if left > 0 else []
        if not ready:
            stopped = True
            break
        for pipe in ready:
            chunk = os.read(pipe.fileno(), 65536)
            output[pipe] += chunk
            if not chunk:
                open_pipes.remove(pipe)
    for pipe in pipes:
        pipe.close()
    if stopped:
        proc.kill()
    try:
        proc.wait(timeout=max(end - time.monotonic(), 0))
    except subprocess.TimeoutExpired:
        proc.kill()
        stopped = True
    status = proc.wait()
    return "still running" if stopped else status, output


def run_bounded(program, stdin=b"", stdout=subprocess.PIPE, preexec_fn=None,
                timeout=RUN_TIMEOUT, limit=OUTPUT_LIMIT, close_at_limit=False, env=None):
    """Runs the program to its end, bounded in time and output (see
    `collect`). `stdin` is the bytes to feed it, or a file or descriptor to
    read; `stdout` a pipe (the default) or a file to write; `env` its
    environment, this one's by default. Returns a Run; its stdout is None
    where it went to a file."""
    proc = subprocess.Popen(program, stdin=subprocess.PIPE if isinstance(stdin, bytes) else stdin,
                            stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn,
                            env=env)
    feeder = feed(proc.stdin, stdin) if isinstance(stdin, bytes) else None
    pipes = [p for p in (proc.stdout, proc.stderr) if p is not None]
    status, output = collect(proc, pipes, timeout, limit, close_at_limit)
    if feeder:
        feeder.join(timeout)
    return Run(status, output.get(proc.stdout), output[proc.stderr])


def at_terminal(command, env, timeout, each, shown_more, poll=0.05):
    """Runs `command` in a session of its own whose controlling terminal,
    and standard streams, are a pseudo terminal, bounded by `timeout`:
    each turn of the wait, each(master, proc, shown) is called, and each
    time the terminal shows more, shown_more(master, shown) with all it has
    shown. (exit status, or None where it still ran at the bound, what the
    terminal showed)."""
    master, slave = os.openpty()

    def own_terminal():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, env=env,
                            preexec_fn=own_terminal)
    os.close(slave)
    shown = b""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        each(master, proc, shown)
        if not select.select([master], [], [], poll)[0]:
            if proc.poll() is not None:
                break
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        shown_more(master, shown)
    os.close(master)
    try:
        status = proc.wait(timeout=max(end - time.monotonic(), 1))
    except subprocess.TimeoutExpired:
        proc.kill()
        status = None
    return status, shown


def on_terminal(command, answer, prompt, env, timeout=RUN_TIMEOUT):
    """Runs `command` at a pseudo terminal (at_terminal), bounded by
    `timeout`, typing `answer` at each `prompt` (bytes) it shows: (exit
    status, what the terminal showed, the prompts, whether a process of
    the run ever held the answer on its command line). The run's processes
    are those whose environment holds this run's mark, which every process
    it starts inherits, a daemon that leaves its session included; so
    another run on the machine at the same time, whose command lines may
    hold the same answer (a throwaway key made with it), is not taken for
    this one."""
    mark = str(uuid.uuid4())
    env = dict(os.environ if env is None else env, CALCOLATRICE_WATCHED=mark)
    marked = ("CALCOLATRICE_WATCHED=" + mark).encode()
    seen = {"prompts": 0, "in_ps": False}

    def watch(master, proc, shown):
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if marked not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    seen["in_ps"] = seen["in_ps"] or answer.encode() in f.read()
            except OSError:
                pass

    def answer_prompts(master, shown):
        while shown.count(prompt) > seen["prompts"]:
            seen["prompts"] += 1
            os.write(master, answer.encode() + b"\n")

    status, shown = at_terminal(command, env, timeout, watch, answer_prompts)
    return ("still running" if status is None else status, shown.decode("utf-8", "replace"),
            seen["prompts"], seen["in_ps"])


def cut(data, start=0, width=100):
    """`width` bytes of `data` from `start` on, shown as a literal, with
    "..." where anything is left out."""
    piece = repr(data[start:start + width])
    return ("..." if start else "") + piece + ("..." if len(data) > start + width else "")


def differences(got, want, width=100, limit=10):
    """None where `got`, what the program gave, is `want`, what was
    expected; otherwise every place where they part (up to `limit`, then
    how many more), the lines of the two aligned as diff aligns them: each
    named by line (and, where `want` is an Expected that knows it, by the
    place in the sources that writes the expected line), with that line of
    each side, both cut alike around the first byte that differs."""
    if got == want:
        return None
    got_lines, want_lines = got.splitlines(True), want.splitlines(True)
    pairs = []  # (line of got, line of want), either None where it has none
    matcher = difflib.SequenceMatcher(None, got_lines, want_lines, autojunk=False)
    for op, got_from, got_to, want_from, want_to in matcher.get_opcodes():
        if op == "equal":
            continue
        for at in range(max(got_to - got_from, want_to - want_from)):
            pairs.append((got_from + at if got_from + at < got_to else None,
                          want_from + at if want_from + at < want_to else None))
    found = []
    for mine_at, theirs_at in pairs[:limit]:
        mine = got_lines[mine_at] if mine_at is not None else None
        theirs = want_lines[theirs_at] if theirs_at is not None else None
        column = 0
        if mine is not None and theirs is not None:
            column = next((i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b),
                          min(len(mine), len(theirs)))
        start = max(0, column - width // 2)
        line = theirs_at if theirs_at is not None else mine_at
        place = (want.where(theirs_at, column) if isinstance(want, Expected) and
                 theirs_at is not None else None)
        found.append("line %d differs%s:\n  got:  %s\n  want: %s" % (
            line + 1, ", expected at " + place if place else "",
            "(nothing: the output has no such line)" if mine is None else cut(mine, start, width),
            "(nothing: the output should have no such line)" if theirs is None
            else cut(theirs, start, width)))
    if len(pairs) > limit:
        found.append("... and %d more lines that differ" % (len(pairs) - limit))
    return "\n".join(found)


class WebServer:
    """A plain web server on 127.0.0.1, in a thread of this process, which
    serves one folder at a time (`folder`, the one given by default) and
    logs each request: (path, status); by https where it is given an
    ssl.SSLContext of a server's certificate, `context`. A context
    manager: it stops at the end of the with block.

        with WebServer(folder) as server:
            fetch(server.address + "file")
    """

    def __init__(self, folder=None, context=None):
        self.folder, self.log = folder, []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=server.folder, **kwargs)

            def log_request(self, code="-", size="-"):
                server.log.append((self.path, int(code) if str(code).isdigit() else code))

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        if context is not None:
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.address = "%s://127.0.0.1:%d/" % ("https" if context else "http",
                                               self.httpd.server_address[1])
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.httpd.shutdown()
        self.httpd.server_close()

    def missing(self, allowed=()):
        """The paths asked for that were not found, but those allowed."""
        return sorted({path for path, status in self.log
                       if status == 404 and not path.endswith(tuple(allowed))})


class Tally:
    """Each check's line, "ok" or "FAIL" with what went wrong, and the closing
    line that counts them."""

    def __init__(self, show_passes=True):
        self.passed = 0
        self.failed = 0
        self.show_passes = show_passes

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            if self.show_passes:
                print("ok   " + name, flush=True)
        else:
            self.failed += 1
            print("FAIL " + name)
            if detail:
                print("     " + detail.replace("\n", "\n     "), flush=True)
        return ok

    def problems(self, name, problems):
        """One check that passes when the list of what is wrong is empty."""
        return self.check(name, not problems, "\n".join(problems))

    def close(self):
        """Prints the closing line; returns the exit status."""
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 1 if self.failed else 0


def driver(doc, commands, argv=None, show_passes=True, parser=None, several=False):
    """What a driver's main is: the command line, argv (sys.argv's words
    after the script's by default), starts with the words of one of
    `commands`, {(WORD...): (function, count)}, () where it has none, the
    longest that fits, then `count` arguments (None: one or more). The
    function is given a Tally and the arguments, and the tally's closing
    line and exit status end the run; one whose count is negative, -N for
    N arguments, is given the arguments alone, and its return is the exit
    status (a fixture that makes what checks read). Any other command line
    gets the driver's usage, `doc`. `show_passes` is the tally's.

    A driver of a program (`[OPTION...] -- PROGRAM [ARG...]`) gives instead
    its `parser` of the options, and as `commands` the one function, which
    is given the tally, the options and the program's command line (each
    program's, with `several`), as `parse` reads them.

        sys.exit(driver(__doc__, {("--check", "read"): (check_read, 2),
                                  ("make",): (make, -2)}))
    """
    argv = sys.argv[1:] if argv is None else argv
    if parser is not None:
        options, program = parse(parser, argv, several)
        tally = Tally(show_passes)
        commands(tally, options, program)
        return tally.close()
    for words in sorted(commands, key=len, reverse=True):
        if tuple(argv[:len(words)]) != tuple(words):
            continue
        function, count = commands[words]
        args = argv[len(words):]
        wanted = abs(count) if count is not None else None
        if (wanted is None and not args) or (wanted is not None and len(args) != wanted):
            continue
        if count is not None and count < 0:
            return function(*args)
        tally = Tally(show_passes)
        function(tally, *args)
        return tally.close()
    sys.exit(doc)


def main(argv):
    if len(argv) < 2 or not argv[0].startswith("--emulator-of="):
        sys.exit("usage: harness.py --emulator-of=FOLDER PROGRAM [ARG...]")
    command = emulator_of(argv[0][len("--emulator-of="):]) + argv[1:]
    sys.stdout.flush()
    os.execvp(command[0], command)


if __name__ == "__main__":
    main(sys.argv[1:])
