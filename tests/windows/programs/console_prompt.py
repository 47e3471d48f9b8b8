#!/usr/bin/env python3
"""Runs a console program under wine on a pseudo-terminal and answers its
password prompts: console_prompt.py TRANSCRIPT PASSWORD WINE PROGRAM ARGS...

Answers "Password:" and "Confirm password:" with PASSWORD and Enter, keeps
everything the terminal showed in TRANSCRIPT, and exits with the program's
status (124 when it did not end within two minutes)."""
import os
import pty
import select
import sys
import time

transcript_path, password, program = sys.argv[1], sys.argv[2].encode(), sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(program[0], program)

shown = b""
deadline = time.monotonic() + 120


def read_some(timeout):
    global shown
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        return True
    try:
        data = os.read(fd, 4096)
    except OSError:
        return False
    if not data:
        return False
    shown += data
    return True


def wait_for(text):
    while text not in shown and time.monotonic() < deadline:
        if not read_some(0.2):
            return False
    return text in shown


answered = 0
# Without the prompts' trailing space: a console may draw it as a cursor move.
for prompt in (b"Password:", b"Confirm password:"):
    if not wait_for(prompt):
        break
    # Typed a little after the prompt shows, as a person would.
    time.sleep(0.3)
    os.write(fd, password + b"\r")
    answered += 1
    shown += b"\n<answered>\n"
while time.monotonic() < deadline and read_some(0.2):
    pass
status = 124
for _ in range(100):
    done, code = os.waitpid(pid, os.WNOHANG)
    if done:
        status = os.waitstatus_to_exitcode(code)
        break
    time.sleep(0.1)
else:
    os.kill(pid, 9)
with open(transcript_path, "wb") as out:
    out.write(shown)
sys.exit(status if answered == 2 or status != 0 else 125)
