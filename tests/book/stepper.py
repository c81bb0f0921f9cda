"""Checks the stepper of each page with a recording, in headless Chromium: #S<n>
for the first, a middle and the last step marks, as at-step, exactly the
source line and the listing's instruction that the recording names for it,
scrolls both into view, and shows the step's registers; the keys (n p s a),
the buttons and the slider move it, and the listing's arrow keys still select
lines; an output line links to the step that wrote it; a constant of the
debug information shows as one, a local whose line has not run yet as "not
set yet", its bytes as leftovers. No console error, no request off the disk.

    stepper.py BUILD
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import browser
import harness
from browser import load, soon
from harness import check

facts = harness.read_facts(sys.argv[1])
programs, book = facts['programs'], harness.book_as_made(facts)


def marked(driver):
    """The lines and the instruction addresses marked at-step, how many elements
    are in all, whether each is in view in its pane, the registers shown, and
    the slider's value."""
    return driver.execute_script("""
        function inView(e) {
          var pane = e.closest('.source, .asm');
          var r = e.getBoundingClientRect(), p = pane.getBoundingClientRect();
          return r.top >= p.top - 1 && r.bottom <= p.bottom + 1;
        }
        var all = Array.from(document.querySelectorAll('.at-step'));
        var registers = {};
        document.querySelectorAll('#step-registers tr').forEach(function (row) {
          registers[row.cells[0].textContent] = row.cells[1].textContent;
        });
        return {lines: all.filter(e => e.matches('.source li')).map(e => Number(e.dataset.line)),
                addresses: all.filter(e => e.matches('.insn')).map(
                  e => e.querySelector('.address').textContent.replace(':', '')),
                count: all.length, inView: all.every(inView), registers: registers,
                slider: Number(document.getElementById('step-slider').value)};""")


def listed(recording, pc):
    return '%x' % (int(pc, 16) - int(recording['load_offset'], 16))


def check_page(driver, program, recording):
    page = program + '.html'
    steps = recording['steps']
    last = len(steps)
    for number in sorted({1, (last + 1) // 2, last}):
        step = steps[number - 1]
        load(driver, page, '#S%d' % number)
        now = marked(driver)
        where = '%s#S%d' % (program, number)
        check(now['lines'] == [step['line']] and now['addresses'] == [listed(recording, step['pc'])]
              and now['count'] == 2,
              '%s marks lines %s and instructions %s (%d in all), not line %d and %s'
              % (where, now['lines'], now['addresses'], now['count'], step['line'], listed(recording, step['pc'])))
        check(now['inView'], '%s: the marked line or instruction is not in view' % where)
        check(now['registers'] == step['registers'], '%s: the registers shown are not the step\'s' % where)
        check(now['slider'] == number, '%s: the slider is at %d' % (where, now['slider']))

    # The keys, from step 1: n, s through step 2's instructions, p, and a.
    load(driver, page, '#S1')
    body = driver.find_element(By.TAG_NAME, 'body')

    def at(number, instruction=0):
        step = steps[number - 1]
        pc = step['instructions'][instruction]['pc']
        now = marked(driver)
        return now['lines'] == [step['line']] and now['addresses'] == [listed(recording, pc)] \
            and now['slider'] == number

    if last >= 3:
        body.send_keys('n')
        check(at(2), '%s: n does not go to step 2' % program)
        for instruction in range(1, len(steps[1]['instructions'])):
            body.send_keys('s')
            check(at(2, instruction), '%s: s does not go to instruction %d of step 2' % (program, instruction + 1))
        body.send_keys('s')
        check(at(3), '%s: s after step 2\'s last instruction does not go to step 3' % program)
        body.send_keys('a')
        check(at(2, len(steps[1]['instructions']) - 1), '%s: a does not go back an instruction' % program)
        if len(steps[1]['instructions']) > 1:  # mid-step: p goes to the step's start
            body.send_keys('p')
            check(at(2), '%s: p does not go to the start of the line step' % program)
        body.send_keys('p')
        check(at(1), '%s: p does not go back to step 1' % program)
        check(driver.execute_script('return location.hash') == '#S1', '%s: the address is not #S1' % program)
        driver.find_element(By.ID, 'step-next').click()
        check(at(2), '%s: the next-line button does not go to step 2' % program)
        slider = driver.find_element(By.ID, 'step-slider')
        slider.send_keys(Keys.ARROW_RIGHT)
        check(at(3), '%s: the slider moved right does not go to step 3' % program)
        # The listing's own arrow keys still select its lines, while it has the focus.
        driver.find_element(By.ID, 'code').send_keys(Keys.ARROW_DOWN)
        check(driver.find_elements(By.CSS_SELECTOR, '.source li.selected'),
              '%s: the down arrow no longer selects a line of the listing' % program)

    # The output: each line links to the step that wrote it.
    load(driver, page, '#S%d' % last)
    links = driver.execute_script("""
        return Array.from(document.querySelectorAll('#step-stdout a'),
                          a => [a.textContent, a.getAttribute('href')]);""")
    written = [line for line in recording['output_lines'] if line['step']]
    check([[line['text'], '#S%d' % line['step']] for line in written] == links,
          '%s: the output\'s links are %s' % (program, links))
    if links:
        driver.find_element(By.CSS_SELECTOR, '#step-stdout a').click()
        number = int(links[0][1][2:])
        # The link changes the address; the browser tells the page so a moment later.
        check(soon(lambda: at(number)),
              '%s: the output\'s first link does not open step %d' % (program, number))


# What the innermost frame shows of a local: (program, function, local, the
# frame's list that names it at the step looked for, the value shown, words
# of where it is). The step is the first whose innermost frame is function's
# and has the local in that list.
VARIABLES = [
    ('local-array', 'func', 'value', 'constants', None, 'a constant in the debug information'),
    ('local-array', 'func', 'x', 'not_set', 'not set yet', None),
    ('05-try', 'readint', 'buf', 'not_set', 'not set yet', 'leftover bytes, not a value'),
    ('05-try', 'check_password', 'addend', 'not_set', 'not set yet', 'leftover bytes, not a value'),
]


def check_variables(driver, program, recording):
    for case_program, function, name, listed_in, value, where in VARIABLES:
        if case_program != program:
            continue
        number = next((n for n, step in enumerate(recording['steps'], 1)
                       if step['frames'] and step['frames'][0]['function'] == function
                       and name in step['frames'][0].get(listed_in, [])), None)
        if not check(number, '%s: no step where %s of %s is in %s' % (program, name, function, listed_in)):
            continue
        frame = recording['steps'][number - 1]['frames'][0]
        load(driver, program + '.html', '#S%d' % number)
        row = driver.execute_script("""
            var row = document.querySelector('#step-frames .innermost tr[data-variable="' + arguments[0] + '"]');
            return row && [row.cells[1].textContent, row.cells[2].textContent];""", name)
        expected = value if value is not None else frame['locals'][name]
        if name in frame.get('not_made', []):
            # In a prologue whose function has not moved the stack pointer down
            # yet (A64's first instruction), the local has no bytes of its own.
            where = 'not in memory yet'
        check(row and row[0] == expected and (where is None or where in row[1]),
              '%s#S%d: %s shows %s, not %r and %r' % (program, number, name, row, expected, where))
        if listed_in == 'not_set':
            leftover = [label for label in recording['steps'][number - 1]['memory']['labels']
                        if label[2] == name and label[3] == 'leftover']
            memory = driver.execute_script("""
                return Array.from(document.querySelectorAll('#step-memory td.label'), c => c.textContent);""")
            shown = [text for text in memory if name + ', not set yet: leftover bytes' in text]
            check(bool(leftover) == bool(shown), '%s#S%d: the memory pane labels %s: %s'
                  % (program, number, name, [text for text in memory if name in text]))


driver = browser.start(book)
try:
    for program in programs:
        recording = harness.recording(os.path.join(book, program + '.html'))
        if recording:
            check_page(driver, program, recording)
            check_variables(driver, program, recording)
        if program == '05-try' and recording:
            load(driver, '05-try.html')
            # 1337 passes (its input): the first three and the last recorded.
            notes = [e.text for e in driver.find_elements(By.CSS_SELECTOR, '.fold-note')]
            passes = int(harness.given_input(facts, '05-try'))
            which = 'Passes 4 to {:,} of the loop ({:,} passes like these), run but not recorded.'.format(
                passes - 1, passes - 4)
            check(len(notes) == 1 and which in notes[0], '05-try: the fold\'s note is %s, not %r' % (notes, which))
finally:
    browser.stop(driver)
harness.finish()
