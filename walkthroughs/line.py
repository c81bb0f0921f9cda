# Finds a line of a program by what it says, not by its number, so that the
# walk-throughs and the book's gdb scripts stay true when lines are added to
# the program. Loaded in gdb (source walkthroughs/line.py) it adds
# $line(file, text): the number of the first line of programs/<file> whose code
# holds text. (lldb does this on its own: breakpoint set --source-pattern-regexp.)
# The book's gdb scripts import line_of from it.
import os
import re


def line_of(path, text, inside=None):
    """The number of the first line of the file at path whose code (what comes
    before any //) holds text; with inside, the first such line from the start
    of the function of that name on."""
    with open(path, encoding='utf-8') as source:
        lines = source.read().splitlines()
    start = 0
    if inside:
        start = next((number for number, line in enumerate(lines)
                      if re.match(r'\w[\w:<>*& ]*\b%s\s*\(' % re.escape(inside), line)
                      and ';' not in line), None)
        if start is None:
            raise LookupError('no function %s in %s' % (inside, path))
    for number in range(start, len(lines)):
        if text in lines[number].split('//')[0]:
            return number + 1
    raise LookupError('no line of %s holds %s' % (path, text))


try:
    import gdb
except ImportError:
    gdb = None

if gdb:
    class Line(gdb.Function):
        def __init__(self):
            super().__init__('line')

        def invoke(self, file, text):
            path = os.path.join('programs', file.string())
            if not os.path.exists(path):
                raise gdb.GdbError('%s is not here: run the walk-through from the project '
                                   'folder, the one that holds programs/ and walkthroughs/' % path)
            try:
                return line_of(path, text.string())
            except LookupError as error:
                raise gdb.GdbError(str(error))

    Line()
