"""Checks the links from a picture's calls to the stepper, on every page whose
picture has calls (04-fib's): against the page's recording, each linked box's
step is one where the chain of frames grows by one, to the box's depth below
main, with the box's argument first in the new frame (a box whose argument gdb
could not read is not linked); the k-th call the
recording shows is the k-th box (the order calls are made in); every call the
recording shows before its first folded call is linked; following a link
puts the stepper at that step; and every call the picture draws is a box that
can be linked (a picture drawn without a debugger has none).

    call-links.py BUILD
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder

import browser
import harness
from browser import load
from harness import check

build = sys.argv[1]
facts = harness.read_facts(build)
book = harness.book_as_made(facts)


def call_starts(recording):
    """[(step from 1, depth below main, first argument)] for each call the
    recording shows before its first folded call, in order."""
    steps = recording['steps']
    folded = (recording.get('calls') or {}).get('folded') or []
    end = min([fold['after'] for fold in folded] + [len(steps)])
    starts, outermost = [], len(steps[0]['frames'])
    depth = outermost
    for index, step in enumerate(steps[:end]):
        frames = step['frames']
        for number, instruction in enumerate(step['instructions']):
            if number and 'frames' in instruction:
                frames = instruction['frames']
            if len(frames) > depth:
                check(len(frames) == depth + 1, 'step %d: the chain grows by %d frames at once'
                      % (index + 1, len(frames) - depth))
                check(number == 0, 'step %d: a call starts at its instruction %d, not its first'
                      % (index + 1, number + 1))
                values = list(frames[0]['locals'].values())
                starts.append((index + 1, len(frames) - outermost, values[0] if values else None))
            depth = len(frames)
    return starts


driver = browser.start(book)
try:
    for program in facts['programs']:
        page = program + '.html'
        if not os.path.exists(os.path.join(book, page)):
            continue
        load(driver, page)
        drawn, tagged = driver.execute_script("""
            return [Array.from(document.querySelectorAll('#picture svg text'))
                      .filter(function (t) { return /^fib\\(/.test(t.textContent); }).length,
                    document.querySelectorAll('#picture g[data-call]').length];""")
        check(drawn == tagged, '%s: the picture draws %d calls, %d of them with what links them to the stepper'
              % (page, drawn, tagged))
        boxes = driver.execute_script("""
            return Array.from(document.querySelectorAll('#picture g[data-call]'), function (g) {
              var link = g.closest('a');
              return [Number(g.dataset.call), Number(g.dataset.depth), g.dataset.argument,
                      link ? link.getAttribute('href') : null]; });""")
        if not boxes:
            continue
        recording = harness.recording(os.path.join(book, page))
        starts = call_starts(recording) if recording else []
        for call, depth, argument, href in boxes:
            if argument == '?':
                # gdb could not read the call's n (a build without debug info):
                # nothing to tell the call by
                check(href is None, '%s: call %d, whose n is unknown, links to %s' % (page, call, href))
            elif call <= len(starts):
                step, start_depth, start_argument = starts[call - 1]
                check((start_depth, str(start_argument)) == (depth, argument),
                      '%s: call %d is fib(%s) at depth %d in the picture, but the recording\'s call %d '
                      'is (%s) at depth %d' % (page, call, argument, depth, call, start_argument, start_depth))
                check(href == '#S%d' % step, '%s: call %d links to %s, not #S%d' % (page, call, href, step))
            else:
                check(href is None, '%s: call %d links to %s, but the recording does not show it'
                      % (page, call, href))
        linked = [box for box in boxes if box[3]]
        if linked:
            call, _, _, href = linked[-1]
            driver.execute_script("document.querySelector('#picture g[data-call=\"%d\"]')"
                                  ".dispatchEvent(new MouseEvent('click', {bubbles: true}))" % call)
            where = driver.execute_script("return document.getElementById('step-where').textContent")
            check(where.startswith('Step %s of' % href[2:]),
                  '%s: following call %d\'s link shows "%s"' % (page, call, where))
finally:
    browser.stop(driver)
harness.finish()
