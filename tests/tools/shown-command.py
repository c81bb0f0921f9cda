"""Checks that the command a walk-through's tour shows under its heading
("$ gdb ...") is the one it ran: run again by a shell, from the project folder,
it prints the same transcript on standard output (but for the process
numbers, the stack's addresses, which move with the size of the environment,
and the carriage returns that lldb may add to the program's lines).

    shown-command.py SOURCE TRANSCRIPT...

Each TRANSCRIPT is the tour's output for one program (walkthroughs/runner.py).
"""
import difflib
import re
import subprocess
import sys

source, transcripts = sys.argv[1], sys.argv[2:]


def steady(text):
    text = re.sub(r'\b([Pp]rocess) \d+', r'\1 N', text)
    text = re.sub(r'\b0x0*7ff[0-9a-f]{9}\b', '<stack>', text)
    text = re.sub(r'\b1407\d{11}\b', '<stack>', text)  # the same, in decimal
    return text.replace('\r\n', '\n')


def check(transcript):
    """What is wrong with the command the transcript shows, or None."""
    with open(transcript, encoding='utf-8', errors='replace') as text:
        toured = text.read()
    shown = re.search(r'^=== .* ===\n\$ (.*)\n', toured, re.M)
    if not shown:
        return 'no "$ <command>" line under the heading:\n' + toured
    toured = steady(toured[shown.end():])
    # lldb passes on the program's output as it comes, beside its own lines
    # ("Input password: " may come before or after "Process N launched"), so
    # one run in a few orders them otherwise: the command gets three tries.
    for _ in range(3):
        again = subprocess.run(['sh', '-c', shown.group(1)], cwd=source, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        again = steady(again.decode(errors='replace'))
        if again == toured:
            break
    if again != toured:
        return 'the shown command prints another transcript than the tour:\n$ %s\n%s' % (
            shown.group(1), ''.join(difflib.unified_diff(
                toured.splitlines(True), again.splitlines(True), 'the tour', 'the shown command')))
    return None


failures = [failure for failure in map(check, transcripts) if failure]
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
