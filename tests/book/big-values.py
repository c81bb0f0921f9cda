"""Checks the book of copies of the programs given values far bigger than the
lessons': 04-fib calling fib(20) (13,529 calls) or fib(25) (150,049), and
05-try given 2147483647 (a loop of as many passes), built in a folder whose
name has a blank and a non-ASCII letter, configured like the build. Each page
stays under 2 MB; 04-fib's counts are exact: the calls recorded and those run
to their return without recording add up to the run's count, each call folded
made what fib(n) makes, the call it repeats had the same argument, and the
page and its picture say that count. fib(25)'s page may instead say how far
the book watched and why it stopped, where no read watchpoint lets a repeated
call run to its return with one stop, and what it says of the calls before
then holds. Each copy's book is made as here, then with BOOK_WITHOUT as on a
machine without working read watchpoints, and without valgrind too. 05-try's page has the run's output and says how
its loop was folded, and its passes in all, 2,147,483,647, worked out; or,
under QEMU, whose gdb stub runs the loop far slower, that the book stopped the
run in the loop, and why.

    big-values.py BUILD SOURCE CMAKE CXX TOOLCHAIN GENERATOR BUILD_TYPE
"""
import json
import os
import re
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder

import browser
import harness
from harness import check

build, source, cmake, cxx, toolchain, generator, build_type = sys.argv[1:]
PAGE_BYTES = 2 * 1000 * 1000
# fib(n): the calls it makes, its result; and whether every build must count
# them all (fib(25) is past what gdb counts alone in the book's time).
FIB_CASES = [(20, 13529, 6765, True), (25, 150049, 75025, False)]
TRY_INPUT = 2147483647


def calls_of_fib(n):
    """The calls fib(n) makes, itself included: fib(n) < 3 makes none."""
    return 1 if n < 3 else 1 + calls_of_fib(n - 1) + calls_of_fib(n - 2)


def text_of(folder, program):
    """The program's page as Chromium shows it, with what its scripts wrote
    into it (what the folds left out, the run's calls)."""
    driver.get(browser.url(os.path.join(folder, 'book', program + '.html')))
    return driver.page_source


def check_fib(folder, case):
    FIB_N, FIB_CALLS, result, always = case
    path = os.path.join(folder, 'book', '04-fib.html')
    size = os.path.getsize(path)
    check(size < PAGE_BYTES, '04-fib with fib(%d): its page has %d bytes' % (FIB_N, size))
    page = text_of(folder, '04-fib')
    check(calls_of_fib(FIB_N) == FIB_CALLS, 'fib(%d) makes %d calls' % (FIB_N, calls_of_fib(FIB_N)))
    check('exit status <strong>%d</strong>' % (result & 0xff) in page,
          '04-fib does not exit with fib(%d)\'s' % FIB_N)
    recording = harness.recording(path)
    if recording is None:
        return  # this build's runs are not recorded; the page said why
    calls = recording['calls']
    check('None' not in page, '04-fib with fib(%d): its page shows a None' % FIB_N)
    if not always and calls['stopped'] is not None:
        # Counted by gdb, or run to a return with a stop at each return to the
        # same address, up to the time the book gives a run: the page says so,
        # and what it says of the calls before then holds.
        check('The book watches a run for at most' in calls['stopped'] and calls['stopped'] in page
              and recording['cut_short'] and ('until it stopped watching' in page or 'stopped before the last' in page),
              '04-fib with fib(%d): its recording stopped without saying why: %s' % (FIB_N, calls['stopped']))
        for fold in calls['folded']:
            n = int(fold['args']['n'])
            check(not fold['complete'] or fold['calls'] == calls_of_fib(n),
                  '04-fib: the call of fib(%d) run to its return made %s calls, not %d'
                  % (n, fold['calls'], calls_of_fib(n)))
        if 'made' in calls.get('count', {}):
            check(calls['count']['made']['fib'] == FIB_CALLS, '04-fib: valgrind counted %s' % calls['count'])
        return
    # The stepper's count of the calls, and the picture's caption where a
    # debugger drew the calls (under QEMU none does: its caption says so).
    said = '%s calls of fib' % format(FIB_CALLS, ',')
    counted = re.search(r'<p [^>]*id="calls-counted"[^>]*>(.*?)</p>', page, re.S)
    check(counted and said in counted.group(1),
          '04-fib\'s stepper does not say that the run made %d calls of fib: %s'
          % (FIB_CALLS, counted and counted.group(1)))
    picture = re.search(r'<section id="picture">.*?</section>', page, re.S)
    check(picture and ('data-call=' not in picture.group(0) or said in picture.group(0)),
          '04-fib\'s picture draws the calls and does not say that the run made %d calls of fib' % FIB_CALLS)
    calls = recording['calls']
    made = {function.split('(')[0]: count for function, count in calls['made'].items()}
    check(made.get('fib') == FIB_CALLS, '04-fib\'s recording counts %s calls of fib' % made)
    check('made' not in calls.get('count', {}) or calls.get('checked') and calls['count']['made']['fib'] == FIB_CALLS,
          '04-fib with fib(%d): the calls folded do not add up to valgrind\'s count: %s' % (FIB_N, calls.get('count')))
    check(not recording['cut_short'] and calls['stopped'] is None and recording['end']['status'] == result & 0xff,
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
    folds = recording['folds']
    if recording['calls'].get('stopped') and folds and (folds[0].get('worked_out') or {}).get('stopped'):
        # Under QEMU, whose gdb stub runs the loop far slower than QEMU alone: the
        # run was stopped in the loop, and the page says so.
        check('The book watches a run for at most' in recording['calls']['stopped'] and 'the run was stopped there'
              in page, '05-try: its recording stopped in the loop without saying why: %s' % recording['calls'])
        return
    check(recording['end']['stdout'].endswith('Nope\n') and recording['end']['status'] == 0
          and not recording['cut_short'],
          '05-try\'s recording did not reach the end of the run: %s' % recording['end'])
    folds = recording['folds']
    check(len(folds) == 1 and (folds[0].get('counted') or 0) > 0 and 'run on uncounted' in page,
          '05-try: its loop is not folded as one counted in part and run on to its end: %s' % folds)
    worked = folds[0].get('worked_out') or {} if folds else {}
    check(worked.get('passes') == TRY_INPUT and '{:,} passes in all'.format(TRY_INPUT) in page,
          '05-try: its loop\'s passes in all were not worked out as %d: %s' % (TRY_INPUT, worked))


def copy_with(scratch, case, try_input):
    """A copy of the project calling fib(n) of case, and 05-try given try_input
    (None: its own inputs)."""
    copy = os.path.join(scratch, 'fib(%d)' % case[0], 'My Lessons', 'Übung 1')
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns('build*', '.git', '__pycache__'))
    path = os.path.join(copy, 'programs', '04-fib.cpp')
    with open(path) as text:
        program = text.read()
    check('return fib(5);' in program, '04-fib.cpp no longer holds return fib(5);')
    with open(path, 'w') as text:
        text.write(program.replace('return fib(5);', 'return fib(%d);' % case[0]))
    path = os.path.join(copy, 'programs', 'programs.json')
    with open(path) as text:
        programs = json.load(text)
    for entry in programs:
        if entry['name'] == '04-fib':
            entry['status'] = case[2] & 0xff
        if entry['name'] == '05-try' and try_input is not None:
            entry['stdin'] = ['%d\n' % try_input]
    with open(path, 'w') as text:
        json.dump(programs, text)
    return copy


# Each book as made here, then as on a machine without working read
# watchpoints (where this one has them) and as on one without valgrind too: the
# slower paths must tell the same truth.
sys.path.insert(0, source)
from book import observe  # noqa: E402

here = observe.RunContext(harness.read_facts(build))
watchpoints, valgrind = here.watchpoints('04-fib')[0], here.can_count_calls()
# (a path the book made here takes already is not taken twice: under QEMU, neither)
WITHOUT = [None] + (['watchpoints'] if watchpoints else []) + \
    (['watchpoints,valgrind'] if watchpoints or valgrind else [])
scratch = tempfile.mkdtemp(prefix='book-')
driver = browser.start(scratch)
try:
    for number, case in enumerate(FIB_CASES):
        # 05-try's big input in the first copy only: one book of it is enough.
        copy = copy_with(scratch, case, TRY_INPUT if number == 0 else None)
        for without in WITHOUT:
            environment = dict(os.environ, BOOK_WITHOUT=without) if without else None
            other = harness.book_of_copy(copy, cmake, cxx, toolchain, generator, build_type, environment)
            print('fib(%d), %s' % (case[0], 'without ' + without if without else 'as made here'), flush=True)
            check_fib(other, case)
            if number == 0:
                check_try(other)
finally:
    browser.stop(driver)
    shutil.rmtree(scratch, ignore_errors=True)
harness.finish()
