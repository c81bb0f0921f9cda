"""Checks a changed program's page beside the shipped one: in a git clone of
the project (in a folder named with a blank and a non-ASCII letter,
configured like the build) whose hello prints "Hello, Moon", hello's page
runs the learner's program ("Hello, Moon") and, built on the side from git,
the shipped one: #shipped-run holds exactly "Hello, World"; the diff is the
change; the changed line's machine code is shown before and after, each
naming its own string; the learner's file is untouched, git sees no other
change, and no other page shows a shipped program beside it.

    shipped-run.py SOURCE CMAKE CXX TOOLCHAIN GENERATOR BUILD_TYPE
"""
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder

import harness
from harness import check

source, cmake, cxx, toolchain, generator, build_type = sys.argv[1:]
git = shutil.which('git')
if not git:
    harness.finish('git was not found: a changed program has no shipped version to show beside it.')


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
    changed_text = shipped_text.replace('std::puts("Hello, World");', 'std::puts("Hello, Moon");')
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
        check(removed == ['-    std::puts("Hello, World");'] and added == ['+    std::puts("Hello, Moon");'],
              'the diff is not the change: %r' % diff)
        parts = re.findall(r'<div class="changed-part">(.*?)</div>\s*</div>', beside, re.S)
        code = [html.unescape(part) for part in re.findall(r'<pre class="asm-part">(.*?)</pre>', beside, re.S)]
        if facts['build_type'] in ('', 'Debug', 'RelWithDebInfo'):
            check(len(parts) == 1 and len(code) == 2 and '"Hello, World"' in code[0] and '"Hello, Moon"' in code[1],
                  'the changed line\'s machine code before and after: %r' % code)
        else:  # no debug information: no source lines to tell the machine code apart by
            check(not parts and 'id="shipped-no-lines"' in beside,
                  'without debug information the page shows machine code by line: %r' % code)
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
