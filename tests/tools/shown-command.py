"""Checks that the command a walk-through's tour shows under its heading
("$ gdb ...") is the one it ran: run again by a shell, from the project folder,
it prints the same transcript on standard output (but for the process
numbers, the stack's addresses, which move with the size of the environment,
and the carriage returns that lldb may add to the program's lines).

    shown-command.py SOURCE TRANSCRIPT

TRANSCRIPT is the tour's output for one program (cmake/walkthroughs.cmake).
"""
import difflib
import re
import subprocess
import sys

source, transcript = sys.argv[1:]
with open(transcript, encoding='utf-8', errors='replace') as text:
    toured = text.read()
shown = re.search(r'^=== .* ===\n\$ (.*)\n', toured, re.M)
if not shown:
    sys.exit('no "$ <command>" line under the heading:\n' + toured)
again = subprocess.run(['sh', '-c', shown.group(1)], cwd=source, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
again = again.decode(errors='replace')


def steady(text):
    text = re.sub(r'\b([Pp]rocess) \d+', r'\1 N', text)
    text = re.sub(r'\b0x0*7ff[0-9a-f]{9}\b', '<stack>', text)
    text = re.sub(r'\b1407\d{11}\b', '<stack>', text)  # the same, in decimal
    return text.replace('\r\n', '\n')


if steady(again) != steady(toured[shown.end():]):
    sys.exit('the shown command prints another transcript than the tour:\n$ %s\n%s' % (
        shown.group(1), ''.join(difflib.unified_diff(
            steady(toured[shown.end():]).splitlines(True), steady(again).splitlines(True),
            'the tour', 'the shown command'))))
