"""Checks the watch below each page's stepper, in headless Chromium at 390 and
1280 px wide: #watch offers every register, global and local the recording
has; on the book of a copy that lists 05-try alone, given 1000000, choosing `sum` draws
a point for each step that shows it and a diamond for each pass the fold
sampled, the sum wraps past 2^32 among the sampled passes (a value lower than
the one before it, by exactly the additions between them, modulo 2^32), a
point opens its step, the plot fits the width, and its colours follow the dark
scheme. The book's own 05-try shows its fold's passes as folded. No console
error, no request off the disk.

    watch.py BUILD SOURCE CMAKE CXX TOOLCHAIN GENERATOR BUILD_TYPE
"""
import json
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import browser
import harness
from browser import load, soon
from harness import check

build, source, cmake, cxx, toolchain, generator, build_type = sys.argv[1:]
facts = harness.read_facts(build)
GIVEN = 1000000  # sum wraps past 2^32 at pass 4,295: among the passes the recorder counts
SUM = 'sum (in check_password)'


def offered(driver):
    return driver.execute_script("return Array.from(document.querySelectorAll('#watch option'), o => o.textContent)")


def choose(driver, label):
    Select(driver.find_element(By.ID, 'watch')).select_by_visible_text(label)


def drawn(driver):
    """The points drawn, in the plot's order: (class, value text, pass or None, href)."""
    return driver.execute_script("""
        return Array.from(document.querySelectorAll('#watch-plot a.watch-step, #watch-plot a.watch-pass'),
          a => [a.getAttribute('class'), a.dataset.value, a.dataset.pass ? Number(a.dataset.pass) : null,
                a.getAttribute('href')]);""")


def check_choices(driver, program, recording):
    """Every register, global and local (not a constant of the debug information) is offered."""
    load(driver, program + '.html')
    made = offered(driver)
    wanted = ['%s (register)' % name for name in recording['registers']]
    wanted += ['%s (global)' % name for name in recording['steps'][0]['globals']]
    wanted += ['%s (in %s)' % (name, frame['function']) for step in recording['steps'] for frame in step['frames']
               for name in frame['locals'] if name not in frame.get('constants', [])]
    missing = sorted(set(wanted) - set(made))
    check(not missing, '%s: #watch does not offer %s' % (program, missing))


def shown_sum(recording):
    """The steps (1 on) whose innermost check_password frame shows sum as set, with its value."""
    found = []
    for number, step in enumerate(recording['steps'], 1):
        frame = next((f for f in step['frames'] if f['function'] == 'check_password'), None)
        if frame and 'sum' in frame['locals'] and 'sum' not in frame.get('not_set', []) \
                and frame['locals']['sum'][:1].isdigit():
            found.append((number, frame['locals']['sum']))
    return found


def check_sum(driver, where, recording):
    """The plot of sum in the copy given GIVEN: its points, its wrap, a link, its width."""
    load(driver, '05-try.html')
    choose(driver, SUM)
    points = drawn(driver)
    steps = [(int(href[2:]), value) for kind, value, _, href in points if kind == 'watch-step']
    check(steps == shown_sum(recording), '%s: the steps plotted %s, not those that show sum %s'
          % (where, steps[:8], shown_sum(recording)[:8]))
    folds = [fold for fold in recording['folds'] if 'samples' in fold and 'sum' in fold['samples']['locals']]
    if not check(len(folds) == 1, '%s: the recording has %d folds with samples of sum' % (where, len(folds))):
        return
    samples = folds[0]['samples']
    passes = [(number, value) for kind, value, number, _ in points if kind == 'watch-pass']
    check(len(passes) == samples['count']
          and [number for number, _ in passes] == [samples['first'] + samples['every'] * n for n in range(samples['count'])],
          '%s: %d passes drawn, not the %d sampled' % (where, len(passes), samples['count']))
    # Pass n begins with i = n - 1 additions of GIVEN made.
    check(all(int(value) == (number - 1) * GIVEN % 2 ** 32 for number, value in passes),
          '%s: the passes\' sums are not (pass - 1) x %d modulo 2^32: %s' % (where, GIVEN, passes[:4]))
    wraps = [(a, b) for a, b in zip(passes, passes[1:]) if int(b[1]) < int(a[1])]
    check(len(wraps) == 1 and wraps[0][0][0] <= 4295 and wraps[0][1][0] >= 4296,
          '%s: sum does not wrap past 2^32 once, at pass 4,296: %s' % (where, wraps))
    geometry = driver.execute_script("""
        var plot = document.getElementById('watch-plot'), picture = plot.querySelector('svg');
        var p = plot.getBoundingClientRect(), s = picture.getBoundingClientRect();
        return [s.left, s.right, p.left, p.right, document.documentElement.clientWidth,
                document.querySelector('#watch-plot .watch-band title').textContent];""")
    left, right, plot_left, plot_right, viewport, band = geometry
    check(plot_left - 1 <= left and right <= plot_right + 1 and plot_right <= viewport + 1,
          '%s: the plot (%d to %d) does not fit its place (%d to %d) in a viewport %d px wide' % (
              where, left, right, plot_left, plot_right, viewport))
    # A loop run on uncounted: its passes in all where the recorder worked them out,
    # else those counted; the band ends in a part that says they were not sampled.
    fold = folds[0]
    last = fold.get('last_pass') or (fold.get('worked_out') or {}).get('passes') or 3 + fold['counted']
    check('passes 4 to {:,} (folded)'.format(last) in band, '%s: the fold\'s band says %r' % (where, band))
    rest = driver.execute_script("""
        var rest = document.querySelector('#watch-plot .watch-uncounted title');
        return rest && rest.textContent;""")
    check(rest and 'not sampled' in rest, '%s: the band\'s unsampled part says %r' % (where, rest))
    # A point opens its step.
    number = steps[len(steps) // 2][0]
    link = driver.find_element(By.CSS_SELECTOR, '#watch-plot a.watch-step[href="#S%d"]' % number)
    driver.execute_script('arguments[0].dispatchEvent(new MouseEvent("click", {bubbles: true, cancelable: true}))', link)
    check(soon(lambda: driver.execute_script('return window.stepper.at().step') == number - 1
               and driver.execute_script('return location.hash') == '#S%d' % number),
          '%s: the point of step %d does not open it' % (where, number))


def colours(driver):
    return driver.execute_script("""
        var picture = document.querySelector('#watch-plot svg');
        return [getComputedStyle(picture.parentNode).backgroundColor,
                getComputedStyle(picture.querySelector('.watch-step circle')).fill];""")


# The book's own pages: what #watch offers, and 05-try's fold as folded passes.
book = harness.book_as_made(facts)
driver = browser.start(book)
try:
    for program in facts['programs']:
        recording = harness.recording(os.path.join(book, program + '.html'))
        if recording:
            check_choices(driver, program, recording)
        if program == '05-try' and recording and recording['folds']:
            choose(driver, SUM)
            fold = recording['folds'][0]
            band = driver.execute_script("return document.querySelector('#watch-plot .watch-band title').textContent")
            check('passes {:,} to {:,} (folded)'.format(fold['first_pass'], fold['last_pass']) in band,
                  '05-try: the fold\'s band says %r' % band)
finally:
    browser.stop(driver)


def check_copy():
    """The book of a copy that lists 05-try alone, given GIVEN: the plot of sum."""
    scratch = tempfile.mkdtemp(prefix='book-')
    copy = os.path.join(scratch, 'My Lessons', 'Übung 1')
    try:
        shutil.copytree(source, copy, ignore=shutil.ignore_patterns('build*', '.git', '__pycache__'))
        path = os.path.join(copy, 'programs', 'programs.json')
        with open(path) as text:
            programs = json.load(text)
        # 05-try alone: the book of one program is made in a fraction of the time.
        programs = [dict(entry, stdin=['%d\n' % GIVEN]) for entry in programs if entry['name'] == '05-try']
        with open(path, 'w') as text:
            json.dump(programs, text)
        book = os.path.join(harness.book_of_copy(copy, cmake, cxx, toolchain, generator, build_type), 'book')
        recording = harness.recording(os.path.join(book, '05-try.html'))
        if not check(recording is not None and shown_sum(recording),
                     '05-try given %d: no recording, or no step shows sum as a number to plot' % GIVEN):
            return
        schemes = {}
        for dark in (False, True):
            driver = browser.start(book, dark=dark)
            try:
                for width in (390, 1280):
                    driver.set_window_size(width, 900)
                    where = '05-try given %d, %d px%s' % (GIVEN, width, ', dark' if dark else '')
                    check_sum(driver, where, recording)
                schemes[dark] = colours(driver)
            finally:
                browser.stop(driver)
        check(all(light != dark for light, dark in zip(schemes[False], schemes[True])),
              'the plot\'s background and points are %s in the light scheme and %s in the dark' % (
                  schemes[False], schemes[True]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# A build whose runs the book does not record (no debug info, Windows) has no
# plot to check: the copy, configured like it, would record none either.
if harness.recording(os.path.join(facts['book'], '05-try.html')) is not None:
    check_copy()
    notes = []
else:
    notes = ['05-try\'s run is not recorded in this build: no copy given %d made' % GIVEN]
harness.finish(*notes)
