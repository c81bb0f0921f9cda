"""Checks what the walk-throughs' runner (walkthroughs/runner.py) says when a
walk-through cannot run, and that it then fails: a program without its
walk-through, a debugger that fails, and a debugger that was not found. The
cases change the build's facts, not the project: the project folder without
walkthroughs/, a debugger that only fails (false). And that a walk-through
still running at its timeout (the book's) is stopped, with what its debugger
started, and says so.

    walkthrough-failures.py FACTS RUNNER SCRATCH
"""
import json
import os
import subprocess
import sys
import time

facts_file, runner, scratch = sys.argv[1:]
with open(facts_file, encoding='utf-8') as text:
    facts = json.load(text)
os.makedirs(scratch, exist_ok=True)
empty = os.path.join(scratch, 'a project without walk-throughs')
os.makedirs(empty, exist_ok=True)
false = next(os.path.join(folder, 'false') for folder in ('/bin', '/usr/bin')
             if os.path.exists(os.path.join(folder, 'false')))
hint = 'the walk-throughs read a build with debug info: the default build, or Debug'

# (what is changed in the facts, the programs named, the standard error expected)
cases = [
    ({'source': empty, 'gdb': false}, ['hello', '04-fib'],
     'hello has no walk-through for gdb: %s/walkthroughs/hello.gdb is missing\n'
     '04-fib has no walk-through for gdb: %s/walkthroughs/04-fib.gdb is missing\n'
     'walk-throughs that failed: hello, 04-fib\n' % (empty, empty)),
    ({'gdb': false}, ['hello'],
     "gdb ended with 1 on hello's walk-through (%s)\n"
     'walk-throughs that failed: hello\n' % hint),
    ({'gdb': ''}, ['hello'],
     'gdb was not found: install it (see docs/debuggers.md), or name it with -D GDB=<path> '
     'when you configure.\n'),
]
failures = []
for number, (changes, programs, expected) in enumerate(cases, 1):
    changed = os.path.join(scratch, 'facts-%d.json' % number)
    with open(changed, 'w', encoding='utf-8') as out:
        json.dump(dict(facts, **changes), out)
    done = subprocess.run([sys.executable, runner, changed, 'gdb'] + programs,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    said = done.stderr.decode(errors='replace')
    if done.returncode != 1 or said != expected:
        failures.append('with %s: status %d (not 1), and on standard error\n%s(not\n%s)'
                        % (changes, done.returncode, said, expected))
# A debugger that prints a line, starts a program and waits for it.
slow = os.path.join(scratch, 'slow debugger')
with open(slow, 'w', encoding='utf-8') as out:
    out.write('#!/bin/sh\necho started\nsleep 300 &\necho $! > "$SCRATCH/program"\nwait\n')
os.chmod(slow, 0o755)
sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, os.path.dirname(os.path.dirname(runner)))
from walkthroughs import runner as walkthroughs  # noqa: E402
done = walkthroughs.walk(dict(facts, gdb=slow), 'hello', 'gdb', environment=dict(os.environ, SCRATCH=scratch),
                timeout=1)
expected = {'transcript': 'started\n', 'late': 1,
            'error': 'it had not finished after 1 seconds, and was stopped there'}
if {key: done.get(key) for key in expected} != expected:
    failures.append('a late walk-through: %r, not %r' % (done, expected))
with open(os.path.join(scratch, 'program'), encoding='utf-8') as text:
    program = int(text.read())


def ended(pid):
    """Whether the process has ended: gone, or (on Linux) a zombie that its
    new parent has yet to collect, which some systems' first process does
    only every few seconds."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    try:
        with open('/proc/%d/stat' % pid, encoding='utf-8') as text:
            return text.read().rsplit(')', 1)[1].split()[0] == 'Z'
    except OSError:
        return False


for _ in range(50):  # the system may take a moment to end it
    if ended(program):
        break
    time.sleep(0.1)
else:
    failures.append('a late walk-through\'s program (process %d) was left running' % program)
    os.kill(program, 9)

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
