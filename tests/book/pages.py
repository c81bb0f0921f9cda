"""Checks the book's pages in headless Chromium: each loads from disk with no
console error and no request off the disk; no code token looks like a comment
and no comment has a line's colour; no listing has an error token; #L<n>
selects line n and exactly its instructions, as the listing has them, and
shows them all where they fit; pointing moves the selection, and so do the
arrow keys while the code has focus (elsewhere they scroll the page); the
instruction the left and right keys are at is marked; main's write check is
collapsed until asked for; the interleaved switch shows each line over its
instructions; at 1280 px every objdump note is in view in its pane; at 390 px
nothing is wider than the page and the pictures' text is at least 10 px;
links to the README and the docs reach their sections in the book.
Saves a screenshot of each page at 1280 and 390 px, light and dark, in
<build>/book-screenshots.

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
import harness
from browser import load
from harness import check

build = sys.argv[1]
facts = harness.read_facts(build)
programs, source, book = facts['programs'], facts['source'], facts['book']


def instructions_by_line(program):
    """{line: [address, ...]} from the rows of build/listings/<program>.json: the
    instructions under each of the program's source lines, until the next source
    line, a line of another file, another of objdump's lines or a function heading."""
    found, line = {}, None
    with open(os.path.join(build, 'listings', program + '.json'), encoding='utf-8') as text:
        for row in json.load(text)['rows']:
            if row['kind'] == 'source' and row['own']:
                line = row['line']
            elif row['kind'] == 'instruction':
                if line is not None:
                    found.setdefault(line, []).append(row['address'])
            elif row['kind'] != 'mark':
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
        var instruction = arguments[0] === 'cursor' ? document.querySelector('.insn.cursor')
                          : arguments[0] < 0 ? document.querySelector('.insn.selected')
                          : document.querySelectorAll('.insn[data-line]')[arguments[0]];
        return [lines, addresses, all.length,
                inView(document.querySelector('.source li.selected')) && inView(instruction)];""",
        instruction)


def press(driver, key):
    """A key, pressed where the focus is (as a reader would)."""
    ActionChains(driver).send_keys(key).perform()


def collapsed(driver):
    """The numbers of the source lines collapsed (main's write check)."""
    return driver.execute_script("""
        return Array.from(document.querySelectorAll('.source li.write-check'),
                          function (e) { return Number(e.dataset.line); });""")


def check_looks(driver, page):
    """On any page: code that is not a comment never looks like one, a comment
    never has a code line's colour, and no token is an error."""
    looks = driver.execute_script("""
        var comments = '.c, .ch, .cm, .c1, .cs, .cpf';
        var problems = [];
        document.querySelectorAll('.code li, .code .insn, .code .note').forEach(function (e) {
          if (getComputedStyle(e).fontStyle !== 'normal') problems.push('line ' + (e.id || e.textContent.slice(0, 30)) + ' is italic');
        });
        document.querySelectorAll('code span, pre span').forEach(function (e) {
          var style = getComputedStyle(e);
          if (e.matches(comments)) {
            if (style.backgroundColor !== 'rgba(0, 0, 0, 0)')
              problems.push('the comment "' + e.textContent.slice(0, 30) + '" has a background');
          } else if (style.fontStyle === 'italic' && !e.closest('.mark')) {
            problems.push('"' + e.textContent.slice(0, 30) + '" looks like a comment');
          }
        });
        document.querySelectorAll('.err').forEach(function (e) {
          problems.push('error token "' + e.textContent + '" in ' + (e.closest('[id]') || {}).id);
        });
        return problems;""")
    check(not looks, '%s: %s' % (page, '; '.join(looks[:5])))


def check_width(driver, page, width):
    """At width px: every objdump note in view in its pane (1280); nothing wider
    than the page and the pictures' text at least 10 px (390)."""
    driver.set_window_size(width, 900)
    load(driver, page)
    problems = driver.execute_script("""
        var problems = [], width = document.documentElement.clientWidth;
        if (document.documentElement.scrollWidth > width)
          problems.push('the page is ' + document.documentElement.scrollWidth + ' px wide');
        document.querySelectorAll('.asm .insn :is(.c, .c1, .cm, .ch, .cs)').forEach(function (note) {
          var pane = note.closest('.asm'), p = pane.getBoundingClientRect(), r = note.getBoundingClientRect();
          if (pane.scrollWidth > pane.clientWidth + 1 || r.right > p.left + pane.clientWidth + 1)
            problems.push('the note "' + note.textContent.trim() + '" is cut off');
        });
        function inScroller(e) {  // a box that scrolls holds what is wider than it
          for (var p = e.parentElement; p && p !== document.body; p = p.parentElement)
            if (getComputedStyle(p).overflowX !== 'visible') return true;
          return false;
        }
        document.querySelectorAll('main *').forEach(function (e) {
          var inside = inScroller(e);
          var r = e.getBoundingClientRect();
          if (!inside && r.width && r.right > width + 1)
            problems.push(e.tagName + '.' + e.className + ' reaches ' + Math.round(r.right) + ' px');
        });
        document.querySelectorAll('svg.picture').forEach(function (svg) {
          var scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
          svg.querySelectorAll('text').forEach(function (t) {
            var size = parseFloat(getComputedStyle(t).fontSize) * scale;
            if (size < 10 - 0.01) problems.push('picture text "' + t.textContent + '" is ' + size.toFixed(1) + ' px');
          });
        });
        return problems;""")
    check(not problems, '%s at %d px: %s' % (page, width, '; '.join(problems[:5])))
    driver.set_window_size(1400, 1000)


def check_links(driver, page):
    """A lesson's links to the README or the docs are book pages, at the section."""
    links = driver.execute_script("""
        return Array.from(document.querySelectorAll('#lesson a[href]'), function (a) {
          return a.getAttribute('href'); });""")
    for link in links:
        if link.startswith(('http:', 'https:', 'file:', '#')):
            check(not (link.startswith('file:') and re.search(r'\.md(#|$)', link)),
                  '%s: the link %s opens raw Markdown' % (page, link))
            continue
        target, _, fragment = link.partition('#')
        check(os.path.exists(os.path.join(book, target)), '%s: the link %s leads nowhere' % (page, link))
        if fragment and os.path.exists(os.path.join(book, target)):
            with open(os.path.join(book, target), encoding='utf-8') as text:
                check('id="%s"' % fragment in text.read(), '%s: %s has no section %s' % (page, target, fragment))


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

    load(driver, page)
    check_looks(driver, page)
    check_links(driver, page)
    # main's check that its output was written: collapsed in both panes, and shown
    # by its switch.
    hidden = collapsed(driver)
    with open(os.path.join(source, 'programs', program + '.cpp'), encoding='utf-8') as text:
        checks_write = re.search(r'\bif \(std::fflush\(stdout\)', text.read())
    check(hidden or not checks_write, '%s: the write check is not collapsed' % program)
    if hidden:
        check(not driver.find_element(By.ID, 'L%d' % hidden[0]).is_displayed()
              and not any(e.is_displayed() for e in driver.find_elements(By.CSS_SELECTOR, '.insn.write-check')),
              '%s: the write check is not collapsed' % program)
        driver.find_element(By.CSS_SELECTOR, '.source .collapse-toggle button').click()
        check(driver.find_element(By.ID, 'L%d' % hidden[0]).is_displayed()
              and all(e.is_displayed() for e in driver.find_elements(By.CSS_SELECTOR, '.insn.write-check')),
              '%s: the write check\'s switch does not show it' % program)
    check_width(driver, page, 1280)
    check_width(driver, page, 390)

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

    # The arrow keys scroll the page while the code has no focus, and select
    # nothing.
    # (as a reader does, after a click in the lesson's text)
    load(driver, page)
    ActionChains(driver).move_to_element(driver.find_element(By.CSS_SELECTOR, '#lesson p')).click().perform()
    press(driver, Keys.ARROW_DOWN)
    press(driver, Keys.ARROW_DOWN)
    # (the browser may scroll smoothly: a moment to get there)
    scrolled = driver.execute_async_script("""
        var done = arguments[0], tries = 0;
        (function wait() {
          if (window.scrollY > 0 || ++tries > 40) done(window.scrollY); else setTimeout(wait, 50);
        })();""")
    check(scrolled > 0 and selection(driver)[2] == 0,
          '%s: the arrow keys outside the code do not scroll the page (it is at %d px) or select %s'
          % (program, scrolled, selection(driver)[0]))

    # With the code in focus (a click in it), down and up move through the lines
    # with code, right through the instructions; the selection scrolls into view
    # on both sides.
    load(driver, page)
    ActionChains(driver).move_to_element(driver.find_element(By.ID, 'L%d' % numbers[0])).click().perform()
    check(driver.execute_script('return document.activeElement.id') == 'code',
          '%s: a click in the code does not give it the keys' % program)
    # Tab from the switch before it gives it the keys too.
    load(driver, page, '#L%d' % numbers[0])
    driver.execute_script("document.getElementById('interleave').focus()")
    press(driver, Keys.TAB)
    check(driver.execute_script('return document.activeElement.id') == 'code',
          '%s: Tab does not give the code the keys' % program)
    code = driver.find_element(By.ID, 'code')
    visible = [n for n in numbers if n not in collapsed(driver)]
    steps = [(Keys.ARROW_DOWN, n) for n in visible[1:6]] + [(Keys.ARROW_UP, visible[min(4, len(visible) - 2)])]
    for key, line in steps:
        press(driver, key)
        lines, selected, _, in_view = selection(driver)
        check(lines == [line] and selected == expected[line],
              '%s: an arrow key selects %s, not line %d' % (program, lines, line))
        check(in_view, '%s: line %d is not scrolled into view' % (program, line))
    load(driver, page)
    # (the instructions shown: those of main's write check are collapsed)
    order = driver.execute_script("""
        return Array.from(document.querySelectorAll('.insn[data-line]'), function (e) {
          return e.offsetParent === null ? 0 : Number(e.dataset.line); }).filter(Number);""")
    code = driver.find_element(By.ID, 'code')
    driver.execute_script('arguments[0].focus()', code)
    pictures = []
    for index, line in enumerate(order[:6]):
        press(driver, Keys.ARROW_RIGHT)
        lines, _, _, in_view = selection(driver, 'cursor')
        check(lines == [line] and in_view,
              '%s: the right arrow does not reach an instruction of line %d' % (program, line))
        # The instruction it is at is marked, and so looks unlike the rest of its line's.
        at = driver.execute_script("""
            var at = document.querySelectorAll('.insn.cursor');
            var all = Array.prototype.filter.call(document.querySelectorAll('.insn[data-line]'),
                                                  function (e) { return e.offsetParent !== null; });
            return at.length === 1 ? all.indexOf(at[0]) : -at.length;""")
        check(at == index, '%s: after %d presses of the right arrow, the marked instruction is %s, not %d'
              % (program, index + 1, at, index))
        pictures.append(driver.find_element(By.CSS_SELECTOR, '.asm').screenshot_as_png)
    same = [index for index in range(1, len(pictures))
            if order[index] == order[index - 1] and pictures[index] == pictures[index - 1]]
    check(not same, '%s: the machine code looks the same after press %s of the right arrow as before it'
          % (program, [index + 1 for index in same]))

    # #L<n> for every line: the line and all its instructions in their panes and
    # in the window, where they fit.
    load(driver, page)
    for line in numbers:
        # As a link in the page would: the hash changes, the browser and the
        # page scroll, and two frames later the line is where it stays.
        driver.execute_async_script("""
            var done = arguments[1];
            location.hash = '#L' + arguments[0];
            requestAnimationFrame(function () { requestAnimationFrame(function () { done(); }); });""", line)
        placed = driver.execute_script("""
            var line = document.getElementById('L' + arguments[0]);
            var own = document.querySelectorAll('.insn[data-line="' + arguments[0] + '"]');
            function within(e, box) {
              var r = e.getBoundingClientRect();
              return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
            }
            var window_ = {top: 0, bottom: window.innerHeight};
            var pane = document.querySelector('.asm'), p = pane.getBoundingClientRect();
            var first = own[0].getBoundingClientRect(), last = own[own.length - 1].getBoundingClientRect();
            var fits = last.bottom - first.top <= pane.clientHeight;
            var shown = Array.prototype.every.call(own, function (e) {
              return within(e, p) && within(e, window_); });
            return [within(line, line.closest('.source').getBoundingClientRect()) && within(line, window_),
                    !fits || shown];""", line)
        check(placed == [True, True], '%s#L%d: the line (%s) or its instructions (%s) are not all in view'
              % (program, line, placed[0], placed[1]))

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
    driver = browser.start(book, dark)
    try:
        for width in (1280, 390):
            for page in ['index'] + programs:
                driver.set_window_size(width, 1000)
                load(driver, page + '.html')
                height = driver.execute_script('return document.documentElement.scrollHeight')
                driver.set_window_size(width, min(height + 100, 8000))
                driver.save_screenshot(os.path.join(folder, '%s-%d-%s.png'
                                                    % (page, width, 'dark' if dark else 'light')))
    finally:
        browser.stop(driver)


driver = browser.start(book)
try:
    load(driver, 'index.html')
    listed = [a.text for a in driver.find_elements(By.CSS_SELECTOR, 'ol.programs h2 a')]
    check(listed == programs, 'the index lists %s, not %s' % (listed, programs))
    outputs = [e.text for e in driver.find_elements(By.CSS_SELECTOR, 'pre.output')]
    check(not any('typing' in output for output in outputs),
          'the index shows what was typed inside an output box')
    check_width(driver, 'index.html', 390)
    for document in sorted(name for name in os.listdir(book) if name.startswith(('readme', 'docs-'))):
        load(driver, document)
        check_looks(driver, document)
    for program in programs:
        if os.path.exists(os.path.join(build, 'listings', program + '.s')):
            check_program(driver, program)
finally:
    browser.stop(driver)
screenshots(dark=False)
screenshots(dark=True)
harness.finish()
