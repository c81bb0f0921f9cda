"""What every test of the lesson book shares (browser.py is its browser half):

- the build's facts, read from <build>/facts.json: read_facts(), and from them
  what a program is given on standard input and the status it exits with;
- the recording of the run that a page embeds for its stepper;
- the checks' bookkeeping: check(condition, message) notes a failure and lets
  the test go on, so that one run names every failure; finish() prints what
  passed and each failure, and exits with the status lit reads (1 for any
  failure).

A script imports it after `sys.dont_write_bytecode = True`, so that nothing is
written into the source folder.
"""
import atexit
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

_failures = []
_passed = 0


def _register_parts():
    parts = {}
    for letter in 'abcd':
        whole = 'r%sx' % letter
        parts.update({whole: (whole, 64, 0), 'e%sx' % letter: (whole, 32, 0), '%sx' % letter: (whole, 16, 0),
                      '%sl' % letter: (whole, 8, 0), '%sh' % letter: (whole, 8, 8)})
    for base in ('si', 'di', 'bp', 'sp'):
        parts.update({'r' + base: ('r' + base, 64, 0), 'e' + base: ('r' + base, 32, 0),
                      base: ('r' + base, 16, 0), base + 'l': ('r' + base, 8, 0)})
    for number in range(8, 16):
        whole = 'r%d' % number
        parts.update({whole: (whole, 64, 0), whole + 'd': (whole, 32, 0), whole + 'w': (whole, 16, 0),
                      whole + 'b': (whole, 8, 0)})
    for number in range(31):
        parts.update({'x%d' % number: ('x%d' % number, 64, 0), 'w%d' % number: ('x%d' % number, 32, 0)})
    parts.update({'sp': ('sp', 64, 0), 'wsp': ('sp', 32, 0)})  # A64's sp, x86-64's 16-bit sp aside
    return parts


# The parts of a register an instruction may name, x86-64's and A64's:
# name -> (register, bits, lowest bit).
REGISTER_PARTS = _register_parts()

def check(condition, message):
    """Notes message as a failure unless condition holds; returns condition, for
    the checks that only make sense when this one passed."""
    global _passed
    if condition:
        _passed += 1
    else:
        _failures.append(message)
    return condition


def finish(*notes):
    """The end of a test: its notes (what it measured), how many checks passed,
    each failure on its own line, and the exit status: 1 if any check failed."""
    for note in notes:
        print(note)
    print('%d checks passed, %d failed%s' % (_passed, len(_failures), ':' if _failures else ''))
    for failure in _failures:
        print(failure)
    sys.exit(1 if _failures else 0)


def book_as_made(facts):
    """A copy of the build's book as it is now, for a test that reads a page's
    recording and then loads the page: the other book tests make the build's
    book again as they run, and a page read twice could hold two runs (a
    register's leftover value differs from one run to the next). Removed when
    the test ends."""
    folder = tempfile.mkdtemp(prefix='book as made ')
    atexit.register(shutil.rmtree, folder, True)
    book = os.path.join(folder, 'book')
    # (a file being written, <name>.<pid>.part, comes and goes)
    shutil.copytree(facts['book'], book, ignore=shutil.ignore_patterns('*.part'))
    return book


def book_made_apart(facts, folder, environment):
    """Makes the build's book in folder/book, as book/make.py makes it, with
    these variables added to the environment it runs in; returns that book,
    or None (with the failure noted) where it could not be made."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'facts.json'), 'w', encoding='utf-8') as out:
        json.dump(dict(facts, book=os.path.join(folder, 'book')), out)
    done = subprocess.run([sys.executable, '-B', '-m', 'book.make', os.path.join(folder, 'facts.json')],
                          cwd=facts['source'], env=dict(os.environ, **environment),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    if not check(done.returncode == 0, 'the book made with %s failed:\n%s' % (
            ' '.join('%s=%s' % item for item in environment.items()), done.stdout)):
        return None
    return os.path.join(folder, 'book')


def read_facts(build):
    """The build's facts, as CMake wrote them into <build>/facts.json."""
    with open(os.path.join(build, 'facts.json'), encoding='utf-8') as text:
        return json.load(text)


def input_file(facts, program):
    """The file in the build that holds what the program is given on standard
    input, in the run the walk-throughs, probes and recordings make; None for a
    program given nothing."""
    inputs = facts['traits'][program]['inputs']
    return inputs[0] if inputs else None


def given_input(facts, program):
    """The text of input_file ('' for a program given nothing)."""
    path = input_file(facts, program)
    if not path:
        return ''
    with open(path, encoding='utf-8', newline='') as text:
        return text.read()


def exit_status(facts, program):
    return facts['traits'][program]['status']


_RECORDING = re.compile(r'<script type="application/json" id="recording">(.*?)</script>', re.S)
_NO_RECORDING = re.compile(r'<p class="missing" id="no-recording">(.*?)</p>', re.S)


def embedded_recording(page):
    """The recording of the run that the page (a file) embeds for its stepper, as
    its JSON text, and None; or None and the page's sentence that says why it has
    none (None where it says nothing)."""
    with open(page, encoding='utf-8') as text:
        content = text.read()
    found = _RECORDING.search(content)
    if found:
        return found.group(1), None
    why = _NO_RECORDING.search(content)
    return None, html.unescape(why.group(1)) if why else None


def recording(page):
    """The page's recording, read, or None where it has none."""
    text, _ = embedded_recording(page)
    return json.loads(text) if text is not None else None


def book_of_copy(copy, cmake, cxx, toolchain, generator, build_type, environment=None):
    """Configures a copy of the project like the build (its compiler,
    toolchain, generator and build type) in <copy>/build here, makes its book,
    and returns that build folder; stops the test where a step fails."""
    other = os.path.join(copy, 'build here')
    command = [cmake, '-S', copy, '-B', other, '-D', 'CMAKE_BUILD_TYPE=' + build_type]
    command += ['-G', generator] if generator else []
    command += ['-D', 'CMAKE_CXX_COMPILER=' + cxx] if cxx else []
    command += ['-D', 'CMAKE_TOOLCHAIN_FILE=' + toolchain] if toolchain else []
    for step in (command, [cmake, '--build', other, '--target', 'book']):
        done = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                              env=environment)
        if done.returncode:
            sys.exit('%s failed:\n%s' % (' '.join(step), done.stdout))
    return other
