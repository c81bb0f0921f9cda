"""Checks that the pictures hold this build's values: in the build given, and in
a changed copy of the programs (another probe word in 01-memory's array, -1
stored into element 9 in 07-array, and two of the lessons' exercises: 04-fib's
fib(14) and local-array's volatile value) built in a folder whose name has a
blank and a non-ASCII letter, configured like the build, and made with
TRY_EXPECTED set to something else in the environment. There the walk-throughs
pass, the pictures show the new values, the runs ignore TRY_EXPECTED and the
page says so. Where gdb watched: local-array's picture has the walk-through's
stack pointer, and 01-memory's page says why the run's addresses differ from
the walk-through's. The copy is a git clone of the programs as shipped: the
pages of the four changed programs say so at their top, the others do not. Last,
a compile error marks the copy's book as stale.

    pictures.py BUILD SOURCE CMAKE CXX TOOLCHAIN GENERATOR BUILD_TYPE
"""
import html
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder

import harness
from harness import check

build, source, cmake, cxx, toolchain, generator, build_type = sys.argv[1:]
follows_source = build_type in ('', 'Debug')


class Texts(html.parser.HTMLParser):
    """The picture's <text> elements, (class, text) in order, and the page's output."""

    def __init__(self):
        super().__init__()
        self.texts, self.outputs, self.inside = [], [], None

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == 'text':
            self.inside = [attributes.get('class'), '']
        elif tag == 'pre' and 'output' in (attributes.get('class') or ''):
            self.inside = ['output', '']

    def handle_data(self, data):
        if self.inside is not None:
            self.inside[1] += data

    def handle_endtag(self, tag):
        if tag == 'text' and self.inside:
            self.texts.append(tuple(self.inside))
        elif tag == 'pre' and self.inside:
            self.outputs.append(self.inside[1])
        if tag in ('text', 'pre'):
            self.inside = None


def page(folder, program):
    parser = Texts()
    with open(os.path.join(folder, 'book', program + '.html'), encoding='utf-8') as text:
        parser.feed(text.read())
    return parser


def check_memory(folder, words):
    """01-memory: each printed element address, and each word's bytes least significant first."""
    parsed = page(folder, '01-memory')
    labels = [text for kind, text in parsed.texts if kind == 'label']
    values = [text for kind, text in parsed.texts if kind == 'value']
    # "%p" is the platform's: 0x and lower-case hex, or (Windows) 16 upper-case
    # digits; Windows ends each line with CR LF.
    printed = re.findall(r'^(&array\[\d\] = (?:0x[0-9a-f]+|[0-9A-F]{16}))\r?$', parsed.outputs[0], re.M)
    check(printed and all(line in labels for line in printed),
          '%s: 01-memory\'s picture lacks the printed addresses %s' % (folder, printed))
    expected = ['%02x' % ((word >> (8 * i)) & 0xff) for word in words for i in range(8)]
    check(values == expected, '%s: 01-memory\'s bytes are %s, not %s' % (folder, values, expected))
    for index, word in enumerate(words):
        check('array[%d] = 0x%016x' % (index, word) in labels,
              '%s: 01-memory\'s picture lacks array[%d] = 0x%016x' % (folder, index, word))


def check_array(folder, stored):
    """07-array: the initial values, -1 at the element stored into, and the printed values."""
    parsed = page(folder, '07-array')
    values = [int(text) for kind, text in parsed.texts if kind == 'value']
    initial = list(range(1, 11))
    middle = [-1 if i == stored else value for i, value in enumerate(initial)]
    printed = [int(v) for v in re.findall(r'^array\[\d\] = (-?\d+)\r?$', parsed.outputs[0], re.M)]
    check(values == initial + middle + [v + 5 for v in middle],
          '%s: 07-array\'s rows are %s' % (folder, values))
    check(printed == values[20:], '%s: 07-array prints %s, its picture shows %s'
          % (folder, printed, values[20:]))
    # The recording of the run, where the page has one, ends with the same values.
    recording = harness.recording(os.path.join(folder, 'book', '07-array.html'))
    if recording:
        data = recording['steps'][-1]['globals']['array']['bytes']
        ends = [int.from_bytes(bytes.fromhex(data[k:k + 16]), 'little', signed=True) for k in range(0, len(data), 16)]
        check(ends == [v + 5 for v in middle], '%s: 07-array\'s recording ends with array %s' % (folder, ends))


def text_of(folder, program):
    with open(os.path.join(folder, 'book', program + '.html'), encoding='utf-8') as text:
        return html.unescape(text.read())


def check_watched(folder):
    """Where gdb watched: no walk-through failed; local-array's picture and
    walk-through agree on the stack pointer; 01-memory's page says why its run's
    addresses are not the walk-through's."""
    # The walk-throughs read a build whose machine code follows the source (the
    # default build, or Debug); elsewhere they may fail, and the page says so.
    for program in ('01-memory', 'local-array', '04-fib', '05-try') if follows_source else ():
        check('The walk-through failed' not in text_of(folder, program),
              '%s: %s\'s walk-through failed' % (folder, program))
    local = text_of(folder, 'local-array')
    if '$1 = (void *)' in local or (follows_source and 'class="transcript"' in local):
        transcript = re.search(r'\$1 = \(void \*\) (0x[0-9a-f]+)', local)
        caption = re.search(r'sp = (0x[0-9a-f]+)', local)
        check(transcript and caption and transcript.group(1) == caption.group(1),
              '%s: local-array\'s picture has sp = %s, its walk-through %s' % (
                  folder, caption and caption.group(1), transcript and transcript.group(1)))
    memory = text_of(folder, '01-memory')
    if 'class="transcript"' in memory:
        check('address space layout randomization' in memory,
              '%s: 01-memory does not say why its addresses differ from the walk-through\'s' % folder)


def check_exercises(folder):
    """04-fib calling fib(14), local-array's value volatile."""
    fib = text_of(folder, '04-fib')
    svg = re.search(r'<svg class="picture"[^>]* viewBox="0 0 (\d+) (\d+)"', fib)
    check('exit status <strong>121</strong>' in fib, '%s: 04-fib does not exit with 121' % folder)
    if 'class="transcript"' in fib and follows_source:
        check('Value returned is $1 = 377' in fib and 'already hit 753 times' in fib,
              '%s: 04-fib\'s walk-through does not follow fib(14)' % folder)
        check(svg and int(svg.group(1)) <= 1200 and '753 calls' in fib,
              '%s: 04-fib\'s picture of fib(14) is %s px wide, or lacks its 753 calls'
              % (folder, svg and svg.group(1)))
    local = page(folder, 'local-array')
    if 'class="transcript"' in text_of(folder, 'local-array') and follows_source:
        check(('value', 'value = 5') in local.texts and 'value is at 0x' in text_of(folder, 'local-array'),
              '%s: local-array\'s picture does not draw the volatile value in its slot' % folder)
    tried = text_of(folder, '05-try')
    check(tried.count('exit status <strong>0</strong>') == 2 and 'TRY_EXPECTED was set there and left out' in tried,
          '%s: 05-try\'s runs follow TRY_EXPECTED from the environment, or do not say it was left out'
          % folder)


def check_drawn(folder):
    """No picture fell back to saying the program's values did not fit it (an
    error in its drawing): where the programs are as shipped, that is a fault
    of the picture."""
    for program in harness.read_facts(folder)['programs']:
        if os.path.exists(os.path.join(source, 'book', 'pictures', program + '.py')):
            text = text_of(folder, program)
            check('No picture:' not in text,
                  '%s: %s\'s page has no picture: %s' % (folder, program,
                                                      re.findall(r'No picture:[^<]*', text)[:1]))


original = [0x0123456789abcdef, 0xaabbccdd99887766, 0x1111222233445566]
check_drawn(build)
check_memory(build, original)
check_array(build, 0)
check_watched(build)

# A changed copy: the programs, the build's scripts and the book, in a folder
# named as a learner might name it.
scratch = tempfile.mkdtemp(prefix='book-')
copy = os.path.join(scratch, 'My Lessons', 'Übung 1')
try:
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns('build*', '.git', '__pycache__'))
    git = shutil.which('git')
    if git:
        for step in (['init', '--quiet'], ['add', '--all'],
                     ['-c', 'user.name=Learner', '-c', 'user.email=learner@example.org', '-c', 'commit.gpgsign=false',
                      'commit', '--quiet', '--message', 'The project as shipped']):
            subprocess.run([git] + step, cwd=copy, check=True, stdout=subprocess.DEVNULL)
    changed = [0x0123456789abcdef, 0xfeedfacecafe0042, 0x1111222233445566]
    path = os.path.join(copy, 'programs', '01-memory.cpp')
    with open(path) as text:
        program = text.read()
    with open(path, 'w') as text:
        text.write(program.replace('0xaabbccdd99887766', '0xfeedfacecafe0042'))
    path = os.path.join(copy, 'programs', '07-array.cpp')
    with open(path) as text:
        program = text.read()
    with open(path, 'w') as text:
        text.write(program.replace('array[0] = -1;', 'array[9] = -1;'))
    for name, before, after in (('04-fib', 'return fib(5);', 'return fib(14);'),
                                ('local-array', 'long long value = 5;', 'volatile long long value = 5;')):
        path = os.path.join(copy, 'programs', name + '.cpp')
        with open(path) as text:
            program = text.read()
        check(before in program, '%s.cpp no longer holds %s' % (name, before))
        with open(path, 'w') as text:
            text.write(program.replace(before, after))
    other = harness.book_of_copy(copy, cmake, cxx, toolchain, generator, build_type,
                                 environment=dict(os.environ, TRY_EXPECTED='abc'))
    check_memory(other, changed)
    check_array(other, 9)
    check_watched(other)
    check_exercises(other)
    if git:
        for program in harness.read_facts(other)['programs']:
            noted = 'id="changed"' in text_of(other, program)
            changed_program = program in ('01-memory', '07-array', '04-fib', 'local-array')
            check(noted == changed_program and (not noted or 'git checkout programs/%s.cpp' % program
                                                 in text_of(other, program)),
                  '%s: %s\'s page %s that it differs from the shipped one'
                  % (other, program, 'does not say' if changed_program else 'says'))

    # A program that no longer compiles: the book that was made before says it is stale.
    path = os.path.join(copy, 'programs', 'hello.cpp')
    with open(path) as text:
        program = text.read()
    with open(path, 'w') as text:
        text.write(program.replace('std::puts(', 'std::puts(undeclared, '))
    done = subprocess.run([cmake, '--build', other, '--target', 'book'], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True)
    with open(os.path.join(other, 'book', 'stale-book-note.js'), encoding='utf-8') as text:
        stale = text.read()
    check(done.returncode and 'out of date' in stale and '--target book' in stale,
          'after a compile error the book is not marked stale (status %d): %s' % (done.returncode, stale))
finally:
    shutil.rmtree(scratch, ignore_errors=True)
harness.finish()
