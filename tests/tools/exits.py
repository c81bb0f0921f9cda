"""Runs a command and succeeds only if it exits with the given status.

    exits.py STATUS [--stdin=closed | --stdin=directory] [--stdout=FILE] COMMAND [ARGUMENT...]

--stdin=closed starts the command with its standard input closed, and
--stdin=directory with a directory as its standard input, so that reading fails.
--stdout=FILE sends its standard output to FILE, such as /dev/full. (Not a
redirection of lit's: lit reads a failed command's output files back to show
them, and reading /dev/full never ends.)
"""
import os
import subprocess
import sys

expected = int(sys.argv[1])
command = sys.argv[2:]
stdin = stdout = None
before = None
while command and command[0].startswith('--std'):
    option, _, value = command.pop(0).partition('=')
    if option == '--stdin' and value == 'closed':
        before = lambda: os.close(0)
    elif option == '--stdin' and value == 'directory':
        stdin = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
    elif option == '--stdout':
        stdout = open(value, 'wb')
    else:
        sys.exit('exits.py: unknown option %s=%s' % (option, value))

status = subprocess.call(command, stdin=stdin, stdout=stdout, preexec_fn=before)
if status != expected:
    sys.exit('%s exited with status %d, expected %d' % (command[0], status, expected))
