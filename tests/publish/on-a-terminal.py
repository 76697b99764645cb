#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal, as a person at a terminal would: waits
for PROMPT (core files allowed up to the hard limit), notes the program's core
file limit, types ANSWER and a line
break, and reads everything until the program ends.

    on-a-terminal.py PROMPT ANSWER PROGRAM [ARG...]

Prints three lines: the exit status, the "Max core file size" line of the
program's limits while it waited, and the terminal's whole transcript
(escaped with repr)."""
import os
import pty
import resource
import select
import sys
import time

prompt, answer, argv = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    # Core files allowed as far as the hard limit lets: the program must turn them off itself.
    hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
    os.execv(argv[0], argv)

transcript = b""
core_limit = "no prompt seen"
typed = False
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if ready:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break  # the program has ended and closed the terminal
        if not chunk:
            break
        transcript += chunk
    if not typed and prompt in transcript:
        with open(f"/proc/{pid}/limits") as limits:
            core_limit = next(l for l in limits if l.startswith("Max core file size")).strip()
        os.write(fd, answer + b"\n")
        typed = True
ended, status = os.waitpid(pid, os.WNOHANG)
if ended == 0:
    os.kill(pid, 9)  # still waiting after a minute: ended here, and the test fails
    _, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status))
print(core_limit)
print(repr(transcript))
