"""Checks the book in the learner's hands, in headless Chromium as a phone
(390 px, a touch screen) and as a desktop window (1280 px): the stepper of each
page with a recording, the pictures and the index.

- a tap on the next-line button (a touch on the phone, a mouse click on the
  desktop, at the button's place on the screen) steps, and leaves the page where
  it was: the registers where they were in the window (the page's scroll
  position moves only by what grew above them: the listing's collapsed part
  opened for a step, a longer note), the bar and its buttons in the window,
  44 px high or more;
- the bar shows the step's source line and instruction as the listing has them,
  and on the phone the first changed register is in the window above the bar;
- a swipe on the bar steps a line, and on its instruction an instruction;
- step 1 marks nothing as changed;
- on the phone, a picture fits the width or says that it scrolls, and starts
  with its hatched boxes in view;
- the index's opening names the step-through, and each program's entry links
  straight to its stepper;
- a changed register names the instruction that changed it (its address and
  text, as the listing has them) and its value before, within a line step and
  at the start of one; a changed byte of memory likewise;
- the box of what the last instruction did, where its text is longer than
  the box, says so at its foot ("more ▾"), and not where it all shows;
- on the phone in predict mode, four taps on the next-instruction button,
  each question answered (a value typed, a jump's button tapped): the
  button's centre stays where it was, to a pixel, after each tap and each
  answer, and focus is on something visible in the window (not the mode's
  switch far above).

    stepper-touch.py BUILD
"""
import os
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
PROGRAM_COUNTERS = ('rip', 'pc')  # every instruction changes these


def state(steps, i, j):
    """The registers and the bytes shown at instruction j of line step i, as the
    stepper makes them: the step's own, then each instruction's changes."""
    step = steps[i]
    registers, memory, globals_ = dict(step['registers']), step['memory'], step['globals']
    for instruction in step['instructions'][1:j + 1]:
        registers.update(instruction['registers'])
        memory = instruction.get('memory', memory)
        globals_ = instruction.get('globals', globals_)
    bytes_ = {}
    for start, hex_ in ([(memory['start'], memory['bytes'])] if memory else []) + [
            (g['address'], g['bytes']) for g in (globals_ or {}).values() if g.get('bytes')]:
        for k in range(len(hex_) // 2):
            bytes_[int(start, 16) + k] = hex_[2 * k:2 * k + 2]
    return registers, bytes_


def listed(recording, pc):
    return '%x' % (int(pc, 16) - int(recording['load_offset'], 16))


def folded_before(recording, i):
    return any(fold['after'] == i for fold in recording['folds'])


def register_cases(recording):
    """A register changed by the one instruction before, within a line step, and
    one changed at the start of a line step by the line before: (i, j, name,
    value before, the changing instruction's pc)."""
    steps, cases = recording['steps'], []
    for i, step in enumerate(steps):
        for j in range(1, len(step['instructions'])):
            names = [n for n in step['instructions'][j]['changed'] if n not in PROGRAM_COUNTERS]
            if names:
                before, _ = state(steps, i, j - 1)
                cases.append((i, j, names[0], before[names[0]], step['instructions'][j - 1]['pc']))
                break
        if cases:
            break
    for i in range(1, len(steps)):
        names = [n for n in steps[i]['changed'] if n not in PROGRAM_COUNTERS]
        if not names or folded_before(recording, i) or len(steps[i - 1]['instructions']) < 2:
            continue
        # the last instruction of the line before to change it
        previous = steps[i - 1]['instructions']
        after = [state(recording['steps'], i - 1, k)[0] for k in range(len(previous))] + [steps[i]['registers']]
        k = max(k for k in range(len(previous)) if after[k][names[0]] != after[k + 1][names[0]])
        cases.append((i, 0, names[0], steps[i - 1]['registers'][names[0]], previous[k]['pc']))
        break
    return cases


def byte_case(recording):
    """A byte of memory that one instruction wrote, within a line step: (i, j,
    its address, its value before, the writing instruction's pc)."""
    steps = recording['steps']
    for i, step in enumerate(steps):
        for j in range(1, len(step['instructions'])):
            _, before = state(steps, i, j - 1)
            _, after = state(steps, i, j)
            written = sorted(a for a in after if a in before and before[a] != after[a])
            if written:
                return i, j, written[0], before[written[0]], step['instructions'][j - 1]['pc']
    return None


def tap(driver, element_id, phone):
    """A tap (a touch, or a click of the mouse) where the element is on the
    screen; None if it is not in the window."""
    box = driver.execute_script("""
        var r = document.getElementById(arguments[0]).getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2, r.height, innerWidth, innerHeight];""", element_id)
    x, y, height, width, window_height = box
    if not (0 <= x < width and 0 <= y < window_height):
        return None
    if phone:
        point = [{'x': x, 'y': y}]
        driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchStart', 'touchPoints': point})
        driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchEnd', 'touchPoints': []})
    else:
        for kind in ('mousePressed', 'mouseReleased'):
            driver.execute_cdp_cmd('Input.dispatchMouseEvent', {'type': kind, 'x': x, 'y': y,
                                                               'button': 'left', 'clickCount': 1})
    return height


def swipe(driver, element_id, dx):
    x, y = driver.execute_script("""
        var r = document.getElementById(arguments[0]).getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];""", element_id)
    driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchStart', 'touchPoints': [{'x': x, 'y': y}]})
    for part in (1, 2, 3):
        driver.execute_cdp_cmd('Input.dispatchTouchEvent', {
            'type': 'touchMove', 'touchPoints': [{'x': x + dx * part / 3, 'y': y}]})
    driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchEnd', 'touchPoints': []})


def at(driver):
    return driver.execute_script('var at = stepper.at(); return [at.step, at.insn];')


def look(driver):
    """The page's scroll position, whether the bar is wholly in the window, the
    bar's line and instruction, the marked line's and instruction's text in the
    listing, and where the first changed register is against the window and the
    bar."""
    return driver.execute_script("""
        function text(e) { return e ? e.textContent.replace(/\\s+/g, ' ').trim() : null; }
        var bar = document.getElementById('step-bar').getBoundingClientRect();
        var line = document.querySelector('.source li.at-step code');
        var insn = document.querySelector('.insn.at-step code');
        var changed = document.querySelector('#step-registers tr.changed');
        var c = changed && changed.getBoundingClientRect();
        var registers = document.getElementById('registers-pane').getBoundingClientRect();
        var effect = document.getElementById('effect');
        return {scrollY: scrollY, registersTop: registers.top, registersInPage: registers.top + scrollY,
                effectOverflows: effect.scrollHeight > effect.clientHeight + 1, effectMore: effect.classList.contains('more'),
                effectCue: getComputedStyle(effect, '::after').content,
                effectHeight: document.getElementById('effect').getBoundingClientRect().height, barInWindow: bar.top >= 0 && bar.bottom <= innerHeight + 1,
                barLine: text(document.getElementById('step-line-text')),
                barInsn: text(document.getElementById('step-insn')),
                line: text(line), insn: text(insn),
                changedInView: c ? c.top >= 0 && c.bottom <= bar.top + 1 : null};""")


def check_taps(driver, program, recording, phone):
    where = '%s at %s' % (program, '390 px' if phone else '1280 px')
    load(driver, program + '.html')
    marked = driver.execute_script(
        "return document.querySelectorAll('#step-registers .changed, #step-memory .changed').length")
    check(marked == 0, '%s: step 1 marks %d values as changed' % (where, marked))
    # The learner has scrolled to the registers, and steps from there.
    driver.execute_script("""
        var pane = document.getElementById('registers-pane');
        window.scrollTo(0, pane.getBoundingClientRect().top + scrollY - 4);""")
    before = last = look(driver)
    check(before['barInWindow'], '%s: the bar is not in the window beside the registers' % where)
    for number in range(2, min(len(recording['steps']), 6) + 1):
        height = tap(driver, 'step-next', phone)
        if not check(height, '%s: the next-line button is not in the window at step %d' % (where, number - 1)):
            return
        check(height >= 44, '%s: the next-line button is %d px high' % (where, height))
        check(at(driver) == [number - 1, 0], '%s: a tap on the next-line button does not go to step %d: %s'
              % (where, number, at(driver)))
        now = look(driver)
        # Where nothing above the registers grew or shrank, the page did not scroll at all.
        check(abs(now['registersInPage'] - last['registersInPage']) >= 1 or now['scrollY'] == last['scrollY'],
              '%s: a tap to step %d scrolls the page from %s to %s' % (where, number, last['scrollY'], now['scrollY']))
        check(now['effectMore'] == now['effectOverflows'] and (not now['effectOverflows'] or now['effectCue'] == '"more ▾"'),
              '%s#S%d: the box of what the last instruction did %s more than it shows, and its foot says %r'
              % (where, number, 'holds' if now['effectOverflows'] else 'does not hold', now['effectCue']))
        check(now['effectHeight'] == last['effectHeight'],
              '%s: the box of what the last instruction did changes height at step %d, moving what is under it'
              % (where, number))
        last = now
        check(abs(now['registersTop'] - before['registersTop']) < 1 and now['barInWindow'],
              '%s: a tap to step %d moves the registers from %s to %s in the window (the page from %s to %s), '
              'the bar in the window: %s' % (where, number, before['registersTop'], now['registersTop'],
                                             before['scrollY'], now['scrollY'], now['barInWindow']))
        check(now['barLine'] == now['line'] and now['barInsn'] and now['insn']
              and now['barInsn'].startswith(now['insn']),
              '%s#S%d: the bar shows %r and %r, the listing marks %r and %r'
              % (where, number, now['barLine'], now['barInsn'], now['line'], now['insn']))
        if phone:
            check(now['changedInView'] is not False,
                  '%s#S%d: the first changed register is not in the window above the bar' % (where, number))
    if phone and len(recording['steps']) >= 3:
        driver.execute_script('stepper.go(1, 0, true)')
        swipe(driver, 'bar-line', -120)
        check(at(driver) == [2, 0], '%s: a swipe to the left on the bar does not go to step 3: %s'
              % (where, at(driver)))
        swipe(driver, 'bar-insn', 120)
        last = len(recording['steps'][1]['instructions']) - 1
        check(at(driver) == [1, last], '%s: a swipe to the right on the instruction does not go back one: %s'
              % (where, at(driver)))
        check(abs(look(driver)['registersTop'] - before['registersTop']) < 1, '%s: a swipe moves the page' % where)


def instruction_text(driver, address):
    return driver.execute_script("""
        var found = Array.from(document.querySelectorAll('.insn')).filter(
          e => e.querySelector('.address').textContent.replace(':', '').trim() === arguments[0])[0];
        return found ? found.querySelector('code').textContent.replace(/\\s+/g, ' ').trim() : null;""", address)


def check_changes(driver, program, recording):
    load(driver, program + '.html')
    for i, j, name, before, pc in register_cases(recording):
        driver.execute_script('stepper.go(arguments[0], arguments[1], true)', i, j)
        row = driver.execute_script("""
            var row = document.querySelector('#step-registers tr[data-register="' + arguments[0] + '"]');
            var was = row && row.querySelector('td.was');
            return row && [row.classList.contains('changed'), was ? was.textContent : '', row.title];""", name)
        address = listed(recording, pc)
        text = instruction_text(driver, address)
        where = '%s step %d instruction %d' % (program, i + 1, j + 1)
        check(row and row[0], '%s: %s is not marked as changed' % (where, name))
        if not row:
            continue
        for shown in row[1:]:
            check('was %s' % before in shown and address in shown and text and text in shown,
                  '%s: %s says %r, not that it was %s and that %s at %s changed it'
                  % (where, name, shown, before, text, address))
    case = byte_case(recording)
    if case:
        i, j, address, before, pc = case
        driver.execute_script('stepper.go(arguments[0], arguments[1], true)', i, j)
        shown = driver.execute_script("""
            var spans = Array.from(document.querySelectorAll('#step-memory span.changed'));
            var byte = spans.filter(s => s.title.startsWith(arguments[0] + ' '))[0];
            return byte && [byte.dataset.before, byte.title,
                            Array.from(document.querySelectorAll('#step-memory tr.change-note'), r => r.textContent)];""",
                                       '0x%x' % address)
        where = '%s step %d instruction %d' % (program, i + 1, j + 1)
        written = listed(recording, pc)
        text = instruction_text(driver, written)
        check(shown and shown[0] == before and written in shown[1] and text in shown[1]
              and any(written in note and text in note for note in shown[2]),
              '%s: the byte at 0x%x shows %s, not that it was %s and that %s at %s wrote it'
              % (where, address, shown, before, text, written))


def check_predict_bar(driver, program):
    """Predict mode on the phone: the next-instruction button stays put through
    four taps and their answers, and focus stays on something in view."""
    where = '%s at 390 px in predict mode' % program
    load(driver, program + '.html')
    driver.execute_script("""
        document.getElementById('predict').click();
        var pane = document.getElementById('registers-pane');
        window.scrollTo(0, pane.getBoundingClientRect().top + scrollY - 4);""")

    def centre():
        return driver.execute_script("""
            var r = document.getElementById('insn-next').getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];""")

    def focused():
        return driver.execute_script("""
            var e = document.activeElement, r = e.getBoundingClientRect();
            return [e.id || e.tagName, !!e.offsetParent && r.top >= 0 && r.bottom <= innerHeight && r.width > 0];""")
    start = centre()
    places = []
    for number in range(1, 5):
        if not check(tap(driver, 'insn-next', True), '%s: the next-instruction button is not in the window' % where):
            return
        places.append(('tap %d' % number, centre()))
        asked = driver.execute_script("return document.getElementById('predict-panel').dataset.kind || ''")
        if asked:
            name, visible = focused()
            check(visible and name in ('guess', 'guess-taken'), '%s: tap %d asks, and focus is on %s, %s'
                  % (where, number, name, 'in view' if visible else 'not in view'))
            if asked == 'branch':
                tap(driver, 'guess-taken', True)
            else:
                field = driver.find_element(By.ID, 'guess')
                field.send_keys('0' + Keys.ENTER)
            places.append(('answer %d' % number, centre()))
        name, visible = focused()
        check(visible and name != 'predict', '%s: after tap %d focus is on %s, %s'
              % (where, number, name, 'in view' if visible else 'not in view'))
    moved = [(what, y) for what, (x, y) in places if abs(y - start[1]) >= 1]
    check(not moved, '%s: the next-instruction button\'s centre was at y = %d, then %s'
          % (where, start[1], ', '.join('%s: %d' % (what, y) for what, y in moved)))


def check_index(driver):
    """The index's opening names the step-through, and each program with a
    recording links straight to its stepper."""
    load(driver, 'index.html')
    opening = driver.execute_script("return document.querySelector('main > p').textContent")
    check('step-through' in opening, 'the index\'s opening does not name the step-through: %r' % opening)
    for program in programs:
        links = driver.execute_script("""
            return Array.from(document.querySelectorAll('ol.programs li'))
              .filter(li => li.querySelector('h2').textContent.trim() === arguments[0])
              .map(li => Array.from(li.querySelectorAll('.to-stepper a'), a => a.getAttribute('href')))[0];""",
                                      program)
        if harness.recording(os.path.join(book, program + '.html')):
            check(links == [program + '.html#stepper-section'],
                  'the index links %s to %s, not to its stepper' % (program, links))


def check_picture(driver, program):
    """On the phone, a picture fits the page's width or says that it scrolls,
    and starts scrolled to its hatched boxes, the part its caption points at."""
    load(driver, program + '.html')
    frames = driver.execute_script("""
        return Array.from(document.querySelectorAll('.picture-frame'), function (frame) {
          var box = frame.getBoundingClientRect();
          var note = frame.previousElementSibling;
          var stored = Array.from(frame.querySelectorAll('rect.stored'), r => r.getBoundingClientRect());
          return {fits: frame.scrollWidth <= frame.clientWidth + 1, inPage: box.right <= innerWidth + 1,
                  said: !!(note && note.matches('.scroll-note') && note.offsetParent && frame.classList.contains('scrolls')),
                  hatchedInView: !stored.length || stored.some(r => r.left >= box.left - 1 && r.right <= box.left + frame.clientWidth + 1)};
        });""")
    for frame in frames:
        check(frame['inPage'] and (frame['fits'] or frame['said']),
              '%s at 390 px: the picture is cut off with no word that it scrolls: %s' % (program, frame))
        check(frame['hatchedInView'], '%s at 390 px: no hatched box of the picture is in view' % program)


for phone in (True, False):
    driver = browser.start(book, phone=phone)
    if not phone:
        driver.set_window_size(1280, 900)
    try:
        check_index(driver)
        for program in programs:
            recording = harness.recording(os.path.join(book, program + '.html'))
            if recording:
                check_taps(driver, program, recording, phone)
                if phone:
                    check_changes(driver, program, recording)
                    check_predict_bar(driver, program)
            if phone:
                check_picture(driver, program)
    finally:
        browser.stop(driver)
harness.finish()
