#!/usr/bin/env python3
"""The calculator at a console on a real terminal, typed at a line at a time.

    console_test.py -- PROGRAM [ARG...]

Runs the program in a terminal of tmux's and types each session as a user
would, waiting for each prompt or menu to be on the screen before typing
the next line. Each step checks the whole screen, what was typed and its
echo included; at the end the exit status must be 0. A step whose screen
never comes fails within a bound and shows the screen as it is.

For a Windows build under Wine: a program started from a terminal gets a
Windows console there, with its own line editing and line ends, not the
pipes of the other tests. Ctrl+Z then Enter at that console does not end
the input under Wine (it does through a pipe, which the end-to-end tests
check), so no session here ends that way.
"""

import os
import shlex
import subprocess
import sys
import tempfile
import time

from dialogo_test import (ADDIO, MENU, P1, P2, RIFIUTO, SBAGLIATO, Esito, divisione,
                          moltiplicazione, somma, sottrazione)

STEP_TIMEOUT = 60.0  # seconds for one screen to come
ROWS, COLUMNS = 300, 100  # tall enough that no session scrolls

# Each session: (the line typed, or None for the start; what the program
# writes after it). The screen then shows the line typed, its line end
# echoed, and that answer.
SESSIONI = [
    ("bad_number_zero_refused_options_on_one_line", [
        (None, P1),
        ("x", SBAGLIATO + P1),
        ("7 0", P2 + MENU),
        ("SMs", somma("7") + MENU + moltiplicazione("0") + MENU + SBAGLIATO + MENU),
        ("D", RIFIUTO + MENU),
        ("U", ADDIO),
    ]),
    ("division_gives_a_result", [
        (None, P1),
        ("7", P2),
        ("2", MENU),
        ("D", divisione("3.5") + MENU),
        ("  o", SBAGLIATO + MENU),
        ("O", sottrazione("5") + MENU),
        ("U", ADDIO),
    ]),
]


class Terminale:
    """One tmux server of the test's own, with one terminal running the
    program; the exit status goes to a file, and the terminal stays open
    afterwards so that its screen can still be read."""

    def __init__(self, program, folder):
        self.socket = os.path.join(folder, "tmux")
        self.status_file = os.path.join(folder, "status")
        command = "%s; echo $? > %s; exec sleep 3600" % (
            " ".join(shlex.quote(a) for a in program), shlex.quote(self.status_file))
        self.tmux("new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS), command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, "-f", os.devnull] + list(args),
                              capture_output=True, text=True, check=True, timeout=30).stdout

    def type_line(self, text):
        if text:
            self.tmux("send-keys", "-l", text)
        self.tmux("send-keys", "Enter")

    def screen(self):
        """The screen's lines, blank ones at the end left out."""
        lines = self.tmux("capture-pane", "-p", "-J").split("\n")
        while lines and not lines[-1].strip():
            lines.pop()
        return [line.rstrip() for line in lines]

    def wait_for(self, want):
        end = time.monotonic() + STEP_TIMEOUT
        while True:
            screen = self.screen()
            if screen == want or time.monotonic() > end:
                return screen
            time.sleep(0.1)

    def status(self):
        end = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < end:
            try:
                with open(self.status_file) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            except FileNotFoundError:
                pass
            time.sleep(0.1)
        return "still running"

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       timeout=30)


def screen_lines(transcript):
    """What a transcript looks like on the screen, line by line."""
    lines = [line.rstrip() for line in transcript.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def run_session(esito, program, name, steps):
    with tempfile.TemporaryDirectory() as folder:
        terminale = Terminale(program, folder)
        try:
            transcript = ""
            problems = []
            for typed, answer in steps:
                if typed is not None:
                    terminale.type_line(typed)
                    transcript += typed + "\n"
                transcript += answer
                want = screen_lines(transcript)
                screen = terminale.wait_for(want)
                if screen != want:
                    problems.append("after typing %r the screen is:\n%s\nwant:\n%s" % (
                        typed, "\n".join(screen), "\n".join(want)))
                    break
            if not problems:
                status = terminale.status()
                if status != 0:
                    problems.append("exit status %r" % status)
        finally:
            terminale.close()
    esito.check("console_" + name, not problems, "\n".join(problems))


def main():
    args = sys.argv[1:]
    if args and args[0] == "--":
        args = args[1:]
    if not args:
        sys.exit(__doc__)
    esito = Esito()
    for name, steps in SESSIONI:
        run_session(esito, args, name, steps)
    print("%d passed, %d failed" % (esito.passed, esito.failed))
    return 1 if esito.failed else 0


if __name__ == "__main__":
    sys.exit(main())
