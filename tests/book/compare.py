"""Checks the comparisons of two builds (the compare target), in headless
Chromium at 1280 and 390 px: every program has compare-<program>.html, under
2 MB, linked from the index and its page, embedding two recordings, each of
its own build (every address a recording ran is one of its build's listing,
the two listings' instructions differ, and for 05-try, 04-fib and
local-array their counts); the count of instructions
per source line the page gives for each build is the one this test counts in
the two listings; the calls it says vanished are those the left listing makes
and the right's never does; the bar steps both runs to the same source line,
the left's step as the bar says and the right's as this test works it out (the
same time the line is reached, or the right's last time there), each side's
instruction marked; at 390 px the two panes stand one above the other, with
one bar, in the window after each tap, and nothing wider than the page. No
console error, no request off the disk.

    compare.py BUILD
"""
import json
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder

from selenium.webdriver.common.by import By

import browser
import harness
from browser import load
from harness import check

facts = harness.read_facts(sys.argv[1])
programs, book = facts['programs'], facts['book']
right_build = os.path.join(facts['build'], 'compare', 'optimised')


def read_listing(build, program):
    with open(os.path.join(build, 'listings', program + '.json'), encoding='utf-8') as text:
        return json.load(text)


def per_line(listing):
    """The instructions under each line of the program's own source, counted
    here from the listing's rows: a line of the program starts a run of
    instructions, a function's heading or another file's line ends it."""
    counts, line = {}, None
    for row in listing['rows']:
        if row['kind'] == 'heading':
            line = None
        elif row['kind'] == 'source':
            line = row['line'] if row['own'] else None
        elif row['kind'] == 'instruction' and line is not None:
            counts[line] = counts.get(line, 0) + 1
    return counts


def called(listing):
    """The functions the listing's calls go to (a PLT stub named as its function)."""
    found = set()
    for row in listing['rows']:
        if row['kind'] == 'instruction':
            call = re.match(r'(?:call|bl)\s+[0-9a-f]+\s+<([^+>@]+)', row['instruction'])
            if call:
                found.add(call.group(1))
    return found


def recordings(page):
    with open(os.path.join(book, page), encoding='utf-8') as text:
        content = text.read()
    found = {}
    for side in ('left', 'right'):
        embedded = re.search(r'<script type="application/json" id="recording-%s">(.*?)</script>' % side, content, re.S)
        found[side] = json.loads(embedded.group(1)) if embedded else None
    return found


def listed(recording, pc):
    return '%x' % (int(pc, 16) - int(recording['load_offset'], 16))


def expected_right(left, right, index):
    """The right's step (from 0) for the left's step index: the same time on
    the line, or the right's last time there; None where it has no step there."""
    line = left['steps'][index]['line']
    time = sum(1 for step in left['steps'][:index] if step['line'] == line)
    there = [number for number, step in enumerate(right['steps']) if step['line'] == line]
    return there[min(time, len(there) - 1)] if there else None


def marked(driver):
    return driver.execute_script("""
        var line = document.querySelector('.aligned-line.at-step');
        function insn(side) {
          var found = document.querySelector('.aligned-asm[data-side="' + side + '"] .insn.at-step');
          return found ? found.dataset.address : null;
        }
        return {line: line ? Number(line.dataset.line) : null, left: insn('left'), right: insn('right'),
                rightSays: document.querySelector('#pane-right .pane-where').textContent,
                lines: document.querySelectorAll('.aligned-line.at-step').length};""")


def check_steps(driver, page, found, taps):
    """Taps the bar's next-line button taps times from the first step, checking
    each step both sides show against the recordings."""
    left, right = found['left'], found['right']
    driver.find_element(By.ID, 'compare-first').click()
    nexts = driver.find_element(By.ID, 'compare-next')
    for index in range(min(taps, len(left['steps']))):
        if index:
            nexts.click()
        now = marked(driver)
        step = left['steps'][index]
        if not check(now['line'] == step['line'] and now['lines'] == 1 and now['left'] == listed(left, step['pc']),
                     '%s, left step %d: marked line %s, instruction %s; the recording has line %s at %s'
                     % (page, index + 1, now['line'], now['left'], step['line'], listed(left, step['pc']))):
            return
        other = expected_right(left, right, index)
        if other is None:
            check(now['right'] is None and 'No step' in now['rightSays'],
                  '%s, left step %d (line %d): the right run has no step there, yet the page marks %s (%r)'
                  % (page, index + 1, step['line'], now['right'], now['rightSays']))
        else:
            check(right['steps'][other]['line'] == step['line'] and now['right'] == listed(right, right['steps'][other]['pc'])
                  and now['rightSays'].startswith('Step %d of' % (other + 1)),
                  '%s, left step %d (line %d): the right should be at its step %d (%s), the page marks %s (%r)'
                  % (page, index + 1, step['line'], other + 1, listed(right, right['steps'][other]['pc']),
                     now['right'], now['rightSays']))


def check_page_files(program):
    page = 'compare-%s.html' % program
    path = os.path.join(book, page)
    if not check(os.path.exists(path), '%s is missing' % page):
        return None
    check(os.path.getsize(path) < 2 * 1024 * 1024, '%s is %d bytes, over 2 MB' % (page, os.path.getsize(path)))
    found = recordings(page)
    if not check(found['left'] and found['right'], '%s: the two recordings are not both there' % page):
        return None
    left_listing, right_listing = read_listing(facts['build'], program), read_listing(right_build, program)
    for side, listing_ in (('left', left_listing), ('right', right_listing)):
        addresses = {row['address'] for row in listing_['rows'] if row['kind'] == 'instruction'}
        strays = [listed(found[side], step['pc']) for step in found[side]['steps']
                  if listed(found[side], step['pc']) not in addresses]
        check(not strays, '%s: the %s recording ran at %s, not in its build\'s listing' % (page, side, strays[:3]))
    # Another build's code: other instructions (addresses aside), and for the
    # programs with calls, loops or locals to optimise, another count of them.
    code = [[row['instruction'] for row in listing_['rows'] if row['kind'] == 'instruction']
            for listing_ in (left_listing, right_listing)]
    # (Clang's default build, -O1, already makes of hello, addition and
    # pointer-step what -O2 does)
    check(code[0] != code[1] or program not in ('05-try', '04-fib', 'local-array'),
          '%s: both builds made the same instructions' % page)
    counts = [sum(per_line(listing_).values()) for listing_ in (left_listing, right_listing)]
    check(counts[0] != counts[1] or program not in ('05-try', '04-fib', 'local-array'),
          '%s: both builds have %d instructions under the program\'s lines' % (page, counts[0]))
    return found, left_listing, right_listing


def check_summary(driver, program, left_listing, right_listing):
    page = 'compare-%s.html' % program
    shown = driver.execute_script("""
        var rows = {};
        document.querySelectorAll('#per-line tbody tr').forEach(function (row) {
          if (row.dataset.line) {
            rows[row.dataset.line] = [Number(row.querySelector('.count-left').textContent),
                                      Number(row.querySelector('.count-right').textContent)];
          }
        });
        return {rows: rows, vanished: Array.from(document.querySelectorAll('#vanished li')).map(
          li => li.dataset.function)};""")
    counted = [per_line(left_listing), per_line(right_listing)]
    lines = set(counted[0]) | set(counted[1])
    want = {str(n): [counted[0].get(n, 0), counted[1].get(n, 0)] for n in lines}
    got = {n: counts for n, counts in shown['rows'].items() if counts != [0, 0]}
    check(got == want, '%s: instructions per line, the page %s, counted here %s' % (page, got, want))
    gone = called(left_listing) - called(right_listing)
    check(set(shown['vanished']) == gone, '%s: calls vanished, the page %s, found here %s'
          % (page, sorted(shown['vanished']), sorted(gone)))


def check_phone(driver, program, found):
    page = 'compare-%s.html' % program
    layout = driver.execute_script("""
        var left = document.getElementById('pane-left').getBoundingClientRect();
        var right = document.getElementById('pane-right').getBoundingClientRect();
        return {stacked: right.top >= left.bottom - 1 && Math.abs(right.left - left.left) < 2,
                bars: document.querySelectorAll('.compare-bar').length,
                wide: document.documentElement.scrollWidth, window: window.innerWidth};""")
    check(layout['stacked'], '%s at 390 px: the two panes are not one above the other' % page)
    check(layout['bars'] == 1, '%s at 390 px: %d bars' % (page, layout['bars']))
    check(layout['wide'] <= layout['window'], '%s at 390 px: the page is %d px wide' % (page, layout['wide']))
    driver.find_element(By.ID, 'compare-next').click()
    bar = driver.execute_script("""
        var r = document.getElementById('compare-bar').getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;""")
    check(bar, '%s at 390 px: the bar is out of the window after a tap' % page)


found_all = {}
for program in programs:
    made = check_page_files(program)
    if made:
        found_all[program] = made

for phone in (False, True):
    driver = browser.start(book, phone=phone)
    try:
        if not phone:
            load(driver, 'index.html')
            links = {a.get_attribute('href').rsplit('/', 1)[-1] for a in driver.find_elements(By.CSS_SELECTOR, 'a')}
            for program in programs:
                check('compare-%s.html' % program in links, 'index.html does not link compare-%s.html' % program)
        for program, (found, left_listing, right_listing) in found_all.items():
            page = 'compare-%s.html' % program
            if not phone:
                load(driver, program + '.html')
                check(driver.find_elements(By.CSS_SELECTOR, 'a#compare-link[href="%s"]' % page),
                      '%s.html does not link %s' % (program, page))
            load(driver, page)
            if not phone:
                check_summary(driver, program, left_listing, right_listing)
            else:
                check_phone(driver, program, found)
            check_steps(driver, page, found, 12 if phone else 40)
            check(not browser.errors(driver), '%s: console errors after stepping' % page)
    finally:
        browser.stop(driver)

harness.finish('%d comparisons checked' % len(found_all))
