"""Checks how the book target picks its Python: it says which one it used, and
where none has markdown-it-py, Pygments and Jinja2, it stops, naming the
Pythons it tried and what to install.

    python.py BUILD SOURCE CMAKE
"""
import json
import os
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder

import harness
from harness import check

build, source, cmake = sys.argv[1:]
script = os.path.join(source, 'cmake', 'Book.cmake')
facts = harness.read_facts(build)


def make_book(pythons, folder):
    path = os.path.join(folder, 'facts.json')
    with open(path, 'w', encoding='utf-8') as out:
        json.dump(dict(facts, book_pythons=pythons, book=os.path.join(folder, 'book')), out)
    done = subprocess.run([cmake, '-D', 'facts=' + path, '-P', script], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True)
    return done.returncode, done.stdout


with tempfile.TemporaryDirectory(prefix='book python ') as folder:
    # A Python without its site packages: it lacks all three modules.
    bare = os.path.join(folder, 'bare python')
    with open(bare, 'w') as out:
        out.write('#!/bin/sh\nexec "%s" -S "$@"\n' % facts['book_pythons'][-1])
    os.chmod(bare, os.stat(bare).st_mode | stat.S_IEXEC)
    missing = os.path.join(folder, 'no such python')
    status, output = make_book([missing, bare], folder)
    for expected in ('apt install python3-markdown-it python3-pygments python3-jinja2',
                     'pip install markdown-it-py pygments jinja2',
                     '%s (missing: it did not run)' % missing,
                     '%s (missing: markdown_it pygments jinja2)' % bare):
        check(expected in output, 'without the modules, the message lacks "%s":\n%s' % (expected, output))
    check(status != 0, 'without the modules, the book was made')

    status, output = make_book([missing, bare] + facts['book_pythons'], folder)
    used = next((p for p in facts['book_pythons'] if 'Making the lesson book with %s\n' % p in output), None)
    check(status == 0 and used and os.path.exists(os.path.join(folder, 'book', 'index.html')),
          'with a Python that has the modules, no book:\n' + output)

harness.finish()
