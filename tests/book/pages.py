"""Checks the book's pages in headless Chromium: each loads from disk with no
console error and no request off the disk; #L<n> selects line n and exactly
its instructions, as the listing has them; pointing and the arrow keys move
the selection; the interleaved switch shows each line over its instructions.
Saves a screenshot of each page, light and dark, in <build>/book-screenshots.

    pages.py BUILD
"""
import json
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import browser

build = sys.argv[1]
book = os.path.join(build, 'book')
with open(os.path.join(build, 'facts.json'), encoding='utf-8') as text:
    programs = json.load(text)['programs']
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def instructions_by_line(program):
    """{line: [address, ...]} from build/listings/<program>.s: the instructions
    under each note "programs/<program>.cpp:<line>: ...", until the next note, a
    note of another file or a function heading."""
    found, line = {}, None
    with open(os.path.join(build, 'listings', program + '.s'), encoding='utf-8') as text:
        for row in text.read().splitlines():
            note = re.match(r'programs/%s\.cpp:(\d+): ' % re.escape(program), row)
            instruction = re.match(r'\s+([0-9a-f]+):\t', row)
            if note:
                line = int(note.group(1))
            elif instruction:
                if line is not None:
                    found.setdefault(line, []).append(instruction.group(1))
            elif row and not row.startswith('#') and not re.match(r'\((inlined from|back in) ', row):
                line = None
    return found


def selection(driver, instruction=-1):
    """(the selected source lines, the addresses of the selected instructions,
    how many elements are selected in all, whether the selected line and the
    first selected instruction, or the instruction-th of the page, are in view
    in their panes). One call to the browser: the tests make hundreds."""
    return driver.execute_script("""
        function inView(e) {
          if (!e) return false;
          var pane = e.closest('.source, .asm');
          var r = e.getBoundingClientRect(), p = pane.getBoundingClientRect();
          return r.top >= p.top - 1 && r.bottom <= p.bottom + 1;
        }
        var all = document.querySelectorAll('.selected');
        var lines = [], addresses = [];
        all.forEach(function (e) {
          if (e.matches('.source li')) lines.push(Number(e.dataset.line));
          if (e.matches('.insn')) addresses.push(e.querySelector('.address').textContent.replace(':', ''));
        });
        var instruction = arguments[0] < 0 ? document.querySelector('.insn.selected')
                          : document.querySelectorAll('.insn[data-line]')[arguments[0]];
        return [lines, addresses, all.length,
                inView(document.querySelector('.source li.selected')) && inView(instruction)];""",
        instruction)


def load(driver, page, fragment=''):
    browser.errors(driver)
    browser.requests(driver)
    driver.get(browser.url(os.path.join(book, page), fragment))
    check(not browser.errors(driver), '%s: console errors' % page)
    off = browser.off_disk(browser.requests(driver))
    check(not off, '%s: requests off the disk: %s' % (page, off))


def check_program(driver, program):
    expected = instructions_by_line(program)
    page = program + '.html'
    with open(os.path.join(build, 'listings', program + '.s'), encoding='utf-8') as text:
        mapped = 'Built without debug info' not in text.read()
    if not mapped:
        # A build without debug info (Release): the machine code alone, with
        # nothing to select.
        load(driver, page)
        selectable = driver.find_elements(By.CSS_SELECTOR, '.insn[data-line]')
        check(not selectable, '%s: %d instructions selectable without debug info'
              % (program, len(selectable)))
        return
    check(expected, '%s: the listing maps no line' % program)
    # A page load per line tried: the first and the last line with code, and
    # the one with the most instructions (the interleaved form below shows
    # every line's run).
    numbers = sorted(expected)
    widest = max(numbers, key=lambda number: len(expected[number]))
    for line in sorted({numbers[0], widest, numbers[-1]}):
        addresses = expected[line]
        load(driver, page, '#L%d' % line)
        lines, selected, count, _ = selection(driver)
        check(lines == [line] and selected == addresses and count == 1 + len(addresses),
              '%s#L%d selects lines %s and %s (%d in all), not line %d and %s'
              % (program, line, lines, selected, count, line, addresses))

    # Pointing at a source line, then at an instruction of another line.
    load(driver, page)
    source_line = driver.find_element(By.ID, 'L%d' % numbers[-1])
    driver.execute_script('arguments[0].scrollIntoView()', source_line)
    ActionChains(driver).move_to_element(source_line).perform()
    check(selection(driver)[0] == [numbers[-1]], '%s: pointing at line %d' % (program, numbers[-1]))
    instruction = driver.find_element(By.CSS_SELECTOR, '.insn[data-line="%d"]' % numbers[0])
    driver.execute_script('arguments[0].scrollIntoView()', instruction)
    ActionChains(driver).move_to_element(instruction).perform()
    check(selection(driver)[0] == [numbers[0]], '%s: pointing at an instruction of line %d'
          % (program, numbers[0]))

    # The arrow keys: down and up through the lines with code, right through the
    # instructions; the selection scrolls into view on both sides.
    load(driver, page, '#L%d' % numbers[0])
    body = driver.find_element(By.TAG_NAME, 'body')
    steps = [(Keys.ARROW_DOWN, n) for n in numbers[1:6]] + [(Keys.ARROW_UP, numbers[min(4, len(numbers) - 2)])]
    for key, line in steps:
        body.send_keys(key)
        lines, selected, _, in_view = selection(driver)
        check(lines == [line] and selected == expected[line],
              '%s: an arrow key selects %s, not line %d' % (program, lines, line))
        check(in_view, '%s: line %d is not scrolled into view' % (program, line))
    load(driver, page)
    order = driver.execute_script("""
        return Array.from(document.querySelectorAll('.insn[data-line]'),
                          function (e) { return Number(e.dataset.line); });""")
    body = driver.find_element(By.TAG_NAME, 'body')
    for index, line in enumerate(order[:6]):
        body.send_keys(Keys.ARROW_RIGHT)
        lines, _, _, in_view = selection(driver, index)
        check(lines == [line] and in_view,
              '%s: the right arrow does not reach an instruction of line %d' % (program, line))

    # Interleaved: the source pane gone, each note followed by its own instructions.
    driver.find_element(By.ID, 'interleave').click()
    check(not driver.find_element(By.CSS_SELECTOR, '.source').is_displayed(),
          '%s: interleaved still shows the source pane' % program)
    runs = driver.execute_script("""
        var runs = [], run = null;
        document.querySelectorAll('.asm > div').forEach(function (e) {
          if (e.classList.contains('note')) { run = [Number(e.dataset.line)]; runs.push(run);
            run.shown = e.offsetParent !== null; }
          else if (e.classList.contains('insn') && run) run.push(Number(e.dataset.line || 0));
          else run = null;
        });
        return runs;""")
    check(runs and all(len(set(run)) == 1 for run in runs),
          '%s: interleaved runs mix lines: %s' % (program, [run for run in runs if len(set(run)) > 1][:3]))
    check(sorted({run[0] for run in runs}) == numbers, '%s: interleaved notes are not the listing\'s lines'
          % program)
    check(driver.find_element(By.CSS_SELECTOR, '.note').is_displayed(), '%s: no note shown' % program)
    driver.find_element(By.ID, 'interleave').click()
    check(driver.find_element(By.CSS_SELECTOR, '.source').is_displayed()
          and not driver.find_element(By.CSS_SELECTOR, '.note').is_displayed(),
          '%s: switching back does not show the source pane' % program)


def screenshots(dark):
    folder = os.path.join(build, 'book-screenshots')
    os.makedirs(folder, exist_ok=True)
    driver = browser.start(dark)
    try:
        for page in ['index'] + programs:
            load(driver, page + '.html')
            height = driver.execute_script('return document.documentElement.scrollHeight')
            driver.set_window_size(1400, min(height + 100, 5000))
            driver.save_screenshot(os.path.join(folder, '%s-%s.png' % (page, 'dark' if dark else 'light')))
    finally:
        browser.stop(driver)


driver = browser.start()
try:
    load(driver, 'index.html')
    listed = [a.text for a in driver.find_elements(By.CSS_SELECTOR, 'ol.programs h2 a')]
    check(listed == programs, 'the index lists %s, not %s' % (listed, programs))
    for program in programs:
        if os.path.exists(os.path.join(build, 'listings', program + '.s')):
            check_program(driver, program)
finally:
    browser.stop(driver)
screenshots(dark=False)
screenshots(dark=True)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
