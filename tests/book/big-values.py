"""Checks the book of a copy of the programs given values far bigger than the
lessons': 04-fib calling fib(20) (13,529 calls) and 05-try given 2147483647
(a loop of as many passes), built in a folder whose name has a blank and a
non-ASCII letter, configured like the build. Each page stays under 2 MB;
04-fib's counts are exact: the calls recorded and those run to their return
without recording add up to the run's 13,529, each call folded made what
fib(n) makes, the call it repeats had the same argument, and the page and its
picture say 13,529; 05-try's page has the run's output and says how its loop
was folded.

    big-values.py BUILD SOURCE CMAKE CXX TOOLCHAIN GENERATOR BUILD_TYPE
"""
import json
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder

import harness
from harness import check

build, source, cmake, cxx, toolchain, generator, build_type = sys.argv[1:]
PAGE_BYTES = 2 * 1000 * 1000
FIB_N, FIB_CALLS = 20, 13529


def calls_of_fib(n):
    """The calls fib(n) makes, itself included: fib(n) < 3 makes none."""
    return 1 if n < 3 else 1 + calls_of_fib(n - 1) + calls_of_fib(n - 2)


def text_of(folder, program):
    with open(os.path.join(folder, 'book', program + '.html'), encoding='utf-8') as page:
        return page.read()


def check_fib(folder):
    path = os.path.join(folder, 'book', '04-fib.html')
    size = os.path.getsize(path)
    check(size < PAGE_BYTES, '04-fib with fib(%d): its page has %d bytes' % (FIB_N, size))
    page = text_of(folder, '04-fib')
    check(calls_of_fib(FIB_N) == FIB_CALLS, 'fib(%d) makes %d calls' % (FIB_N, calls_of_fib(FIB_N)))
    check('exit status <strong>%d</strong>' % (6765 & 0xff) in page, '04-fib does not exit with fib(20)\'s')
    recording = harness.recording(path)
    if recording is None:
        return  # this build's runs are not recorded; the page said why
    # The picture's caption and the stepper's count of the calls.
    check(page.count('%s calls of fib' % format(FIB_CALLS, ',')) >= 2,
          '04-fib\'s page does not say twice that the run made %d calls of fib' % FIB_CALLS)
    calls = recording['calls']
    made = {function.split('(')[0]: count for function, count in calls['made'].items()}
    check(made.get('fib') == FIB_CALLS, '04-fib\'s recording counts %s calls of fib' % made)
    check(not recording['cut_short'] and calls['stopped'] is None and recording['end']['status'] == 6765 & 0xff,
          '04-fib\'s recording did not reach the end of the run: %s' % calls['stopped'])
    steps = recording['steps']
    begun = sum(1 for before, step in zip([None] + steps, steps)
                if step['function'].startswith('fib') and (before is None or len(step['frames']) > len(before['frames'])))
    folded = calls['folded']
    check(folded and begun + sum(fold['calls'] - 1 for fold in folded) == FIB_CALLS,
          '04-fib: %d calls begun in the steps and %s run to their return do not make %d'
          % (begun, [fold['calls'] for fold in folded], FIB_CALLS))
    for fold in folded:
        n = int(fold['args']['n'])
        like = steps[fold['like']]
        check(fold['complete'] and fold['calls'] == calls_of_fib(n) == fold['earlier']
              and like['frames'][0]['args'] == fold['args'],
              '04-fib: the call of fib(%d) run to its return made %d calls, not %d, or repeats step %d, '
              'which is not a call of fib(%d)' % (n, fold['calls'], calls_of_fib(n), fold['like'] + 1, n))


def check_try(folder):
    path = os.path.join(folder, 'book', '05-try.html')
    size = os.path.getsize(path)
    check(size < PAGE_BYTES, '05-try given 2147483647: its page has %d bytes' % size)
    page = text_of(folder, '05-try')
    check('So, your input is 0x7fffffff...' in page, '05-try\'s page lacks the run\'s output')
    recording = harness.recording(path)
    if recording is None:
        return
    check(recording['end']['stdout'].endswith('Nope\n') and recording['end']['status'] == 0
          and not recording['cut_short'],
          '05-try\'s recording did not reach the end of the run: %s' % recording['end'])
    folds = recording['folds']
    check(len(folds) == 1 and (folds[0].get('counted') or 0) > 0 and 'run on uncounted' in page,
          '05-try: its loop is not folded as one counted in part and run on to its end: %s' % folds)


scratch = tempfile.mkdtemp(prefix='book-')
copy = os.path.join(scratch, 'My Lessons', 'Übung 1')
try:
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns('build*', '.git', '__pycache__'))
    path = os.path.join(copy, 'programs', '04-fib.cpp')
    with open(path) as text:
        program = text.read()
    check('return fib(5);' in program, '04-fib.cpp no longer holds return fib(5);')
    with open(path, 'w') as text:
        text.write(program.replace('return fib(5);', 'return fib(%d);' % FIB_N))
    path = os.path.join(copy, 'programs', 'programs.json')
    with open(path) as text:
        programs = json.load(text)
    for entry in programs:
        if entry['name'] == '04-fib':
            entry['status'] = 6765 & 0xff
        if entry['name'] == '05-try':
            entry['stdin'] = ['2147483647\n']
    with open(path, 'w') as text:
        json.dump(programs, text)
    other = harness.book_of_copy(copy, cmake, cxx, toolchain, generator, build_type)
    check_fib(other)
    check_try(other)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
harness.finish()
