"""Runs a command once for each program of the suite, with "{}" in its
arguments replaced by the program's name, and fails if any run fails, saying
which.

    each.py FACTS [--parallel] [--skip=NAME,...] [--status=NAME:N,...]
            [--stdin=FILE] [--stdout=FILE] [--stderr=FILE] COMMAND [ARGUMENT...]

FACTS is the build's facts.json, which lists the suite's programs and their
traits (the tests' %each gives it). Each command must end with status 0, unless
--status names another: --status=traits takes each program's own exit status
from its traits (for commands that run the program itself), --status=NAME:N
names one. --parallel runs the commands side by side; --skip leaves programs
out. --stdin,
--stdout and --stderr connect each command's streams to a file ("{}" in the
name is the program's name, too); otherwise the commands share each.py's.
"""
import json
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

with open(sys.argv[1], encoding='utf-8') as text:
    facts = json.load(text)
programs, traits = facts['programs'], facts['traits']
arguments = sys.argv[2:]
parallel, skip, statuses, streams = False, set(), {}, {}
while arguments and arguments[0].startswith('--'):
    option, _, value = arguments.pop(0).partition('=')
    if option == '--parallel':
        parallel = True
    elif option == '--skip':
        skip.update(value.split(','))
    elif option == '--status' and value == 'traits':
        statuses.update({name: traits[name]['status'] for name in programs})
    elif option == '--status':
        for pair in value.split(','):
            name, _, status = pair.partition(':')
            statuses[name] = int(status)
    elif option in ('--stdin', '--stdout', '--stderr'):
        streams[option[2:]] = value
    else:
        sys.exit('each.py: unknown option ' + option)
unknown = (skip | set(statuses)) - set(programs)
if unknown:
    sys.exit('each.py: not programs of the suite: ' + ', '.join(sorted(unknown)))


def run(program):
    """Runs the command for program; returns what went wrong, or None."""
    command = [argument.replace('{}', program) for argument in arguments]
    files = {}
    try:
        for stream, name in streams.items():
            files[stream] = open(name.replace('{}', program), 'rb' if stream == 'stdin' else 'wb')
        status = subprocess.call(command, **files)
    finally:
        for file in files.values():
            file.close()
    expected = statuses.get(program, 0)
    if status != expected:
        return '%s: %s exited with status %d, expected %d' % (program, command[0], status, expected)
    return None


chosen = [program for program in programs if program not in skip]
with ThreadPoolExecutor(max_workers=len(chosen) if parallel else 1) as pool:
    failures = [failure for failure in pool.map(run, chosen) if failure]
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
