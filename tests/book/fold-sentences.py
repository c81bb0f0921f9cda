"""Checks what the page says of the parts of a run the book did not record
(book/folds.js), in headless Chromium, on folds made up here:

- a loop's passes folded: which passes, how many, and the values in memory
  that differ on either side of the fold (a value in a register left out);
  one pass alone; a loop whose passes were not worked out; one counted in part,
  its passes in all worked out from a register or from 4 bytes of memory,
  up or down, or not, or stopped before it ended: each sentence exactly;
- calls run to their return: the made-up runs of 04-fib that the recorder's
  own test counts (tests/recorder/counts.py: folded_runs, deep_call), with
  what the run's calls were and what the first call folded made, as that
  count confirms or not; never "None", "null" or "undefined".

    fold-sentences.py BUILD
"""
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'recorder'))
sys.path.insert(0, os.path.join(HERE, '..', '..'))  # the project's folder: its book/

import browser
import counts
import harness
from book import steps
from harness import check

facts = harness.read_facts(sys.argv[1])


def loop_fold(after, before, resumed=None, in_memory=(), passes=None, counted=None, worked_out=None):
    """A fold of a loop's passes as the recorder writes it, with the locals in
    memory on either side of it as the page gets them."""
    fold = steps.Fold(after=after, key=None, loop=[], depth=1, visits=0, function='main', before=before,
                      passes=passes, line=5, resumed=resumed, counted=counted, worked_out=worked_out).to_json()
    return dict(fold, in_memory=list(in_memory))


FIRST = steps.PASSES_SHOWN + 1  # the first pass folded: those before it are recorded
# (the fold, what the page says of it)
LOOPS = [
    (loop_fold(12, {'sum': '4011', 'i': '3'}, {'sum': '1785232', 'i': '1336'}, ['sum'], passes=1333),
     'Passes {0} to 1,336 of the loop (1,333 passes like these), run but not recorded. At step 12, before '
     'them: sum = 4011; at step 13, after them: sum = 1785232.'.format(FIRST)),
    (loop_fold(7, {'x': '1'}, {'x': '1'}, ['x'], passes=1),
     'Pass {0} of the loop (1 pass like these), run but not recorded.'.format(FIRST)),
    (loop_fold(3, {}), 'the rest of a loop, run but not recorded.'),
    (loop_fold(9, {'i': '3'}, {'i': '5004'}, ['i'], counted=5001,
               worked_out={'word': 'rax', 'step': 1, 'visits': 2147483647, 'passes': 2147483647}),
     'Passes {0} to 2,147,483,647 of the loop, run but not recorded: gdb counted 5,001 more passes at a '
     'breakpoint, then let the loop run on uncounted to its end, as each pass counted stops the program. The '
     'rest were worked out from rax, up by 1 in each pass counted, as it stood where the loop was left: '
     '2,147,483,647 passes in all. At step 9, before them: i = 3; at step 10, where the loop was left: '
     'i = 5004.'.format(FIRST)),
    (loop_fold(9, {}, counted=1000, worked_out={'word': '[0x7fffffffe0c4]', 'step': -2, 'visits': 4000,
                                                'passes': 4000}),
     'Passes {0} to 4,000 of the loop, run but not recorded: gdb counted 1,000 more passes at a breakpoint, '
     'then let the loop run on uncounted to its end, as each pass counted stops the program. The rest were '
     'worked out from the 4 bytes at 0x7fffffffe0c4, down by 2 in each pass counted, as it stood where the loop '
     'was left: 4,000 passes in all.'.format(FIRST)),
    (loop_fold(9, {}, counted=1),
     'The rest of the loop, run but not recorded: gdb counted 1 more pass at a breakpoint, then let the loop run '
     'on uncounted to its end: each pass counted stops the program, and the book counts only so many; how many '
     'passes it made in all was not worked out (no register or word of its frame grew by the same step in every '
     'pass counted).'),
    (loop_fold(9, {}, counted=250, worked_out={'stopped': True}),
     'The rest of the loop, not recorded: gdb counted 250 more passes at a breakpoint, then let the loop run on '
     'uncounted, and the run was stopped before the loop ended (see above).'),
]

folder = tempfile.mkdtemp(prefix='fold sentences ')
try:
    shutil.copy(os.path.join(facts['book'], 'folds.js'), folder)
    with open(os.path.join(folder, 'folds.html'), 'w', encoding='utf-8') as page:
        page.write('<!DOCTYPE html>\n<meta charset="utf-8">\n<title>folds</title>\n<script src="folds.js"></script>\n')
    driver = browser.start(folder)
    try:
        browser.load(driver, 'folds.html')
        for fold, expected in LOOPS:
            said = driver.execute_script('return foldSentences.loop(arguments[0]);', fold)
            check(said == expected, 'a fold %s says\n  %r, not\n  %r' % (fold, said, expected))
        runs = counts.folded_runs() + [counts.deep_call()]
        for calls, _, _, phrases in runs:
            said = driver.execute_script(
                'var calls = arguments[0]; return foldSentences.calls(calls) + " " + '
                'foldSentences.call(calls.folded[0], calls);', calls)
            check(all(phrase in said for phrase in phrases)
                  and not any(word in said for word in ('None', 'null', 'undefined')),
                  'the calls %s say %r, not all of %s' % (calls, said, phrases))
        check(driver.execute_script('return foldSentences.calls({made: {fib: 3}, folded: []});') is None,
              'a run with no call folded says something of its calls')
        # Calls stopped at their return by a breakpoint where no reason is known
        # why watchpoints were not used: nothing said of watchpoints.
        calls = dict(runs[3][0], watchpoints=None)
        said = driver.execute_script('return foldSentences.calls(arguments[0]);', calls)
        check(said.endswith("unless the stack pointer is the call's own (as gdb's finish does); each made as many "
                            "calls as the earlier call with its arguments, 5 in all: with the calls recorded, they "
                            "add up to valgrind's count."),
              'calls stopped by a breakpoint, no reason known why not by a watchpoint: %r' % said)
    finally:
        browser.stop(driver)
finally:
    shutil.rmtree(folder, ignore_errors=True)
check(not counts.failures, 'the made-up runs: %s' % counts.failures)
harness.finish('%d folds of loops and %d runs with calls folded' % (len(LOOPS), len(runs)))
