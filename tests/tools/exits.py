"""Runs a command and succeeds only if it exits with the given status.

    exits.py STATUS [--stdin=closed | --stdin=directory] COMMAND [ARGUMENT...]

--stdin=closed starts the command with its standard input closed, and
--stdin=directory with a directory as its standard input, so that reading fails.
"""
import os
import subprocess
import sys

expected = int(sys.argv[1])
command = sys.argv[2:]
stdin = None
before = None
if command[0] == '--stdin=closed':
    command = command[1:]
    before = lambda: os.close(0)
elif command[0] == '--stdin=directory':
    command = command[1:]
    stdin = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)

status = subprocess.call(command, stdin=stdin, preexec_fn=before)
if status != expected:
    sys.exit('%s exited with status %d, expected %d' % (command[0], status, expected))
