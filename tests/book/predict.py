"""Checks the stepper's predict mode in headless Chromium, at 1280 and 390 px:
with #predict on, the next instruction's result stays hidden until a guess is
typed in #guess and confirmed with Enter; a right guess (in hex) and a wrong
one (in decimal) are told apart, each beside the true value the recording
holds, and #score counts "1 right of 2"; a local's new value, stored by the
instruction, is right as the recording has it (at 1280 px); a conditional jump
is asked as taken or not, answered with its key, and judged against where the
recorded run went next; a line forward asks about the instruction it starts
from, then goes to the next line step; a comparison, which changes only the
flags, runs unasked; with the mode off (never turned on, or turned off again)
s, n and the buttons step as before, asking nothing. Every button of the mode
is at least 44 px each way, and nothing typed leaves the page: no request off
the disk, nothing stored, the page's address unchanged but for the step.

    predict.py BUILD
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import browser
import harness
from browser import load
from harness import check

facts = harness.read_facts(sys.argv[1])
programs, book = facts['programs'], harness.book_as_made(facts)

PARTS = harness.REGISTER_PARTS

CONDITIONAL = re.compile(r'(j(?!mp)\w+|b\.\w+|cbn?z|tbn?z)$')
COMPARISON = re.compile(r'(cmp|test|tst|cmn)$')
FLAGS_AND_PC = ('rip', 'eflags', 'pc', 'nzcv')


class Run:
    """A page's recording walked as the stepper walks it: places (step,
    instruction), the registers at each, and the listing's instruction there."""

    def __init__(self, recording, listing):
        self.recording = recording
        self.steps = recording['steps']
        self.offset = int(recording['load_offset'], 16)
        self.listing = listing  # address (hex, as the listing writes it) -> instruction
        self.folded = {fold['after'] for fold in recording['folds'] + (recording['calls'] or {}).get('folded', [])}

    def after(self, place):
        step, insn = place
        if insn + 1 < len(self.steps[step]['instructions']):
            return step, insn + 1
        return (step + 1, 0) if step + 1 < len(self.steps) else None

    def one_instruction(self, place):
        """The place after place, where the move there runs one instruction."""
        following = self.after(place)
        return following if following and not (following[1] == 0 and following[0] in self.folded) else None

    def places(self):
        place = (0, 0)
        while place:
            yield place
            place = self.after(place)

    def registers(self, place):
        step, insn = place
        registers = dict(self.steps[step]['registers'])
        for instruction in self.steps[step]['instructions'][1:insn + 1]:
            registers.update(instruction['registers'])
        return registers

    def frames(self, place):
        step, insn = place
        frames = self.steps[step]['frames']
        for instruction in self.steps[step]['instructions'][1:insn + 1]:
            frames = instruction.get('frames', frames)
        return frames

    def pc(self, place):
        return int(self.steps[place[0]]['instructions'][place[1]]['pc'], 16)

    def instruction(self, place):
        return self.listing.get('%x' % (self.pc(place) - self.offset), '')


def listing_of(driver):
    return driver.execute_script("""
        var listing = {};
        document.querySelectorAll('#code .insn').forEach(function (insn) {
          var address = insn.querySelector('.address'), code = insn.querySelector('code');
          if (address && code) {
            listing[address.textContent.replace(':', '').trim()] = code.textContent.replace(/\\s+/g, ' ').trim();
          }
        });
        return listing;""")


def shown(driver):
    """The place shown, the question asked (kind and name, '' where none is
    open), the answer's text, the score, and what is visible of the mode."""
    return driver.execute_script("""
        var panel = document.getElementById('predict-panel'), at = window.stepper.at();
        function visible(id) { var e = document.getElementById(id); return !!(e && e.offsetParent); }
        var registers = {};
        document.querySelectorAll('#step-registers tr').forEach(function (row) {
          registers[row.cells[0].textContent] = row.cells[1].textContent;
        });
        return {place: [at.step, at.insn], kind: panel.dataset.kind || '', name: panel.dataset.name || '',
                variable: !!panel.dataset.variable,
                result: document.getElementById('predict-result').textContent,
                score: document.getElementById('score').textContent, panel: visible('predict-panel'),
                guess: visible('guess'), branch: visible('guess-taken'), registers: registers,
                hash: location.hash, search: location.search,
                stored: localStorage.length + sessionStorage.length + document.cookie.length};""")


def fresh(driver, page, fragment):
    """The page loaded anew (a fragment alone would keep the page as it was)."""
    driver.get('about:blank')
    load(driver, page, fragment)


def press(driver, key):
    """A key pressed where the stepper hears it: on the page, not in a field."""
    driver.execute_script('document.activeElement.blur()')
    driver.find_element(By.TAG_NAME, 'body').send_keys(key)


def small_controls(driver):
    """The mode's visible buttons and fields under 44 px in either direction."""
    return driver.execute_script("""
        return Array.from(document.querySelectorAll('.predict-toggle label, #predict-panel button, #guess'))
          .filter(e => e.offsetParent)
          .map(e => [e.id || e.className || e.tagName, e.getBoundingClientRect()])
          .filter(([name, r]) => r.width < 44 || r.height < 44)
          .map(([name, r]) => name + ' ' + Math.round(r.width) + 'x' + Math.round(r.height));""")


def check_off(driver, page, run, where):
    """s, n and the next-instruction button step as the stepper always did, the
    mode's panel hidden and nothing asked: never turned on, then on and off."""
    for turned in ('never on', 'turned on and off'):
        fresh(driver, page, '#S1')
        if turned != 'never on':
            driver.find_element(By.ID, 'predict').click()
            driver.find_element(By.ID, 'predict').click()
        expected = (0, 0)
        for key in ('s', 's', 'n', 's', 'button'):
            if key == 'button':
                driver.find_element(By.ID, 'insn-next').click()
            else:
                press(driver, key)
            if key == 'n':
                expected = (min(expected[0] + 1, len(run.steps) - 1), 0)
            else:
                expected = run.after(expected) or expected
            now = shown(driver)
            check(now['place'] == list(expected) and not now['kind'] and not now['panel'],
                  '%s, the mode %s: %s shows %s (asked %r), not %s'
                  % (where, turned, key, now['place'], now['kind'], list(expected)))


def check_values(driver, page, run, where):
    """The first two questions from step 1: the first answered right in hex,
    the second wrong in decimal; the truth hidden until then."""
    fresh(driver, page, '#S1')
    driver.find_element(By.ID, 'predict').click()
    answers = []
    place = (0, 0)
    while len(answers) < 2 and place:
        before = shown(driver)
        press(driver, 's')
        now = shown(driver)
        following = run.one_instruction(place)
        if not now['kind']:
            place = run.after(place)
            check(now['place'] == list(place or now['place']), '%s: s, unasked, went to %s, not %s'
                  % (where, now['place'], place))
            continue
        if not check(now['kind'] == 'value' and now['name'] in PARTS and following,
                     '%s at %s: the question is %r about %r, not a register\'s value' % (where, place, now['kind'], now['name'])):
            return
        check(now['place'] == list(place) and now['registers'] == before['registers'] and now['guess'],
              '%s at %s: the step moved or the registers changed before the guess' % (where, place))
        register, bits, low = PARTS[now['name']]
        truth = (int(run.registers(following)[register], 16) >> low) & ((1 << bits) - 1)
        typed = '0x%x' % truth if not answers else str(truth + 1)
        field = driver.find_element(By.ID, 'guess')
        field.send_keys(typed)
        field.send_keys(Keys.ENTER)
        answer = shown(driver)
        right = not answers
        check(answer['place'] == list(following), '%s at %s: after the guess the stepper is at %s, not %s'
              % (where, place, answer['place'], following))
        check(('Right' in answer['result']) == right and typed in answer['result'] and '0x%x' % truth in answer['result'],
              '%s at %s: %s guessed %s for %s (0x%x), and the answer says %r'
              % (where, place, 'right' if right else 'wrong', typed, now['name'], truth, answer['result']))
        answers.append(answer)
        place = following
    if check(len(answers) == 2, '%s: fewer than two questions in the whole run' % where):
        check(answers[0]['score'] == '1 right of 1' and answers[1]['score'] == '1 right of 2',
              '%s: the score reads %r, then %r' % (where, answers[0]['score'], answers[1]['score']))
        last = answers[1]
        check(last['search'] == '' and last['hash'].startswith('#S') and last['stored'] == 0,
              '%s: the guesses left the page: address %r%r, %d stored' % (where, last['search'], last['hash'], last['stored']))
    check(not small_controls(driver), '%s: controls under 44 px: %s' % (where, small_controls(driver)))


def check_line(driver, page, run, where):
    """n from step 1 with the mode on: the first line forward that asks, asks
    about the instruction the line starts from, and the answer goes on to the
    next line step."""
    fresh(driver, page, '#S1')
    driver.find_element(By.ID, 'predict').click()
    for step in range(len(run.steps) - 1):
        press(driver, 'n')
        now = shown(driver)
        if not now['kind']:
            check(now['place'] == [step + 1, 0], '%s: n, unasked, went to %s, not step %d' % (where, now['place'], step + 2))
            continue
        address = '%x' % (run.pc((step, 0)) - run.offset)
        question = driver.find_element(By.ID, 'predict-question').text
        check(now['place'] == [step, 0] and address + ': ' in question,
              '%s: n at step %d asked %r at %s' % (where, step + 1, question, now['place']))
        if now['kind'] == 'branch':
            driver.find_element(By.ID, 'guess-taken').click()
        else:
            driver.find_element(By.ID, 'guess').send_keys('0' + Keys.ENTER)
        now = shown(driver)
        check(now['place'] == [step + 1, 0] and now['score'].endswith(' right of 1'),
              '%s: answered at step %d, the stepper is at %s, the score %r' % (where, step + 1, now['place'], now['score']))
        return
    check(False, '%s: no line forward asked anything' % where)


# Pages whose run stores a value in a local: the first such question is checked.
STORING = ('05-try', 'local-array')


def check_variable(driver, page, run, where):
    """s from step 1 with the mode on, each question answered 0 or taken,
    up to the first about a variable: its true value, the innermost local's
    (or its one changed element, a[k]) after the instruction, is right.
    Returns whether the run had one."""
    fresh(driver, page, '#S1')
    driver.find_element(By.ID, 'predict').click()
    place = (0, 0)
    while place:
        press(driver, 's')
        now = shown(driver)
        if now['kind'] == 'value' and now['variable']:
            break
        if now['kind'] == 'value':
            driver.find_element(By.ID, 'guess').send_keys('0' + Keys.ENTER)
        elif now['kind'] == 'branch':
            press(driver, 't')
        place = run.after(place)
    else:
        return False
    name, element = re.fullmatch(r'(\w+)(?:\[(\d+)\])?', now['name']).groups()
    value = run.frames(run.one_instruction(place))[0]['locals'][name]
    if element is not None:
        value = value.strip('{}').split(', ')[int(element)]
    asked = int(now['score'].split(' of ')[1])
    driver.find_element(By.ID, 'guess').send_keys(value + Keys.ENTER)
    answer = shown(driver)
    check(answer['place'] == list(run.one_instruction(place)) and 'Right' in answer['result']
          and (value + '.') in answer['result'] and answer['score'].endswith(' of %d' % (asked + 1)),
          '%s at %s: %s guessed right as %r: the answer %r, the score %r'
          % (where, place, now['name'], value, answer['result'], answer['score']))
    return True


def reach(driver, page, place):
    """Opens the page at place, the mode off; then turns the mode on."""
    fresh(driver, page, '#S%d' % (place[0] + 1))
    for _ in range(place[1]):
        press(driver, 's')
    driver.find_element(By.ID, 'predict').click()
    return shown(driver)['place'] == list(place)


def check_branch(driver, page, run, place, where):
    """The conditional jump at place is asked as taken or not, and answered
    right with its key (t or f)."""
    following = run.one_instruction(place)
    text = run.instruction(place)
    target = [operand for operand in re.split(r'[ ,]+', text.split('<')[0])[1:] if re.fullmatch(r'(0x)?[0-9a-f]+', operand)]
    taken = '%x' % (run.pc(following) - run.offset) == '%x' % int(target[-1], 16)
    if not check(reach(driver, page, place), '%s: could not reach %s' % (where, place)):
        return
    press(driver, 's')
    now = shown(driver)
    check(now['kind'] == 'branch' and now['branch'] and not now['guess'] and now['place'] == list(place),
          '%s at %s (%s): asked %r, the taken button %s' % (where, place, text, now['kind'], 'shown' if now['branch'] else 'hidden'))
    check(not small_controls(driver), '%s: controls under 44 px: %s' % (where, small_controls(driver)))
    press(driver, 't' if taken else 'f')
    answer = shown(driver)
    check(answer['place'] == list(following) and 'Right' in answer['result'] and answer['score'] == '1 right of 1',
          '%s at %s (%s, %s): answered, the stepper is at %s, the answer %r, the score %r'
          % (where, place, text, 'taken' if taken else 'not taken', answer['place'], answer['result'], answer['score']))


def check_unasked(driver, page, run, place, where):
    """A comparison changes only the flags: s runs it without a question."""
    if not check(reach(driver, page, place), '%s: could not reach %s' % (where, place)):
        return
    press(driver, 's')
    now = shown(driver)
    check(now['place'] == list(run.after(place)) and not now['kind'],
          '%s at %s (%s): s asked %r and went to %s' % (where, place, run.instruction(place), now['kind'], now['place']))


def first(run, wanted):
    return next((place for place in run.places() if run.one_instruction(place) and wanted(place)), None)


def only_flags(run, place):
    before, after = run.registers(place), run.registers(run.one_instruction(place))
    return all(before[name] == after[name] for name in before if name not in FLAGS_AND_PC)


driver = browser.start(book)
found = {'values': None, 'branch': None, 'comparison': None, 'variable': None}
recorded = []
try:
    for width in (1280, 390):
        driver.set_window_size(width, 900)
        for program in programs:
            page = program + '.html'
            recording = harness.recording(os.path.join(book, page))
            if not recording:
                continue
            recorded.append(program)
            load(driver, page)
            run = Run(recording, listing_of(driver))
            where = '%s at %d px' % (program, width)
            if not found['values'] or found['values'] == program:
                found['values'] = program
                check_off(driver, page, run, where)
                check_values(driver, page, run, where)
                check_line(driver, page, run, where)
            branch = first(run, lambda place: CONDITIONAL.match(run.instruction(place).split(' ')[0]))
            if branch and found['branch'] in (None, program):
                found['branch'] = program
                check_branch(driver, page, run, branch, where)
            if program in STORING and found['variable'] in (None, program) and width == 1280:
                found['variable'] = program if check_variable(driver, page, run, where) else None
            comparison = first(run, lambda place: COMPARISON.match(run.instruction(place).split(' ')[0])
                               and only_flags(run, place))
            if comparison and found['comparison'] in (None, program):
                found['comparison'] = program
                check_unasked(driver, page, run, comparison, where)
finally:
    browser.stop(driver)
# A build whose runs gdb cannot record (Windows under Wine) has no stepper to check.
if recorded:
    check(all(found.values()), 'no page with a recording has %s' % ', '.join(k for k, v in found.items() if not v))
harness.finish('Checked on: values %s, a conditional jump %s, a comparison %s, a variable %s'
               % (found['values'], found['branch'], found['comparison'], found['variable']) if recorded
               else 'No page has a recording: no stepper to check.')
