#!/usr/bin/env python3
"""End-to-end tests of the calculator's dialogue.

Runs the built program through real pipes and compares its whole standard
output byte for byte, and its exit status, with what each case expects.

    dialogo_test.py [--crlf] [--only NAME...] -- PROGRAM [ARG...]

PROGRAM [ARG...] is the command line that starts the calculator, so the
same cases run against any build of it. --crlf is for a Windows build,
whose console is in text mode: every line end is written as CR LF, and
Ctrl+Z ends the input. --only runs the cases so named, and no other.
"""

import argparse
import fcntl
import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty

from harness import (ADDIO, ANSWER_TIMEOUT, MENU, P1, P2, RIFIUTO, ROOT,
                     SBAGLIATO, START_TIMEOUT, collect, divisione, driver, expected,
                     differences, aiuto, moltiplicazione, Run, run_bounded, somma,
                     sottrazione, testo, unknown_argument, version)

# One whole session written out by hand, to pin the texts above down too.
SESSIONE_COMPLETA = testo(
    " inserisci il primo numero\n"
    " inserisci il secondo numero\n"
    "Scegli la tua opzione\n"
    "******************************\n"
    " S: somma\n"
    " O: sottrazione\n"
    " M: moltiplicazione\n"
    " D: divisione\n"
    " U: uscita\n"
    "******************************\n"
    "La somma dei due numeri e' 9\n"
    "Scegli la tua opzione\n"
    "******************************\n"
    " S: somma\n"
    " O: sottrazione\n"
    " M: moltiplicazione\n"
    " D: divisione\n"
    " U: uscita\n"
    "******************************\n"
    "La sottrazione dei due numeri e' 5\n"
    "Scegli la tua opzione\n"
    "******************************\n"
    " S: somma\n"
    " O: sottrazione\n"
    " M: moltiplicazione\n"
    " D: divisione\n"
    " U: uscita\n"
    "******************************\n"
    "La moltiplicazione dei due numeri e' 14\n"
    "Scegli la tua opzione\n"
    "******************************\n"
    " S: somma\n"
    " O: sottrazione\n"
    " M: moltiplicazione\n"
    " D: divisione\n"
    " U: uscita\n"
    "******************************\n"
    "La divisione dei due numeri e' 3.5\n"
    "Scegli la tua opzione\n"
    "******************************\n"
    " S: somma\n"
    " O: sottrazione\n"
    " M: moltiplicazione\n"
    " D: divisione\n"
    " U: uscita\n"
    "******************************\n"
    " sei uscito dal case"
)

INIZIO = P1 + P2 + MENU  # both numbers read, first menu shown

# (name, standard input, expected standard output); every case exits 0.
CASI = [
    # The menu and its options.
    ("full_session", "7\n2\nS\nO\nM\nD\nU\n", SESSIONE_COMPLETA),
    ("exit_first", "7\n2\nU\n", INIZIO + ADDIO),
    ("lower_case_is_invalid", "7\n2\ns\nu\nU\n", INIZIO + SBAGLIATO + MENU + SBAGLIATO + MENU + ADDIO),
    ("other_characters_are_invalid", "7\n2\nX\n?\n1\nU\n", INIZIO + (SBAGLIATO + MENU) * 3 + ADDIO),
    ("options_on_one_line", "7\n2\nSD\nU\n", INIZIO + somma("9") + MENU + divisione("3.5") + MENU + ADDIO),
    ("option_after_blank_lines", "7\n2\n\n  \n\t S\nU\n", INIZIO + somma("9") + MENU + ADDIO),
    ("input_after_exit_is_left", "7\n2\nU S\nS\n", INIZIO + ADDIO),
    # Reading the numbers.
    ("numbers_on_one_line", "7 2\nS\nU\n", INIZIO + somma("9") + MENU + ADDIO),
    ("numbers_and_options_on_one_line", "7 2 S U\n", INIZIO + somma("9") + MENU + ADDIO),
    ("numbers_between_tabs", "\t7\t2\tS\vU\f", INIZIO + somma("9") + MENU + ADDIO),
    ("numbers_after_blank_lines", "\n\n  7\n\n 2\nS\nU\n", INIZIO + somma("9") + MENU + ADDIO),
    ("signs_decimals_exponents", "-1.5e1 +2.5\nS\nM\nU\n",
     INIZIO + somma("-12.5") + MENU + moltiplicazione("-37.5") + MENU + ADDIO),
    ("windows_line_ends", "7\r\n2\r\nS\r\nU\r\n", INIZIO + somma("9") + MENU + ADDIO),
    ("windows_line_ends_bad_entry", "x\r\n7 2\r\nU\r\n", P1 + SBAGLIATO + INIZIO + ADDIO),
    ("tiny_number_reads_as_zero", "1e-50\n5\nD\nU\n", INIZIO + RIFIUTO + MENU + ADDIO),
    # Bad entries: only the number that failed is asked again.
    ("bad_first_number", "abc\n7\n2\nS\nU\n", P1 + SBAGLIATO + INIZIO + somma("9") + MENU + ADDIO),
    ("bad_first_number_line_discarded", "x 5 5\n7\n2\nS\nU\n", P1 + SBAGLIATO + INIZIO + somma("9") + MENU + ADDIO),
    ("bad_second_number", "7\nx\n2\nO\nU\n", P1 + P2 + SBAGLIATO + P2 + MENU + sottrazione("5") + MENU + ADDIO),
    # A number is the whole entry: anything but white space right after it
    # makes the entry bad, and no part of it is used.
    ("decimal_comma", "3,5\n3.5\n2\nS\nU\n", P1 + SBAGLIATO + INIZIO + somma("5.5") + MENU + ADDIO),
    ("decimal_comma_second", "7\n3,5\n3.5\nS\nU\n",
     P1 + P2 + SBAGLIATO + P2 + MENU + somma("10.5") + MENU + ADDIO),
    ("number_then_letters", "7abc\n7\n2\nS\nU\n", P1 + SBAGLIATO + INIZIO + somma("9") + MENU + ADDIO),
    ("number_then_option", "7\n2S\n2\nS\nU\n", P1 + P2 + SBAGLIATO + P2 + MENU + somma("9") + MENU + ADDIO),
    ("hexadecimal", "0x10\n7 2\nS\nU\n", P1 + SBAGLIATO + INIZIO + somma("9") + MENU + ADDIO),
    ("two_exponents", "1e5e3\n7 2\nS\nU\n", P1 + SBAGLIATO + INIZIO + somma("9") + MENU + ADDIO),
    ("two_points_line_discarded", "1.2.3 1\n7 2\nS\nU\n",
     P1 + SBAGLIATO + INIZIO + somma("9") + MENU + ADDIO),
    ("number_then_nul", "7\x002\n7 2\nU\n", P1 + SBAGLIATO + INIZIO + ADDIO),
    ("bad_twice", "a\nb\n7\n2\nU\n", P1 + SBAGLIATO + P1 + SBAGLIATO + INIZIO + ADDIO),
    ("sign_without_digits", "-\n7\n2\nU\n", P1 + SBAGLIATO + INIZIO + ADDIO),
    ("exponent_without_digits", "1e\n7\n2\nU\n", P1 + SBAGLIATO + INIZIO + ADDIO),
    ("point_alone", ".\n7\n2\nU\n", P1 + SBAGLIATO + INIZIO + ADDIO),
    ("out_of_range", "1e39\n7\n-1e39\n2\nU\n", P1 + SBAGLIATO + P1 + P2 + SBAGLIATO + P2 + MENU + ADDIO),
    # Division and zero.
    ("divide_by_zero_refused", "5\n0\nD\nD\nS\nU\n", INIZIO + RIFIUTO + MENU + RIFIUTO + MENU + somma("5") + MENU + ADDIO),
    ("zero_dividend_refused", "0\n5\nD\nU\n", INIZIO + RIFIUTO + MENU + ADDIO),
    ("negative_zero_divisor_refused", "5\n-0\nD\nU\n", INIZIO + RIFIUTO + MENU + ADDIO),
    ("negative_zero_dividend_refused", "-0.0\n5\nD\nU\n", INIZIO + RIFIUTO + MENU + ADDIO),
    # Results in single precision, written as %g with six digits.
    ("one_third", "1\n3\nD\nU\n", INIZIO + divisione("0.333333") + MENU + ADDIO),
    ("two_thirds", "2\n3\nD\nU\n", INIZIO + divisione("0.666667") + MENU + ADDIO),
    ("first_number_on_the_left", "2\n7\nO\nD\nU\n",
     INIZIO + sottrazione("-5") + MENU + divisione("0.285714") + MENU + ADDIO),
    ("float_sum", "0.1\n0.2\nS\nU\n", INIZIO + somma("0.3") + MENU + ADDIO),
    ("large_and_small_results", "123456\n10\nM\nS\nD\nU\n",
     INIZIO + moltiplicazione("1.23456e+06") + MENU + somma("123466") + MENU + divisione("12345.6") + MENU + ADDIO),
    ("tiny_result", "1\n100000\nD\nU\n", INIZIO + divisione("1e-05") + MENU + ADDIO),
    ("overflow_is_inf", "1e20\n1e20\nM\nU\n", INIZIO + moltiplicazione("inf") + MENU + ADDIO),
    ("negative_overflow_is_minus_inf", "-1e20\n1e20\nM\nU\n",
     INIZIO + moltiplicazione("-inf") + MENU + ADDIO),
    # End of input ends the dialogue as U does, in every phase.
    ("no_input", "", P1 + ADDIO),
    ("end_after_blanks", "  \n\n", P1 + ADDIO),
    ("end_after_first_number", "7", P1 + P2 + ADDIO),
    ("end_after_both_numbers", "7 2", INIZIO + ADDIO),
    ("end_after_number_then_letters", "7abc", P1 + SBAGLIATO + P1 + ADDIO),
    ("end_after_decimal_comma_second", "7\n3,5", P1 + P2 + SBAGLIATO + P2 + ADDIO),
    ("end_in_an_exponent", "1e", P1 + ADDIO),
    ("end_in_second_number", "7\n2e+", P1 + P2 + ADDIO),
    ("end_after_bad_entry", "abc", P1 + SBAGLIATO + P1 + ADDIO),
    ("end_after_out_of_range", "1e39", P1 + SBAGLIATO + P1 + ADDIO),
    ("end_after_negative_out_of_range", "-1e39", P1 + SBAGLIATO + P1 + ADDIO),
    ("end_after_out_of_range_second", "7\n1e39", P1 + P2 + SBAGLIATO + P2 + ADDIO),
    ("end_after_negative_out_of_range_second", "7 -1e39", P1 + P2 + SBAGLIATO + P2 + ADDIO),
    ("end_before_any_option", "7 2\n", INIZIO + ADDIO),
    ("end_after_options", "7 2\nS", INIZIO + somma("9") + MENU + ADDIO),
]

# What only a Windows console in text mode does: Ctrl+Z ends the input.
CASI_WINDOWS = [
    ("ctrl_z_ends_the_options", "7 2\nS\n\x1aS\nU\n", INIZIO + somma("9") + MENU + ADDIO),
    ("ctrl_z_ends_the_numbers", "7\n\x1a2\nS\nU\n", P1 + P2 + ADDIO),
    ("ctrl_z_right_after_a_number", "7 2\x1aS\nU\n", INIZIO + ADDIO),
]

# The system's reason for each failed read or write, as strerror gives it.
REASONS = {
    "input_closed": "Bad file descriptor",
    "input_is_a_directory": "Is a directory",
    "input_open_for_writing_only": "Bad file descriptor",
    "input_error_at_the_menu": "Input/output error",
    "full_disk": "No space left on device",
    "disk_full_mid_session": "File too large",
}
# The Windows C runtime under Wine gives its own reasons for some of them;
# and where the reader goes away, SIGPIPE ends the program elsewhere.
REASONS_WINDOWS = dict(REASONS, input_closed="Invalid argument",
                       input_is_a_directory="Invalid argument",
                       disk_full_mid_session="Invalid argument",
                       reader_goes_away="Invalid argument")


def place_of(case):
    """"FILE:LINE" of the line of this file that names the check `case`
    first: its row in a table of cases, or its function; "TABLE:NAME"
    looks in that table only."""
    table, _, case = case.rpartition(":")
    path = os.path.abspath(__file__)
    with open(path) as f:
        lines = list(f)
    start = next((i for i, line in enumerate(lines) if line.startswith(table + " = [")), 0)
    for number, line in enumerate(lines[start:], start + 1):
        if ('("%s",' % case) in line or line.startswith("def %s(" % case):
            return "%s:%d" % (os.path.relpath(path, ROOT), number)
    return None


def expected_bytes(text, crlf, case=None):
    """What the program writes for `text`: a line of one of the shared
    texts is placed where that text is written, any other at the check
    `case`."""
    return expected(text, crlf, place_of(case) if case else None)


def diagnostic(what, reason, crlf):
    """The one line on standard error for a read or a write that failed."""
    return expected_bytes("calcolatrice: cannot %s: %s\n" % (what, reason), crlf)


def run_problems(run, want_stdout, want_status=0, want_stderr=b""):
    """What is wrong with a run, against the exit status, standard output
    and standard error it should have; a stdout of None is not checked."""
    problems = []
    if run.status != want_status:
        problems.append("exit status %r, want %r" % (run.status, want_status))
    for name, got, want in (("stdout", run.stdout, want_stdout),
                            ("stderr", run.stderr, want_stderr)):
        differs = None if got is None or want is None else differences(got, want)
        if differs:
            problems.append(name + ": " + differs)
    return problems


# Each check below is (name, function); the function takes the tally,
# the program's command line, whether it writes CR LF, and the reasons.


def scripted(name, stdin, stdout, args=()):
    """A scripted session: its input, and the whole output it must give."""

    def check(tally, program, crlf, reasons):
        run = run_bounded(program + list(args), stdin.encode("ascii"))
        tally.problems(name, run_problems(run, expected_bytes(stdout, crlf, name)))

    return name, check


# (name, arguments, exit status, standard output, standard error). The
# input holds a whole session, which none of them may start; AIUTO is the
# help of the build under test, VERSIONE the line of the project's version.
ARGOMENTI = [
    ("help", ["--help"], 0, "AIUTO", ""),
    ("help_short", ["-h"], 0, "AIUTO", ""),
    ("version", ["--version"], 0, "VERSIONE", ""),
    ("help_wins_over_version", ["--version", "--help"], 0, "AIUTO", ""),
    ("unknown_option", ["--verbose"], 2, "", unknown_argument("--verbose")),
    ("unknown_operand", ["7"], 2, "", unknown_argument("7")),
    ("unknown_after_help", ["--help", "x"], 2, "", unknown_argument("x")),
    ("options_are_not_shortened", ["--vers"], 2, "", unknown_argument("--vers")),
    # The diagnostic is one line of 256 bytes at most, and always ends in
    # the hint: an argument too long for it is cut, and "..." says so.
    ("longest_whole_argument", ["x" * 187], 2, "", unknown_argument("x" * 187)),
    ("long_argument_is_cut", ["x" * 188], 2, "", unknown_argument("x" * 184 + "...")),
    ("very_long_argument_is_cut", ["y" * 5000], 2, "", unknown_argument("y" * 184 + "...")),
]
ARGOMENTI_WINDOWS = [("help_windows", ["/?"], 0, "AIUTO", "")]
ARGOMENTI_LINUX = [
    ("slash_question_is_a_path", ["/?"], 2, "", unknown_argument("/?")),
    # Cut where a character starts, not inside its UTF-8 bytes.
    ("long_argument_is_cut_between_characters", ["\u00e9" * 150], 2, "",
     unknown_argument("\u00e9" * 92 + "...")),
]


def with_arguments(crlf, name, args, status, stdout, stderr):
    if stdout == "AIUTO":
        stdout = aiuto(windows=crlf)
    elif stdout == "VERSIONE":
        stdout = "calcolatrice %s\n" % version()

    def check(tally, program, crlf, reasons):
        run = run_bounded(program + args, b"7 2\nS\nU\n")
        tally.problems(name, run_problems(run, expected_bytes(stdout, crlf, name), status,
                                          expected_bytes(stderr, crlf, name)))

    return name, check


def help_to_a_full_disk(tally, program, crlf, reasons):
    """Help that cannot be written is a failed write like any other."""
    name = "help_to_a_full_disk"
    with open("/dev/full", "wb") as full:
        run = run_bounded(program + ["--help"], b"", stdout=full)
    tally.problems(name, run_problems(run, None, 1,
                                      diagnostic("write the output", reasons["full_disk"], crlf)))


def close_stdin():
    try:
        os.close(0)
    except OSError:
        pass


def unreadable(name, open_input, before=None):
    """Standard input that is there but cannot be read ends the run at the
    first read, with the farewell, a diagnostic and exit status 1, rather
    than taking each failed read for a bad entry and asking again for ever."""

    def check(tally, program, crlf, reasons):
        with tempfile.TemporaryDirectory() as folder:
            stdin = open_input(folder)
            try:
                run = run_bounded(program, stdin, preexec_fn=before)
            finally:
                if stdin is not None:
                    os.close(stdin)
        tally.problems(name, run_problems(run, expected_bytes(P1 + ADDIO, crlf, name), 1,
                                          diagnostic("read the input", reasons[name], crlf)))

    return name, check


class Sessione:
    """The program behind pipes, fed step by step like a user would."""

    def __init__(self, program, crlf, stdin=subprocess.PIPE, preexec_fn=None, case=None):
        self.crlf, self.case = crlf, case
        self.proc = subprocess.Popen(program, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        self.buffer = b""
        self.bound = START_TIMEOUT  # the first answer waits for the start too

    def type(self, text):
        self.proc.stdin.write(text.encode("ascii"))
        self.proc.stdin.flush()

    def close_input(self):
        self.proc.stdin.close()

    def expect(self, text):
        """Waits until `text` has arrived, with nothing more typed; returns
        None, or what is wrong with what arrived instead."""
        want = expected_bytes(text, self.crlf, self.case)
        fd = self.proc.stdout.fileno()
        bound, self.bound = self.bound, ANSWER_TIMEOUT
        end = time.monotonic() + bound
        ended = False
        while len(self.buffer) < len(want) and want.startswith(self.buffer):
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, 65536)
            if not chunk:
                ended = True
                break
            self.buffer += chunk
        got = self.buffer[: len(want)]
        self.buffer = self.buffer[len(want):]
        if got == want:
            return None
        differs = differences(got, want)
        if want.startswith(got):  # a part came, and then nothing
            return ("the output ended; " if ended else "waited %g s for the rest; " % bound) + differs
        return differs

    def finish(self):
        """Closes the input if still open and waits for the program to end:
        a Run with the rest of its output."""
        if self.proc.stdin is not None and not self.proc.stdin.closed:
            self.close_input()
        status, output = collect(self.proc, [self.proc.stdout, self.proc.stderr])
        return Run(status, self.buffer + output[self.proc.stdout], output[self.proc.stderr])


FINE = object()  # a step that ends the input, as Ctrl-D at a terminal

# Each session: the steps of one run, what is typed and the whole answer
# that must arrive before anything else is typed.
SESSIONI = [
    ("one_number_a_line", [
        (None, P1),
        ("7\n", P2),
        ("2\n", MENU),
        ("S\n", somma("9") + MENU),
        ("U\n", ADDIO),
    ]),
    ("numbers_and_options_on_one_line", [
        (None, P1),
        ("7 2\n", P2 + MENU),
        ("SD\n", somma("9") + MENU + divisione("3.5") + MENU),
        ("s\n", SBAGLIATO + MENU),
        ("U\n", ADDIO),
    ]),
    ("bad_entry_then_end_of_input", [
        (None, P1),
        ("x\n", SBAGLIATO + P1),
        ("7\n", P2),
        ("2\n", MENU),
        (FINE, ADDIO),
    ]),
]


def interactive(name, steps):
    """Each prompt and menu reaches the pipe before the program waits for
    more."""

    def check(tally, program, crlf, reasons):
        sessione = Sessione(program, crlf, case="SESSIONI:" + name[len("interactive_"):])
        problems = []
        for typed, answer in steps:
            if typed is FINE:
                sessione.close_input()
            elif typed is not None:
                sessione.type(typed)
            wrong = sessione.expect(answer)
            if wrong is not None:
                where = ("at the start" if typed is None else
                         "after the input ended" if typed is FINE else "after typing %r" % typed)
                problems.append("%s: %s" % (where, wrong))
                sessione.proc.kill()
                break
        run = sessione.finish()
        if not problems:
            problems = run_problems(run, b"")
            problems = [p.replace("stdout: ", "more output at the end: ") for p in problems]
        tally.problems(name, problems)

    return name, check


def pty_session(program, crlf, program_end, typed, answer, preexec_fn=None):
    """Runs the program reading one end of a raw pseudo terminal: "master"
    or "slave". Types at the other end, waits for `answer`, then closes that
    end too. Returns what was wrong before the close (None if nothing) and
    the Run."""
    master, slave = os.openpty()
    tty.setraw(slave)
    ours, theirs = (master, slave) if program_end == "slave" else (slave, master)
    sessione = Sessione(program, crlf, stdin=theirs, preexec_fn=preexec_fn)
    os.close(theirs)
    os.write(ours, typed)
    wrong = sessione.expect(answer)
    os.close(ours)
    if wrong is not None:
        sessione.proc.kill()
    return wrong, sessione.finish()


def input_error_at_the_menu(tally, program, crlf, reasons):
    """A read error in the middle of the session (the other end of a pseudo
    terminal has gone, which gives EIO) ends it just the same."""
    name = "input_error_at_the_menu"
    wrong, run = pty_session(program, crlf, "master", b"7 2\nS\n", INIZIO + somma("9") + MENU)
    tally.problems(name, ["before the error: " + wrong] if wrong else run_problems(
        run, expected_bytes(ADDIO, crlf, name), 1, diagnostic("read the input", reasons[name], crlf)))


def controlling_terminal_hangs_up(tally, program, crlf, reasons):
    """The program's controlling terminal hangs up in the middle of the
    session: SIGHUP ends it, silently, as it ends any program."""

    def controlling_terminal():  # a session of its own, whose terminal is the slave
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    wrong, run = pty_session(program, crlf, "slave", b"7 2\n", INIZIO, controlling_terminal)
    tally.problems("controlling_terminal_hangs_up", ["before the hang-up: " + wrong] if wrong
                   else run_problems(run, b"", -signal.SIGHUP))


def terminal_gone_before_the_first_read(tally, program, crlf, reasons):
    """A terminal (not the controlling one) whose other end was gone before
    the program started gives the end of the input, not an error."""
    name = "terminal_gone_before_the_first_read"
    master, slave = os.openpty()
    os.close(master)
    try:
        run = run_bounded(program, slave)
    finally:
        os.close(slave)
    tally.problems(name, run_problems(run, expected_bytes(P1 + ADDIO, crlf, name)))


def reader_goes_away(tally, program, crlf, reasons):
    """With endless input and a reader that goes away after 100 bytes, the
    program is ended by SIGPIPE, as other filters are, and says nothing.
    Windows has no SIGPIPE: there the write fails, and the program says so."""
    name = "reader_goes_away"
    # Far more than the program can answer before the reader goes.
    run = run_bounded(program, b"7 2\n" + b"S\n" * 10000000, limit=100, close_at_limit=True)
    if crlf:
        want = (1, diagnostic("write the output", reasons[name], crlf))
    else:
        want = (-signal.SIGPIPE, b"")
    tally.problems(name, run_problems(run, None, *want))


def full_disk(tally, program, crlf, reasons):
    """Output that cannot be written is a failure: exit status 1."""
    name = "full_disk"
    if not os.path.exists("/dev/full"):
        print("skip %s (no /dev/full)" % name)
        return
    with open("/dev/full", "wb") as full:
        run = run_bounded(program, b"7\n2\nS\nU\n", stdout=full)
    tally.problems(name, run_problems(run, None, 1,
                                      diagnostic("write the output", reasons[name], crlf)))


def disk_full_mid_session(tally, program, crlf, reasons):
    """The disk fills up in the middle of a session (a file size limit, with
    its signal ignored, makes writes past 1000 bytes fail). With the input
    still open, the program must give up at the failed write rather than
    go on reading options for a menu nobody can see."""
    name = "disk_full_mid_session"

    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=out,
                                stderr=subprocess.PIPE, preexec_fn=limit_file_size)
        # The input stays open: the program must stop on its own.
        proc.stdin.write(b"7\n2\n" + b"S\n" * 100)
        proc.stdin.flush()
        status, output = collect(proc, [proc.stderr])
        proc.stdin.close()
        out.seek(0)
        run = Run(status, out.read(), output[proc.stderr])
    want = expected_bytes(INIZIO + (somma("9") + MENU) * 10, crlf)[:1000]
    tally.problems(name, run_problems(run, want, 1,
                                      diagnostic("write the output", reasons[name], crlf)))


def checks(crlf):
    """Every check, in the order they run."""
    every = [scripted(*c) for c in CASI + (CASI_WINDOWS if crlf else [])]
    every += [with_arguments(crlf, *c) for c in ARGOMENTI + (ARGOMENTI_WINDOWS if crlf
                                                               else ARGOMENTI_LINUX)]
    every.append((help_to_a_full_disk.__name__, help_to_a_full_disk))
    every.append((full_disk.__name__, full_disk))
    every.append((disk_full_mid_session.__name__, disk_full_mid_session))
    every.append(unreadable("input_closed", lambda folder: None, close_stdin))
    every.append(unreadable("input_is_a_directory", lambda folder: os.open(folder, os.O_RDONLY)))
    every.append(unreadable("input_open_for_writing_only",
                            lambda folder: os.open(os.devnull, os.O_WRONLY)))
    every += [interactive("interactive_" + name, steps) for name, steps in SESSIONI]
    # Wine takes a pseudo terminal for a console of its own, so these
    # cannot be made that way there.
    pty_checks = (input_error_at_the_menu, controlling_terminal_hangs_up,
                  terminal_gone_before_the_first_read)
    if crlf:
        print("skip %s (a pseudo terminal is a console under Wine)" %
              ", ".join(check.__name__ for check in pty_checks))
    else:
        every += [(check.__name__, check) for check in pty_checks]
    every.append((reader_goes_away.__name__, reader_goes_away))
    return every


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[2].strip())
    parser.add_argument("--crlf", action="store_true",
                        help="a Windows build: CR LF line ends, Ctrl+Z ends the input")
    parser.add_argument("--only", nargs="+", metavar="NAME", help="run only these cases")

    def run_cases(tally, options, program):
        every = checks(options.crlf)
        if options.only:
            unknown = set(options.only) - {name for name, _ in every}
            if unknown:
                parser.error("no case named %s; the cases are:\n  %s" % (
                    ", ".join(sorted(unknown)), "\n  ".join(name for name, _ in every)))
            every = [(name, check) for name, check in every if name in options.only]
        reasons = REASONS_WINDOWS if options.crlf else REASONS
        for _, check in every:
            check(tally, program, options.crlf, reasons)

    return driver(None, run_cases, parser=parser)


if __name__ == "__main__":
    sys.exit(main())
