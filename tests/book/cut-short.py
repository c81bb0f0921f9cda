"""Checks a recording cut short, in headless Chromium: 04-fib's page made again
here from the book's stepper template with its recording ended early, as the
book ends one that it stops watching (a call run to its return that had not
returned, folded after the last step) or one longer than it records. Its
last step says that the recording ends there and why, and what ran after it
unrecorded; the notes above the stepper name only steps that exist ("After
step N, the last recorded", never "Between steps N and N+1"); a step before
the last says neither.

    cut-short.py BUILD
"""
import json
import os
import re
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder

import jinja2

import browser
import harness
from browser import load
from harness import check

facts = harness.read_facts(sys.argv[1])
book = facts['book']
STOPPED = ('The book watches a run for at most 12 s: the call of fib(n=4) it was running to its return, stopping '
           'at each return to the same address, had not returned by then, and the run was stopped there.')


def cut(recording, kept, stopped):
    """The recording's first kept steps, ended as the book ends a run it stopped
    (stopped) or one longer than it records (no stopped)."""
    recording = dict(recording, steps=recording['steps'][:kept], cut_short=True, folds=[],
                     end={'status': None, 'stdout': '', 'stderr': ''})
    recording['instructions'] = sum(len(step['instructions']) for step in recording['steps'])
    if stopped:
        recording['calls'] = {'made': {'main': 1, 'fib': 9}, 'stopped': stopped,
                              'folded': [{'after': kept, 'function': 'fib', 'args': {'n': '4'}, 'like': 3,
                                          'calls': None, 'earlier': 5, 'complete': False, 'as_earlier': True,
                                          'stop': 'breakpoint'}]}
    else:
        recording['calls'] = None
    recording['output_lines'] = []
    return recording


def page_with(original, recording):
    """04-fib's page with its stepper made again for recording."""
    environment = jinja2.Environment(loader=jinja2.FileSystemLoader(os.path.join(facts['source'], 'book', 'templates')),
                                     autoescape=True, trim_blocks=True, lstrip_blocks=True)
    embedded = json.dumps(recording).replace('</', '<\\/')
    stepper = environment.get_template('stepper.html').render(page={'recording': {
        'recording': recording, 'steps': len(recording['steps']), 'json': embedded,
        'load_offset': int(recording['load_offset'], 16)}})
    return re.sub(r'<section id="stepper-section">.*?</section>', lambda _: stepper, original, count=1, flags=re.S)


recorded = harness.recording(os.path.join(book, '04-fib.html'))
if recorded is None:
    harness.finish('This build is not recorded by the book: nothing to cut.')
with open(os.path.join(book, '04-fib.html'), encoding='utf-8') as text:
    original = text.read()
folder = tempfile.mkdtemp(prefix='cut short ')
try:
    # (the book's styles and scripts: a file being written beside them, while
    # another test makes the book again, is a part that comes and goes)
    for name in os.listdir(book):
        if name.endswith(('.js', '.css')):
            shutil.copy(os.path.join(book, name), folder)
    kept = min(20, len(recorded['steps']) - 1)
    cases = [('stopped', STOPPED, ['The recording ends here, before the program did: ' + STOPPED,
                                   'After this step: fib(n=4) again']),
             ('too-long', None, ['The recording ends here, before the program did: the run is longer than the '
                                 'book records'])]
    driver = browser.start(folder)
    try:
        for name, stopped, said in cases:
            recording = cut(recorded, kept, stopped)
            with open(os.path.join(folder, name + '.html'), 'w', encoding='utf-8') as out:
                out.write(page_with(original, recording))
            with open(os.path.join(folder, name + '.html'), encoding='utf-8') as text:
                page = text.read()
            check('Between steps %d and %d' % (kept, kept + 1) not in page
                  and (not stopped or 'After step %d, the last recorded' % kept in page),
                  '%s: the notes name a step after the last' % name)
            load(driver, name + '.html', '#S%d' % kept)
            last = driver.execute_script("""
                stepper.show(arguments[0] - 1, stepper.recording.steps[arguments[0] - 1].instructions.length - 1, null);
                var here = document.getElementById('fold-here');
                var at = [here.hidden, here.textContent];
                stepper.show(arguments[0] - 2, 0, null);
                return at.concat([here.hidden, here.textContent]);""", kept)
            check(not last[0] and all(part in last[1] for part in said),
                  '%s: the last step says %r, not %r' % (name, last[1], said))
            check(last[2] or 'recording ends here' not in last[3],
                  '%s: a step before the last says %r' % (name, last[3]))
    finally:
        browser.stop(driver)
finally:
    shutil.rmtree(folder, ignore_errors=True)
harness.finish()
