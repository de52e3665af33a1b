#!/usr/bin/env python3
"""End-to-end tests of the calculator's dialogue.

Runs the built program through real pipes and compares its whole standard
output byte for byte, and its exit status, with what each case expects.

    dialogo_test.py [--crlf] -- PROGRAM [ARG...]

PROGRAM [ARG...] is the command line that starts the calculator, so the
same cases run against any build of it. --crlf is for a Windows build,
whose console is in text mode: every line end is written as CR LF, and
Ctrl+Z ends the input.
"""

import argparse
import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

# The program's texts, each with the line end that follows it.
P1 = " inserisci il primo numero\n"
P2 = " inserisci il secondo numero\n"
MENU = (
    "Scegli la tua opzione\n"
    "******************************\n"
    " S: somma\n"
    " O: sottrazione\n"
    " M: moltiplicazione\n"
    " D: divisione\n"
    " U: uscita\n"
    "******************************\n"
)
SBAGLIATO = " I numeri inseriti sono sbagliati\n"
RIFIUTO = "Hai inserito dei numeri uguali a 0, cambia numeri \n"
ADDIO = " sei uscito dal case"


def somma(v):
    return "La somma dei due numeri e' " + v + "\n"


def sottrazione(v):
    return "La sottrazione dei due numeri e' " + v + "\n"


def moltiplicazione(v):
    return "La moltiplicazione dei due numeri e' " + v + "\n"


def divisione(v):
    return "La divisione dei due numeri e' " + v + "\n"


# One whole session written out by hand, to pin the texts above down too.
SESSIONE_COMPLETA = (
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
    ("numbers_after_blank_lines", "\n\n  7\n\n 2\nS\nU\n", INIZIO + somma("9") + MENU + ADDIO),
    ("signs_decimals_exponents", "-1.5e1 +2.5\nS\nM\nU\n",
     INIZIO + somma("-12.5") + MENU + moltiplicazione("-37.5") + MENU + ADDIO),
    ("number_then_letters", "7abc\n2\nS\nU\n", P1 + P2 + SBAGLIATO + P2 + MENU + somma("9") + MENU + ADDIO),
    ("decimal_comma", "3,5\n2\nS\nU\n", P1 + P2 + SBAGLIATO + P2 + MENU + somma("5") + MENU + ADDIO),
    ("windows_line_ends", "7\r\n2\r\nS\r\nU\r\n", INIZIO + somma("9") + MENU + ADDIO),
    ("windows_line_ends_bad_entry", "x\r\n7 2\r\nU\r\n", P1 + SBAGLIATO + INIZIO + ADDIO),
    ("tiny_number_reads_as_zero", "1e-50\n5\nD\nU\n", INIZIO + RIFIUTO + MENU + ADDIO),
    # Bad entries: only the number that failed is asked again.
    ("bad_first_number", "abc\n7\n2\nS\nU\n", P1 + SBAGLIATO + INIZIO + somma("9") + MENU + ADDIO),
    ("bad_first_number_line_discarded", "x 5 5\n7\n2\nS\nU\n", P1 + SBAGLIATO + INIZIO + somma("9") + MENU + ADDIO),
    ("bad_second_number", "7\nx\n2\nO\nU\n", P1 + P2 + SBAGLIATO + P2 + MENU + sottrazione("5") + MENU + ADDIO),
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
    # End of input ends the dialogue as U does, in every phase.
    ("no_input", "", P1 + ADDIO),
    ("end_after_blanks", "  \n\n", P1 + ADDIO),
    ("end_after_first_number", "7", P1 + P2 + ADDIO),
    ("end_in_an_exponent", "1e", P1 + ADDIO),
    ("end_in_second_number", "7\n2e+", P1 + P2 + ADDIO),
    ("end_after_bad_entry", "abc", P1 + SBAGLIATO + P1 + ADDIO),
    ("end_after_out_of_range", "1e39", P1 + SBAGLIATO + P1 + ADDIO),
    ("end_before_any_option", "7 2\n", INIZIO + ADDIO),
    ("end_after_options", "7 2\nS", INIZIO + somma("9") + MENU + ADDIO),
]

# What only a Windows console in text mode does: Ctrl+Z ends the input.
CASI_WINDOWS = [
    ("ctrl_z_ends_the_options", "7 2\nS\n\x1aS\nU\n", INIZIO + somma("9") + MENU + ADDIO),
    ("ctrl_z_ends_the_numbers", "7\n\x1a2\nS\nU\n", P1 + P2 + ADDIO),
]


# The system's reason for each failed read or write, as strerror gives it.
REASONS = {
    "input_closed": "Bad file descriptor",
    "input_is_a_directory": "Is a directory",
    "input_open_for_writing_only": "Bad file descriptor",
    "pty_gone": "Input/output error",
    "full_disk": "No space left on device",
    "file_too_large": "File too large",
}
# The Windows C runtime under Wine gives its own reasons for some of them;
# and where the reader goes away, SIGPIPE ends the program elsewhere.
REASONS_WINDOWS = dict(REASONS, input_closed="Invalid argument",
                       input_is_a_directory="Invalid argument", file_too_large="Invalid argument",
                       reader_gone="Invalid argument")


class Esito:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok   " + name)
        else:
            self.failed += 1
            print("FAIL " + name)
            if detail:
                print("     " + detail.replace("\n", "\n     "))


def expected_bytes(text, crlf):
    data = text.encode("ascii")
    return data.replace(b"\n", b"\r\n") if crlf else data


def run_case(esito, program, name, stdin, stdout, crlf, args=()):
    try:
        proc = subprocess.run(
            program + list(args),
            input=stdin.encode("ascii"),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=60,
        )
    except subprocess.TimeoutExpired:
        esito.check(name, False, "still running after its input ended")
        return
    want = expected_bytes(stdout, crlf)
    problems = []
    if proc.stdout != want:
        problems.append("stdout: %r\n  want: %r" % (proc.stdout, want))
    if proc.returncode != 0:
        problems.append("exit status %d, want 0" % proc.returncode)
    if proc.stderr:
        problems.append("stderr: %r" % proc.stderr)
    esito.check(name, not problems, "\n".join(problems))


def diagnostic(what, reason, crlf):
    """The one line on standard error for a read or a write that failed."""
    return expected_bytes("calcolatrice: cannot %s: %s\n" % (what, reason), crlf)


def check_failure(esito, name, status, stdout, stderr, want_stdout, want_stderr):
    """A run that ended on a failed read or write: exit status 1, exactly
    one line on standard error, and standard output as given."""
    problems = []
    if status != 1:
        problems.append("exit status %r, want 1" % status)
    if stdout is not None and stdout != want_stdout:
        problems.append("stdout: %r\n  want: %r" % (stdout[:300], want_stdout))
    if stderr != want_stderr:
        problems.append("stderr: %r\n  want: %r" % (stderr, want_stderr))
    esito.check(name, not problems, "\n".join(problems))


def close_stdin():
    try:
        os.close(0)
    except OSError:
        pass


def run_bounded(program, stdin, before, limit=65536, timeout=60):
    """Runs the program until it ends, writes more than `limit` bytes or
    runs past `timeout` seconds, whichever comes first, and then kills it.
    Returns (exit status or "still running", stdout, stderr)."""
    proc = subprocess.Popen(program, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=before)
    out, err = proc.stdout.fileno(), proc.stderr.fileno()
    output = {out: b"", err: b""}
    open_fds = [out, err]
    end = time.monotonic() + timeout
    while open_fds and sum(map(len, output.values())) <= limit:
        left = end - time.monotonic()
        ready = select.select(open_fds, [], [], max(left, 0))[0] if left > 0 else []
        if not ready:
            break
        for fd in ready:
            chunk = os.read(fd, 65536)
            output[fd] += chunk
            if not chunk:
                open_fds.remove(fd)
    if open_fds:
        proc.kill()
        status = "still running"
    else:
        status = proc.wait(timeout=timeout)
    proc.wait()
    proc.stdout.close()
    proc.stderr.close()
    return status, output[out], output[err]


def test_unreadable_input(esito, program, crlf, reasons):
    """Standard input that is there but cannot be read ends the run at the
    first read, with the farewell, a diagnostic and exit status 1, rather
    than taking each failed read for a bad entry and asking again for ever."""
    with tempfile.TemporaryDirectory() as folder:
        cases = [
            ("input_closed", None, close_stdin),
            ("input_is_a_directory", os.open(folder, os.O_RDONLY), None),
            ("input_open_for_writing_only", os.open(os.devnull, os.O_WRONLY), None),
        ]
        for name, stdin, before in cases:
            try:
                result = run_bounded(program, stdin, before)
            finally:
                if stdin is not None:
                    os.close(stdin)
            check_failure(esito, name, *result, expected_bytes(P1 + ADDIO, crlf),
                          diagnostic("read the input", reasons[name], crlf))


def test_input_error_at_the_menu(esito, program, crlf, reason):
    """A read error in the middle of the session (the other end of a pseudo
    terminal has gone, which gives EIO) ends it just the same."""
    master, slave = os.openpty()
    tty.setraw(slave)
    sessione = Sessione(program, crlf, stdin=master)
    os.close(master)
    os.write(slave, b"7 2\nS\n")
    wrong = sessione.expect(INIZIO + somma("9") + MENU)
    os.close(slave)
    if wrong is not None:
        sessione.proc.kill()
        sessione.finish()
        esito.check("input_error_at_the_menu", False, "before the error got %r" % wrong)
        return
    stdout, stderr, status = sessione.finish()
    check_failure(esito, "input_error_at_the_menu", status, stdout, stderr,
                  expected_bytes(ADDIO, crlf), diagnostic("read the input", reason, crlf))


def test_reader_goes_away(esito, program, crlf, reasons):
    """With endless input and a reader that stops reading, the program is
    ended by SIGPIPE, as other filters are, and says nothing. Windows has
    no SIGPIPE: there the write fails, and the program says so."""
    proc = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)

    def feed():  # endless to the program, though bounded here
        try:
            proc.stdin.write(b"7 2\n")
            for _ in range(100000):
                proc.stdin.write(b"S\n" * 100)
        except (BrokenPipeError, ValueError):
            pass
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    os.read(proc.stdout.fileno(), 100)
    proc.stdout.close()
    try:
        status = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        status = "still running"
    feeder.join(timeout=60)
    stderr = proc.stderr.read()
    if crlf:
        check_failure(esito, "reader_goes_away_write_fails", status, None, stderr, None,
                      diagnostic("write the output", reasons["reader_gone"], crlf))
    else:
        esito.check("reader_goes_away_sigpipe", status == -signal.SIGPIPE and not stderr,
                    "exit status %r, stderr %r" % (status, stderr))


def test_full_disk(esito, program, crlf, reasons):
    """Output that cannot be written is a failure: exit status 1."""
    if not os.path.exists("/dev/full"):
        print("skip full_disk (no /dev/full)")
        return
    with open("/dev/full", "wb") as full:
        proc = subprocess.run(
            program, input=b"7\n2\nS\nU\n", stdout=full, stderr=subprocess.PIPE, timeout=60
        )
    check_failure(esito, "full_disk_exits_1", proc.returncode, None, proc.stderr, None,
                  diagnostic("write the output", reasons["full_disk"], crlf))

    # The disk fills up in the middle of a session (a file size limit, with
    # its signal ignored, makes writes past 1000 bytes fail). With the input
    # still open, the program must give up at the failed write rather than
    # go on reading options for a menu nobody can see.
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=out,
                                stderr=subprocess.PIPE, preexec_fn=limit_file_size)
        try:
            proc.stdin.write(b"7\n2\n" + b"S\n" * 100)
            proc.stdin.flush()
            status = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            status = "still running"
        except BrokenPipeError:
            status = proc.wait(timeout=60)
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        out.seek(0)
        written = out.read()
        stderr = proc.stderr.read()
    want = expected_bytes(INIZIO + (somma("9") + MENU) * 10, crlf)[:1000]
    check_failure(esito, "disk_full_mid_session_exits_1_at_once", status, written, stderr, want,
                  diagnostic("write the output", reasons["file_too_large"], crlf))


class Sessione:
    """The program behind pipes, fed step by step like a user would."""

    def __init__(self, program, crlf, stdin=subprocess.PIPE):
        self.crlf = crlf
        self.proc = subprocess.Popen(program, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.buffer = b""

    def type(self, text):
        self.proc.stdin.write(text.encode("ascii"))
        self.proc.stdin.flush()

    def close_input(self):
        self.proc.stdin.close()

    def expect(self, text, deadline=30.0):
        """Waits until `text` has arrived; returns what arrived instead on failure.

        The deadline only guards against a program that never answers: the
        point is that the text arrives with no further input typed.
        """
        want = expected_bytes(text, self.crlf)
        fd = self.proc.stdout.fileno()
        end = time.monotonic() + deadline
        while len(self.buffer) < len(want) and want.startswith(self.buffer):
            left = end - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                break
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            self.buffer += chunk
        got = self.buffer[: len(want)]
        self.buffer = self.buffer[len(want):]
        return None if got == want else got

    def finish(self, timeout=60):
        """Waits for the program to end: (the rest of its output, its
        standard error, its exit status or "still running")."""
        if self.proc.stdin is not None and self.proc.stdin.closed:
            self.proc.stdin = None  # communicate() would flush it
        try:
            rest, stderr = self.proc.communicate(timeout=timeout)
            status = self.proc.returncode
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rest, stderr = self.proc.communicate()
            status = "still running"
        return self.buffer + rest, stderr, status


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


def test_interactive(esito, program, crlf):
    """Each prompt and menu reaches the pipe before the program waits for more."""
    for name, steps in SESSIONI:
        sessione = Sessione(program, crlf)
        problems = []
        for typed, answer in steps:
            if typed is FINE:
                sessione.close_input()
            elif typed is not None:
                sessione.type(typed)
            wrong = sessione.expect(answer)
            if wrong is not None:
                problems.append("after typing %r got %r, want %r" % (typed, wrong, answer))
                break
        if not sessione.proc.stdin.closed:
            sessione.close_input()
        rest, stderr, status = sessione.finish()
        if rest:
            problems.append("more output at the end: %r" % rest)
        if stderr:
            problems.append("stderr: %r" % stderr)
        if status != 0:
            problems.append("exit status %r" % status)
        esito.check("interactive_" + name, not problems, "\n".join(problems))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--crlf", action="store_true",
                        help="a Windows build: CR LF line ends, Ctrl+Z ends the input")
    parser.add_argument("program", nargs="+", help="command line of the calculator")
    options = parser.parse_args()
    program = options.program

    esito = Esito()
    for name, stdin, stdout in CASI + (CASI_WINDOWS if options.crlf else []):
        run_case(esito, program, name, stdin, stdout, options.crlf)
    run_case(esito, program, "arguments_are_ignored", "7 2\nS\nU\n",
             INIZIO + somma("9") + MENU + ADDIO, options.crlf, args=["--help", "x"])
    reasons = REASONS_WINDOWS if options.crlf else REASONS
    test_full_disk(esito, program, options.crlf, reasons)
    test_unreadable_input(esito, program, options.crlf, reasons)
    test_interactive(esito, program, options.crlf)
    if options.crlf:
        # Wine takes a pseudo terminal for a console of its own, so the
        # error cannot be made that way there.
        print("skip input_error_at_the_menu (a pseudo terminal is a console under Wine)")
    else:
        test_input_error_at_the_menu(esito, program, options.crlf, reasons["pty_gone"])
    test_reader_goes_away(esito, program, options.crlf, reasons)

    print("%d passed, %d failed" % (esito.passed, esito.failed))
    return 1 if esito.failed else 0


if __name__ == "__main__":
    sys.exit(main())
