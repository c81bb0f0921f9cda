"""Checks a changed program's page beside the shipped one: in a git clone of
the project (in a folder named with a blank and a non-ASCII letter,
configured like the build) whose hello prints "Hello, Moon" and, on a line
added after it, "Goodbye, Moon", hello's page runs the learner's program
("Hello, Moon") and, built on the side from git, the shipped one:
#shipped-run holds exactly "Hello, World"; the diff is the change; the
changed lines' machine code is shown before and after, each naming its own
string; the learner's file is untouched, git sees no other change, and no
other page shows a shipped program beside it. The page links
compare-hello-shipped.html, under 2 MB, which embeds both runs recorded: the
left the learner's (its output the changed greetings), the right the
shipped program's (its output "Hello, World", as the shipped executable
prints it run here); in Chromium, stepping the learner's run line by line
moves the shipped run to the line this test maps through its own difflib
matching of the two sources (lines after the added one one lower), the same
time there, and says there is none on the added line.

    shipped-run.py SOURCE CMAKE CXX TOOLCHAIN GENERATOR BUILD_TYPE
"""
import difflib
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder

from selenium.webdriver.common.by import By

import browser
import harness
from harness import check

source, cmake, cxx, toolchain, generator, build_type = sys.argv[1:]
git = shutil.which('git')
if not git:
    harness.finish('git was not found: a changed program has no shipped version to show beside it.')


def listed(recording, pc):
    return '%x' % (int(pc, 16) - int(recording['load_offset'], 16))


def line_map(yours, shipped):
    """Each of the learner's lines with the shipped line it stands for: the
    lines difflib finds equal, and in a replaced part the learner's line
    closest to each shipped line (at least 0.75 alike), else none."""
    found = {}
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, shipped, yours, autojunk=False).get_opcodes():
        if tag == 'equal':
            for k in range(i2 - i1):
                found[j1 + k + 1] = i1 + k + 1
        elif tag == 'replace':
            for i in range(i1, i2):
                close = difflib.get_close_matches(shipped[i], yours[j1:j2], n=1, cutoff=0.75)
                if close:
                    found[yours.index(close[0], j1, j2) + 1] = i + 1
    return found


def check_stepping(book, page, left, right, mapping):
    """Steps the learner's run (left) from its first step to its last, each
    step checked against the recordings and the mapping; returns the lines of
    the learner's stepped whose shipped line has another number, and those
    with none."""
    moved, alone = set(), set()
    driver = browser.start(book)
    try:
        browser.load(driver, page)
        driver.find_element(By.ID, 'compare-first').click()
        for index, step in enumerate(left['steps']):
            if index:
                driver.find_element(By.ID, 'compare-next').click()
            now = driver.execute_script("""
                var line = document.querySelector('.aligned-line.at-step');
                var insn = document.querySelector('.aligned-asm[data-side="right"] .insn.at-step');
                return {line: line ? Number(line.dataset.line) : null, right: insn ? insn.dataset.address : null,
                        says: document.querySelector('#pane-right .pane-where').textContent};""")
            shipped_line = mapping.get(step['line'])
            if not check(now['line'] == step['line'], '%s, step %d: the page marks line %s, the run is on line %s'
                         % (page, index + 1, now['line'], step['line'])):
                break
            if shipped_line is None:
                alone.add(step['line'])
                check(now['right'] is None and 'yours alone' in now['says'],
                      '%s, step %d (line %d, the learner\'s alone): the shipped side marks %s (%r)'
                      % (page, index + 1, step['line'], now['right'], now['says']))
                continue
            if shipped_line != step['line']:
                moved.add(step['line'])
            time = sum(1 for earlier in left['steps'][:index] if earlier['line'] == step['line'])
            there = [number for number, other in enumerate(right['steps']) if other['line'] == shipped_line]
            if not there:
                check(now['right'] is None and now['says'].startswith('No step of this run is on line %d' % shipped_line),
                      '%s, step %d (line %d): the shipped run has no step on its line %d, the page says %r'
                      % (page, index + 1, step['line'], shipped_line, now['says']))
                continue
            other = there[min(time, len(there) - 1)]
            check(now['right'] == listed(right, right['steps'][other]['pc']) and
                  now['says'].startswith('Step %d of %d: line %d,' % (other + 1, len(right['steps']), shipped_line)),
                  '%s, step %d (line %d): the shipped run should be at its step %d on line %d (%s), the page marks %s (%r)'
                  % (page, index + 1, step['line'], other + 1, shipped_line, listed(right, right['steps'][other]['pc']),
                     now['right'], now['says']))
        check(not browser.errors(driver), '%s: console errors after stepping' % page)
    finally:
        browser.stop(driver)
    return moved, alone


def section(page, name):
    found = re.search(r'<section id="%s">(.*?)</section>' % name, page, re.S)
    return found.group(1) if found else None


scratch = tempfile.mkdtemp(prefix='shipped run ')
copy = os.path.join(scratch, 'My Lessons', 'Übung 3')
try:
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns('build*', '.git', '__pycache__'))
    for step in (['init', '--quiet'], ['add', '--all'],
                 ['-c', 'user.name=Learner', '-c', 'user.email=learner@example.org', '-c', 'commit.gpgsign=false',
                  'commit', '--quiet', '--message', 'The project as shipped']):
        subprocess.run([git] + step, cwd=copy, check=True, stdout=subprocess.DEVNULL)
    hello = os.path.join(copy, 'programs', 'hello.cpp')
    with open(hello, encoding='utf-8') as text:
        shipped_text = text.read()
    check('std::puts("Hello, World");' in shipped_text, 'hello.cpp no longer holds its greeting')
    changed_text = shipped_text.replace('std::puts("Hello, World");',
                                        'std::puts("Hello, Moon");\n    std::puts("Goodbye, Moon");')
    with open(hello, 'w', encoding='utf-8') as text:
        text.write(changed_text)
    other = harness.book_of_copy(copy, cmake, cxx, toolchain, generator, build_type)
    facts = harness.read_facts(other)
    with open(os.path.join(facts['book'], 'hello.html'), encoding='utf-8') as text:
        page = text.read()
    ran = section(page, 'run') or ''
    check('Hello, Moon' in ran and 'Hello, World' not in ran, 'hello\'s run is not the learner\'s: %r' % ran[:300])
    beside = section(page, 'beside-shipped')
    if check(beside is not None, 'hello\'s page has no shipped program beside it'):
        shown = re.search(r'<pre class="output" id="shipped-run">(.*?)</pre>', beside, re.S)
        check(shown and html.unescape(shown.group(1)) == 'Hello, World\n',
              'hello\'s #shipped-run holds %r, not the shipped greeting' % (shown and shown.group(1)))
        diff = html.unescape(re.search(r'<pre class="diff" id="shipped-diff">(.*?)</pre>', beside, re.S).group(1))
        removed = [line for line in diff.splitlines() if line.startswith('-') and not line.startswith('---')]
        added = [line for line in diff.splitlines() if line.startswith('+') and not line.startswith('+++')]
        check(removed == ['-    std::puts("Hello, World");'] and
              added == ['+    std::puts("Hello, Moon");', '+    std::puts("Goodbye, Moon");'],
              'the diff is not the change: %r' % diff)
        parts = re.findall(r'<div class="changed-part">(.*?)</div>\s*</div>', beside, re.S)
        code = [html.unescape(part) for part in re.findall(r'<pre class="asm-part">(.*?)</pre>', beside, re.S)]
        if facts['build_type'] in ('', 'Debug', 'RelWithDebInfo'):
            check(len(parts) == 1 and len(code) == 3 and '"Hello, World"' in code[0] and '"Hello, Moon"' in code[1]
                  and '"Goodbye, Moon"' in code[2], 'the changed lines\' machine code before and after: %r' % code)
        else:  # no debug information: no source lines to tell the machine code apart by
            check(not parts and 'id="shipped-no-lines"' in beside,
                  'without debug information the page shows machine code by line: %r' % code)
        # The two runs stepped side by side.
        link = re.search(r'<a href="([^"]*)" id="shipped-compare-link">Step both runs side by side</a>', beside)
        check(link and link.group(1) == 'compare-hello-shipped.html',
              'hello\'s #beside-shipped does not link compare-hello-shipped.html: %r' % (link and link.group(0)))
    compared = os.path.join(facts['book'], 'compare-hello-shipped.html')
    if check(os.path.exists(compared), 'compare-hello-shipped.html is missing'):
        check(os.path.getsize(compared) < 2 * 1024 * 1024, 'compare-hello-shipped.html is %d bytes, over 2 MB'
              % os.path.getsize(compared))
        with open(compared, encoding='utf-8') as text:
            content = text.read()
        check(re.search(r'<h2>Your change: ', content) and re.search(r'<h2>As shipped: ', content),
              'compare-hello-shipped.html does not name its sides "Your change" and "As shipped"')
        found = {side: re.search(r'<script type="application/json" id="recording-%s">(.*?)</script>' % side,
                                 content, re.S) for side in ('left', 'right')}
        if check(found['left'] and found['right'], 'compare-hello-shipped.html does not embed both recordings'):
            left, right = (json.loads(found[side].group(1)) for side in ('left', 'right'))
            # The shipped executable, run here as the book runs it, prints what the right run printed.
            shipped_exe = os.path.join(other, 'shipped', 'build', 'bin', 'hello' + facts['exe_suffix'])
            printed = subprocess.run(facts['launcher'] + [shipped_exe], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, cwd=copy).stdout.decode()
            check(printed == 'Hello, World\n' and right['end']['stdout'] == printed,
                  'the right recording printed %r, the shipped executable %r' % (right['end']['stdout'], printed))
            check(left['end']['stdout'] == 'Hello, Moon\nGoodbye, Moon\n',
                  'the left recording printed %r, not the learner\'s greetings' % left['end']['stdout'])
            mapping = line_map(changed_text.splitlines(), shipped_text.splitlines())
            puts = shipped_text.splitlines().index('    std::puts("Hello, World");') + 1
            check(mapping.get(puts) == puts and mapping.get(puts + 1) is None and mapping.get(puts + 3) == puts + 2,
                  'the test\'s own mapping of the lines is not the change: %r' % mapping)
            check(any(step['line'] == puts for step in right['steps']),
                  'the shipped run has no step on its greeting\'s line %d' % puts)
            if facts['build_type'] in ('', 'Debug', 'RelWithDebInfo'):
                moved, alone = check_stepping(facts['book'], 'compare-hello-shipped.html', left, right, mapping)
                check(alone == {puts + 1} and moved, 'stepping crossed the added line %s and lines moved by the '
                      'change %s' % (sorted(alone), sorted(moved)))
    with open(hello, encoding='utf-8') as text:
        check(text.read() == changed_text, 'the book changed the learner\'s hello.cpp')
    status = subprocess.run([git, 'status', '--porcelain', '--untracked-files=all'], cwd=copy,
                            stdout=subprocess.PIPE, universal_newlines=True).stdout.splitlines()
    outside = [line for line in status if not line[3:].startswith('build here/')]
    check(outside == [' M programs/hello.cpp'], 'git sees other changes than hello.cpp\'s: %s' % outside)
    for program in facts['programs']:
        if program != 'hello':
            with open(os.path.join(facts['book'], program + '.html'), encoding='utf-8') as text:
                check('id="beside-shipped"' not in text.read(), '%s\'s page shows a shipped program beside it'
                      % program)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
harness.finish()
