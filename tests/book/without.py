"""Makes the shipped programs' book as on a machine without working read
watchpoints, and as on one without valgrind too (BOOK_WITHOUT), each in a
folder of its own beside the build's book, and checks what every one of the
three books shows against what this test works out itself: 04-fib's picture
gives each call drawn the value fib(n) returns, and main's the exit status
(never a None, nor any other word for a value gdb did not see); every page
has a recording where the build's own book has one, run to the program's end,
and a picture (none falls back to saying the values did not fit it); and each
note between two steps names steps that exist.

    without.py BUILD SCRATCH

It writes SCRATCH/<name>/facts.json (the build's facts, with the book in
SCRATCH/<name>/book) for the book tests that follow to read.
"""
import html
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder

import harness
from harness import check

build, scratch = sys.argv[1:]
facts = harness.read_facts(build)
WITHOUT = {'without-watchpoints': 'watchpoints', 'without-both': 'watchpoints,valgrind'}


def fib(n):
    return 1 if n < 3 else fib(n - 1) + fib(n - 2)


def check_fib_picture(book, name):
    with open(os.path.join(book, '04-fib.html'), encoding='utf-8') as text:
        page = text.read()
    picture = re.search(r'<section id="picture">.*?</section>', page, re.S)
    if not check(picture, '%s: 04-fib has no picture' % name):
        return
    picture = html.unescape(picture.group(0))
    check('None' not in picture and 'null' not in picture, '%s: 04-fib\'s picture shows a None' % name)
    # Each box, fib(n), with the text under it, #k → what it returned.
    drawn = re.findall(r'<g data-call="(\d+)"[^>]*>.*?>fib\(([^)]*)\)</text></g><text[^>]*>#(\d+) → ([^<]*)</text>',
                       picture)
    if not drawn:
        # No debugger watched the run (under an emulator, or Wine): no calls drawn.
        check(not watched, '%s: 04-fib\'s picture draws no calls, where the build\'s own book does' % name)
        return
    # An optimised build's machine code makes other calls than the source
    # (GCC's -O2 turns much of fib's recursion into a loop): the calls drawn are
    # the run's, the values each returned fib(n)'s all the same.
    follows_source = facts['build_type'] in ('', 'Debug')
    check(len(drawn) == 9 or not follows_source,
          '%s: 04-fib\'s picture draws %d calls, not fib(5)\'s 9' % (name, len(drawn)))
    for call, n, number, returned in drawn:
        # (a build without debug information: gdb reads neither n nor a result, marked ?)
        want = str(fib(int(n))) if n.isdigit() else '?'
        check(call == number and returned == want,
              '%s: 04-fib\'s call #%s, fib(%s), shows %r, not %s' % (name, number, n, returned, want))
    status = harness.exit_status(facts, '04-fib')
    check(not drawn[0][1].isdigit() or drawn[0][1] != '5' or
          'main returns %d: exit status %d' % (fib(5), status) in picture,
          '%s: 04-fib\'s picture does not say main returns %d, its exit status' % (name, fib(5)))


def check_steps(book, name, recorded):
    for program in facts['programs']:
        path = os.path.join(book, program + '.html')
        with open(path, encoding='utf-8') as text:
            # A picture that falls back for the programs as shipped is broken.
            check('No picture: this program' not in text.read(),
                  '%s: %s\'s picture did not fit the shipped program' % (name, program))
        recording = harness.recording(path)
        if not check(recording is not None or program not in recorded,
                     '%s: %s has no recording where the build\'s book has one' % (name, program)):
            continue
        if recording is None:
            continue
        check(not recording['cut_short'] and recording['end']['status'] == harness.exit_status(facts, program),
              '%s: %s\'s recording ends before the program: %s' % (name, program, recording.get('calls')))
        with open(path, encoding='utf-8') as text:
            page = text.read()
        for before, after in re.findall(r'Between steps (\d+) and (\d+)', page):
            check(int(after) == int(before) + 1 <= len(recording['steps']),
                  '%s: %s names steps %s and %s of %d' % (name, program, before, after, len(recording['steps'])))


recorded = {program for program in facts['programs']
            if harness.recording(os.path.join(facts['book'], program + '.html')) is not None}
with open(os.path.join(facts['book'], '04-fib.html'), encoding='utf-8') as text:
    watched = 'data-call=' in text.read()  # a debugger drew the calls in the build's own book
check_fib_picture(facts['book'], 'the book made here')
check_steps(facts['book'], 'the book made here', recorded)
for name, without in WITHOUT.items():
    book = harness.book_made_apart(facts, os.path.join(scratch, name), {'BOOK_WITHOUT': without})
    if book is None:
        continue
    check_fib_picture(book, 'BOOK_WITHOUT=' + without)
    check_steps(book, 'BOOK_WITHOUT=' + without, recorded)
    if facts['valgrind'] and 'valgrind' in without and '04-fib' in recorded:
        with open(os.path.join(book, '04-fib.html'), encoding='utf-8') as text:
            check('counted by valgrind' not in text.read(),
                  'BOOK_WITHOUT=%s: 04-fib\'s page says valgrind counted its calls' % without)
harness.finish()
