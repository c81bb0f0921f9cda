"""Shows what the build's check and 05-try each make of one TRY_EXPECTED text.

    setting.py CMAKE SCRIPT RUN TEXT ANSWER

SCRIPT is the build's check (cmake/TryExpected.cmake), run by CMAKE in script
mode with TRY_EXPECTED=TEXT in its environment; RUN is the command that starts 05-try, as one argument. Prints two lines:
"build: " and the literal the build would compile in, or what the check finds
wrong with TEXT; then "05-try: " and 05-try's verdict on ANSWER with TEXT as
its environment variable TRY_EXPECTED, or what 05-try finds wrong with TEXT.
It fails if either refuses TEXT with an exit status other than its own.
"""
import os
import re
import shlex
import subprocess
import sys

cmake, script, run, text, answer = sys.argv[1:]


def problem(message):
    """What a refusal says is wrong: the words between "TRY_EXPECTED " and ";"."""
    found = re.search(r'TRY_EXPECTED (.*?);', ' '.join(message.split()))
    return found.group(1) if found else 'no problem named in: %r' % message


environment = dict(os.environ, TRY_EXPECTED=text)
build = subprocess.run([cmake, '-P', script], env=environment, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, universal_newlines=True)
if build.returncode == 0:
    print('build: ' + build.stdout.strip())
else:
    print('build: ' + problem(build.stdout))

program = subprocess.run(shlex.split(run), input=(answer + '\n').encode(), env=environment,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
if program.returncode == 0:
    print('05-try: ' + program.stdout.decode().splitlines()[-1])
elif program.returncode == 2:
    print('05-try: ' + problem(program.stderr.decode()))
else:
    sys.exit('05-try exited with status %d: %r' % (program.returncode, program.stderr))
