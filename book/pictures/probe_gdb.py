"""The gdb side of the pictures: runs the probe of one program's picture
inside gdb and writes what it saw. The book starts it (observe.probe) as
book/gdbside.py says, from the folder and with the environment the
walk-through has, so that the program's stack lies where the walk-through's
does. Its settings: program (the program's name), source (its source), input
(the file it reads on standard input), result (the file to write) and, for a picture that asks for it, calls: the
calls of each function the book counted in a run of the program
(observe.count_with_valgrind); and watchpoints, true where the book found that gdb's
read watchpoints stop the program here (observe.read_watchpoints; elsewhere
gdb is told it has none). It writes, as JSON, {"values": <what the probe
returned>} or, where gdb could not tell, {"error": <why>}.

A probe is the function probe(debugged) of book/pictures/<program>.py; it is
given a Debugged, this module's helpers, and finds places by function name
or by the text of a statement in the source, never by a fixed line number, so
that a changed program is still probed where it should be."""
import importlib
import json
import os
import re
import sys

import gdb


class Debugged:
    """The program under gdb, as a probe sees it: started on its input, stopped
    at a function or at a statement's line, and its values, registers and
    sections read where it stopped."""

    def __init__(self, source, stdin, find_line, calls_counted=None, watchpoints=False):
        self.source, self.stdin, self.find_line = source, stdin, find_line
        # {'made': {function: calls}, 'how': ...} or {'unavailable': why}, or None
        self.calls_counted = calls_counted
        self.watchpoints = watchpoints  # whether a read watchpoint stops the program here

    def line_of(self, statement, inside=None):
        """The number of the first source line holding statement (in function inside)."""
        return self.find_line(self.source, statement, inside)

    def start(self):
        """Runs the program, reading its input."""
        gdb.execute('run < "%s"' % self.stdin)

    def break_at_line(self, number):
        return gdb.Breakpoint('%s:%d' % (os.path.basename(self.source), number))

    def architecture(self):
        """The facts of the program's architecture (instructions/meanings.py)."""
        from book import gdbside
        return gdbside.architecture()

    def register(self, name):
        return int(gdb.parse_and_eval('$' + name)) & 0xffffffffffffffff

    def value(self, expression):
        """An integer, or None where the build keeps no such value."""
        try:
            return int(gdb.parse_and_eval(expression))
        except (gdb.error, ValueError):
            return None

    def running(self):
        return gdb.selected_inferior().pid != 0

    def sections(self):
        """Where the program's sections lie in this run: {name: [start, end]}."""
        found = {}
        for match in re.finditer(r'(0x[0-9a-f]+) - (0x[0-9a-f]+) is (\.\w+)$',
                                 gdb.execute('info files', to_string=True), re.M):
            found.setdefault(match.group(3), [int(match.group(1), 16), int(match.group(2), 16)])
        return found


def main():
    sys.dont_write_bytecode = True  # nothing written into the source folder
    # The project's folder, which gdb's Python does not search.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    from book import gdbside
    from walkthroughs import line  # the walk-throughs' own
    settings = gdbside.settings()
    picture = importlib.import_module('book.pictures.' + settings['program'])
    # may-call-functions off: nothing a probe evaluates runs code in the program.
    for command in ('set breakpoint pending on', 'set confirm off', 'set pagination off',
                    'set may-call-functions off'):
        gdb.execute(command)
    if not settings.get('watchpoints'):
        gdb.execute('set can-use-hw-watchpoints 0')
    debugged = Debugged(settings['source'], settings['input'], line.line_of, settings.get('calls'),
                        bool(settings.get('watchpoints')))
    try:
        result = {'values': picture.probe(debugged)}
    except (gdb.error, gdb.GdbError, LookupError, StopIteration) as error:
        result = {'error': str(error) or type(error).__name__}
    with open(settings['result'], 'w') as out:
        json.dump(result, out)
    if debugged.running():
        gdb.execute('kill')


if __name__ == '__main__':
    main()
