#!/usr/bin/env python3
"""The calculator at a console on a real terminal, typed at a line at a time.

    console_test.py -- PROGRAM [ARG...]

Runs the program in a terminal of tmux's and types each session as a user
would, waiting for each prompt or menu to be on the screen before typing
the next line. Each step checks the whole screen, what was typed and its
echo included; at the end the exit status must be 0. A step whose screen
never comes fails within seconds and shows the screen as it is.

For a Windows build under Wine: a program started from a terminal gets a
Windows console there, with its own line editing and line ends, not the
pipes of the other tests. Ctrl+Z then Enter at that console does not end
the input under Wine (it does through a pipe, which the end-to-end tests
check), so no session here ends that way.
"""

import argparse
import os
import shlex
import subprocess
import sys
import tempfile
import time

from harness import (ADDIO, ANSWER_TIMEOUT, MENU, P1, P2, RIFIUTO, SBAGLIATO, START_TIMEOUT,
                     differences, divisione, driver, moltiplicazione, somma, sottrazione)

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

    def wait_for(self, want, bound, start=False):
        """The screen once it is `want` (with `start`, once it starts with
        `want`), or as it is after `bound` seconds."""
        end = time.monotonic() + bound
        while True:
            screen = self.screen()
            if (screen[:len(want)] if start else screen) == want or time.monotonic() > end:
                return screen
            time.sleep(0.1)

    def status(self):
        end = time.monotonic() + ANSWER_TIMEOUT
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


def run_session(tally, program, name, steps, first=False):
    """One session. Wine's console may take seconds over keys typed at it
    before it even echoes them (seen in CI: the keys not echoed after 5 s,
    at the first session in a new prefix, and once at a later one). So the
    echo of a line typed is waited for as long as a start, and the answer
    then as long as an answer: the bound that shows a missing flush is
    counted from the echo. The `first` session of a run waits as long as a
    start for its answers too."""
    with tempfile.TemporaryDirectory() as folder:
        terminale = Terminale(program, folder)
        try:
            transcript = ""
            problems = []
            for typed, answer in steps:
                bound = START_TIMEOUT  # the first screen waits for the start too
                if typed is not None:
                    terminale.type_line(typed)
                    transcript += typed + "\n"
                    echoed = screen_lines(transcript)
                    if terminale.wait_for(echoed, START_TIMEOUT, start=True)[:len(echoed)] != echoed:
                        problems.append("after typing %r, after %g s, the console has not "
                                        "echoed it\nThe whole screen:\n%s" % (
                                            typed, START_TIMEOUT, "\n".join(terminale.screen())))
                        break
                    bound = START_TIMEOUT if first else ANSWER_TIMEOUT
                transcript += answer
                want = screen_lines(transcript)
                screen = terminale.wait_for(want, bound)
                if screen != want:
                    problems.append("%s, after %g s, the screen's %s\nThe whole screen:\n%s" % (
                        "at the start" if typed is None else "after typing %r" % typed, bound,
                        differences("\n".join(screen).encode(), "\n".join(want).encode()),
                        "\n".join(screen)))
                    break
            if not problems:
                status = terminale.status()
                if status != 0:
                    problems.append("exit status %r" % status)
        finally:
            terminale.close()
    tally.problems("console_" + name, problems)


def check_sessions(tally, options, program):
    for number, (name, steps) in enumerate(SESSIONI):
        run_session(tally, program, name, steps, first=number == 0)


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].strip())
    return driver(None, check_sessions, parser=parser)


if __name__ == "__main__":
    sys.exit(main())
