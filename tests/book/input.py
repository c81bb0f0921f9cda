"""Checks 05-try's page given another input than the shipped list's.

First without a build, for a table of inputs: the lesson's passage on the
walk-through that the book writes (book/pictures/05-try.py) names the input,
feeds it to gdb and lldb, and has the passes, the sums, the last sum and the
verdict that this test works out itself from the number; for the shipped input
it is the lesson's own passage, word for word.

Then in a copy of the project (a git clone of it as shipped, in a folder named
with a blank and a non-ASCII letter, configured like the build) whose list
gives 05-try 12 and an empty line, and then an empty line alone: 05-try's page
says that its input differs from the shipped list and how to restore it (no
other page does, and none says its program changed); its passage's numbers are
those this test works out, and the walk-through's sums, where the page has one,
are the same; each run, the run context and the index name an empty line as
such; the picture's caption names the input.

    input.py SOURCE CMAKE CXX TOOLCHAIN GENERATOR BUILD_TYPE
"""
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder
source, cmake, cxx, toolchain, generator, build_type = sys.argv[1:]
sys.path.insert(0, source)

from book import make, pictures  # noqa: E402

import harness  # noqa: E402
from harness import check  # noqa: E402

tried = pictures.module('05-try')
MASK = 0xffffffff


class Executable:
    """An executable whose expected holds the value given."""

    def __init__(self, expected):
        self.expected = expected

    def read(self, name, size=None):
        return self.expected.to_bytes(4, 'little') if name == 'expected' else None


def number_of(text):
    """The number 05-try takes from its input, as this test reads it: the first
    line's decimal number (blanks, a sign, digits), clamped to a 32-bit int."""
    found = re.match(r'\s*([+-]?\d+)', text.split('\n')[0][:62])
    if not found:
        return 0
    return max(-2 ** 31, min(2 ** 31 - 1, int(found.group(1))))


def worked_out(text, expected):
    """What the passage must say for this input: the sums at the first passes
    (at most three), the passes in all, the last sum and the verdict."""
    number = number_of(text)
    passes = max(number, 0)
    total = passes * number & MASK
    return {'number': number, 'sums': [k * number & MASK for k in range(min(passes, 3))], 'passes': passes,
            'total': total, 'verdict': 'Good password!' if total == expected else 'Nope'}


def said(passage):
    """The numbers the passage says, read from its words (Markdown or the page's text)."""
    words = ' '.join(passage.replace('`', '').split())
    sums = re.search(r'and sum ([\d, ]+?)\.', words)
    passes = re.search(r'At the compare\*{0,2}, after (\d+) pass', words)
    total = re.search(r'sum (?:and expected are both|is) (\d+)', words)
    verdict = re.search(r'decides "([^"]+)"|to its end \("([^"]+)"\)', words)
    return {'sums': [int(value) for value in sums.group(1).split(', ')] if sums else [],
            'passes': int(passes.group(1)) if passes else 0,
            'total': int(total.group(1)) if total else None,
            'verdict': verdict and (verdict.group(1) or verdict.group(2))}


def check_passage(passage, text, expected, where):
    want = worked_out(text, expected)
    got = said(passage)
    for key in ('sums', 'passes', 'total', 'verdict'):
        check(got[key] == want[key], '%s: the passage says %s %s, not %s' % (where, key, got[key], want[key]))
    line = text[:-1]
    named = 'an empty line' if not line else '"%s"' % line if line != line.strip() else line
    check(' '.join(('with %s as its input' % named).split()) in ' '.join(passage.split()),
          '%s: the passage does not say it is given %s' % (where, named))
    check(('three passes or more' in passage) == (want['passes'] < 3),
          '%s: the passage %s that the walk-through is written for three passes or more'
          % (where, 'does not say' if want['passes'] < 3 else 'says'))


# Without a build: the passage for inputs a learner might give, each run's
# output as 05-try prints it for the number this test works out.
lesson = open(os.path.join(source, 'lessons', '05-try.md'), encoding='utf-8').read()
own = make.RUN_PASSAGE.search(lesson)
for text, expected in (('1337\n', 1787569), ('12\n', 1787569), ('\n', 1787569), ('2\n', 1787569),
                       ('2147483647\n', 1787569), ('65536\n', 0), ('-5\n', 0), ('  7 apples\n', 49)):
    want = worked_out(text, expected)
    run = {'input': text, 'stderr': '', 'status': 0,
           'stdout': 'Input password: So, your input is 0x%x...\n%s\n' % (want['number'] & MASK, want['verdict'])}
    passage = tried.passage({}, Executable(expected), [run])
    check_passage(passage, text, expected, 'given %r' % text)
    feed = 'echo' if text == '\n' else 'echo ' + text[:-1] if re.match(r'\d+\n$', text) else None
    check(feed is None or passage.count('%s | gdb' % feed) == 1 and passage.count('%s > input.txt' % feed) == 1,
          'given %r: the passage does not feed it to gdb and lldb with %s' % (text, feed))
    if text == '1337\n':
        check(own and ' '.join(passage.split()) == ' '.join(own.group(1).split()),
              'the passage for 1337 is not the lesson\'s own:\n%s' % passage)

# A copy whose list gives 05-try other input.
scratch = tempfile.mkdtemp(prefix='book-')
copy = os.path.join(scratch, 'My Lessons', 'Übung 3')
git = shutil.which('git')


def write_inputs(texts):
    path = os.path.join(copy, 'programs', 'programs.json')
    with open(path, encoding='utf-8') as text:
        listed = text.read()
    check('"stdin": [' in listed, 'programs.json gives 05-try no stdin list')
    with open(path, 'w', encoding='utf-8') as text:
        text.write(re.sub(r'"stdin": \[[^]]*\]', lambda found: '"stdin": ' + json.dumps(texts), listed, 1))


def page_text(folder, name):
    with open(os.path.join(folder, 'book', name), encoding='utf-8') as text:
        return text.read()


def plain(markup):
    return ' '.join(html.unescape(re.sub(r'<[^>]+>', '', markup)).split())


def check_book(folder, texts):
    facts = harness.read_facts(folder)
    setting = facts['try_expected']
    expected = (int(setting, 16) if setting.startswith('0x') else int(setting)) & MASK
    page = page_text(folder, '05-try.html')
    where = '%s given %r' % (folder, texts)
    lesson_html = re.search(r'<section id="lesson".*?</section>', page, re.S).group(0)
    passage = re.search(r'Run the walk-through.*?</ul>', lesson_html, re.S)
    if check(passage, '%s: 05-try\'s lesson has no passage on the walk-through' % where):
        check_passage(plain(passage.group(0)), texts[0], expected, where)
    check('1337 as its input' not in lesson_html and '2674' not in lesson_html,
          '%s: 05-try\'s lesson still speaks of 1337' % where)
    transcript = re.search(r'<pre class="transcript">(.*?)</pre>', page, re.S)
    if transcript:
        # gdb's "info locals" at each stop; at the compare Clang's build has
        # sum only in a register, which gdb shows as <optimized out>.
        shown = html.unescape(transcript.group(1))
        sums = [int(value) for value in re.findall(r'^sum = (\d+)$', shown, re.M)]
        want = worked_out(texts[0], expected)
        check(not sums or sums == want['sums'] + [want['total']]
              or sums == want['sums'] and 'sum = <optimized out>' in shown,
              '%s: the walk-through shows the sums %s, the passage %s and %s'
              % (where, sums, want['sums'], want['total']))
    for text in texts:
        typed = 'an empty line (Enter alone)' if text == '\n' else '<kbd>%s</kbd> and Enter' % text[:-1]
        check('<p class="command">Typing %s:</p>' % typed in page,
              '%s: 05-try\'s run of %r is not "Typing %s"' % (where, text, typed))
        check('<p class="command">Typing %s:</p>' % typed in page_text(folder, 'index.html'),
              '%s: the index\'s run of %r is not "Typing %s"' % (where, text, typed))
    first = 'an empty line (Enter alone)' if texts[0] == '\n' else '<kbd>%s</kbd> and Enter' % texts[0][:-1]
    check('<dd>%s, from <code>' % first in page, '%s: the run context does not say %s' % (where, first))
    check('<kbd></kbd>' not in page, '%s: 05-try\'s page has an empty <kbd>' % where)
    caption = re.search(r'<figcaption>(.*?)</figcaption>', page, re.S)
    named = 'an empty line' if texts[0] == '\n' else texts[0][:-1]
    check(caption and caption.group(1).startswith('05-try given %s: ' % named),
          '%s: the picture\'s caption does not name %s: %s' % (where, named, caption and caption.group(1)))
    if git:
        for program in facts['programs']:
            text = page_text(folder, program + '.html')
            noted = 'id="input-changed"' in text
            check(noted == (program == '05-try'),
                  '%s: %s\'s page %s that its input differs from the shipped list'
                  % (where, program, 'does not say' if program == '05-try' else 'says'))
            check(not noted or 'git checkout programs/programs.json</code> restores it' in text,
                  '%s: %s\'s page does not say how to restore its input' % (where, program))
            check('id="changed"' not in text, '%s: %s\'s page says its program changed' % (where, program))


try:
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns('build*', '.git', '__pycache__'))
    if git:
        for step in (['init', '--quiet'], ['add', '--all'],
                     ['-c', 'user.name=Learner', '-c', 'user.email=learner@example.org', '-c', 'commit.gpgsign=false',
                      'commit', '--quiet', '--message', 'The project as shipped']):
            subprocess.run([git] + step, cwd=copy, check=True, stdout=subprocess.DEVNULL)
    write_inputs(['12\n', '\n'])
    other = harness.book_of_copy(copy, cmake, cxx, toolchain, generator, build_type)
    check_book(other, ['12\n', '\n'])
    # The list changed again: making the book configures anew, writing the inputs.
    write_inputs(['\n'])
    done = subprocess.run([cmake, '--build', other, '--target', 'book'], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True)
    if check(done.returncode == 0, 'the book given an empty line was not made:\n%s' % done.stdout):
        check_book(other, ['\n'])
finally:
    shutil.rmtree(scratch, ignore_errors=True)
harness.finish()
