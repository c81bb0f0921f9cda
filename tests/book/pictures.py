"""Checks that the pictures hold this build's values: in the build given, and in
a changed copy of the programs (another probe word in 01-memory's array, -1
stored into element 9 in 07-array) built in a folder whose name has a blank and
a non-ASCII letter, configured like the build.

    pictures.py BUILD SOURCE CMAKE CXX TOOLCHAIN GENERATOR BUILD_TYPE
"""
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

build, source, cmake, cxx, toolchain, generator, build_type = sys.argv[1:]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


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
    with open(os.path.join(folder, 'book', '07-array.html'), encoding='utf-8') as text:
        recording = re.search(r'<script type="application/json" id="recording">(.*?)</script>', text.read(), re.S)
    if recording:
        data = json.loads(recording.group(1))['steps'][-1]['globals']['array']['bytes']
        ends = [int.from_bytes(bytes.fromhex(data[k:k + 16]), 'little', signed=True) for k in range(0, len(data), 16)]
        check(ends == [v + 5 for v in middle], '%s: 07-array\'s recording ends with array %s' % (folder, ends))


original = [0x0123456789abcdef, 0xaabbccdd99887766, 0x1111222233445566]
check_memory(build, original)
check_array(build, 0)

# A changed copy: the programs, the build's scripts and the book, in a folder
# named as a learner might name it.
scratch = tempfile.mkdtemp(prefix='book-')
copy = os.path.join(scratch, 'My Lessons', 'Übung 1')
try:
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns('build*', '.git', '__pycache__'))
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
    other = os.path.join(copy, 'build here')
    command = [cmake, '-S', copy, '-B', other, '-D', 'CMAKE_BUILD_TYPE=' + build_type]
    command += ['-G', generator] if generator else []
    command += ['-D', 'CMAKE_CXX_COMPILER=' + cxx] if cxx else []
    command += ['-D', 'CMAKE_TOOLCHAIN_FILE=' + toolchain] if toolchain else []
    for step in (command, [cmake, '--build', other, '--target', 'book']):
        done = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        if done.returncode:
            sys.exit('%s failed:\n%s' % (' '.join(step), done.stdout))
    check_memory(other, changed)
    check_array(other, 9)
finally:
    shutil.rmtree(scratch, ignore_errors=True)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
