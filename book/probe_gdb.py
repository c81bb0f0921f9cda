"""Runs inside gdb (gdb -q -batch -nx -x probe_gdb.py PROGRAM), in a folder
whose file "input" holds what the program reads: stops the program where its
lesson happens and writes the values the book's picture needs, as JSON, to the
file named by BOOK_RESULT. Places are found by function name or by the text of
a statement in the source (BOOK_SOURCE), never by a fixed line number, so that
a changed program is still probed where it should be. A program's probe is
the function marked @probe(<program>); a program without one gets none."""
import json
import os
import re
import sys

import gdb

sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, os.environ['BOOK_WALKTHROUGHS'])
import line  # noqa: E402 (walkthroughs/line.py, the walk-throughs' own)

source = os.environ['BOOK_SOURCE']
probes = {}


def probe(program):
    """Marks the function that probes program."""
    def register(function):
        probes[program] = function
        return function
    return register


gdb.execute('set breakpoint pending on')
gdb.execute('set confirm off')
gdb.execute('set pagination off')


def line_of(statement, inside=None):
    """The number of the first source line holding statement (in function inside)."""
    return line.line_of(source, statement, inside)


def start():
    """Runs the program, reading its input."""
    gdb.execute('run < input')


def break_at_line(number):
    return gdb.Breakpoint('%s:%d' % (os.path.basename(source), number))


def arm():
    return 'aarch64' in gdb.selected_frame().architecture().name()


def register(name):
    return int(gdb.parse_and_eval('$' + name)) & 0xffffffffffffffff


def value(expression):
    """An integer, or None where the build keeps no such value."""
    try:
        return int(gdb.parse_and_eval(expression))
    except (gdb.error, ValueError):
        return None


def running():
    return gdb.selected_inferior().pid != 0


def sections():
    """Where the program's sections lie in this run: {name: [start, end]}."""
    found = {}
    for match in re.finditer(r'(0x[0-9a-f]+) - (0x[0-9a-f]+) is (\.\w+)$',
                             gdb.execute('info files', to_string=True), re.M):
        found.setdefault(match.group(3), [int(match.group(1), 16), int(match.group(2), 16)])
    return found


@probe('local-array')
def probe_local_array():
    break_at_line(line_of('printf', inside='func'))
    start()
    frame = re.search(r'frame at (0x[0-9a-f]+)', gdb.execute('info frame', to_string=True))
    x = {'address': value('&x'), 'values': []}
    for i in range(value('sizeof(x) / sizeof(x[0])') or 0):
        x['values'].append(value('x[%d]' % i))
    return {'sp': register('sp'), 'frame': int(frame.group(1), 16) if frame else None,
            'x': x, 'value': value('&value'), 'sections': sections(),
            'main': value('(long)&main')}


@probe('addition')
def probe_addition():
    gdb.Breakpoint('*add')
    start()
    if not running():
        return {'called': False}
    names = ('x0', 'x1', 'x0') if arm() else ('rdi', 'rsi', 'rax')
    entry = [register(name) for name in names[:2]]
    gdb.execute('finish')
    return {'called': True, 'entry': entry, 'result': register(names[2])}


calls = []


class Call(gdb.Breakpoint):
    """Notes each call of fib, its argument and how deep it is, and sets a
    breakpoint at its return that notes the result."""

    def stop(self):
        frame, depth = gdb.newest_frame(), 0
        while frame is not None:
            if frame.name() and frame.name().startswith('fib'):
                depth += 1
            frame = frame.older()
        call = {'n': value('n'), 'depth': depth, 'result': None}
        calls.append(call)
        Return(gdb.newest_frame(), call)
        return False


class Return(gdb.FinishBreakpoint):
    def __init__(self, frame, call):
        super().__init__(frame, internal=True)
        self.call = call

    def stop(self):
        if self.return_value is not None:
            self.call['result'] = int(self.return_value)
        return False

    def out_of_scope(self):
        pass


@probe('04-fib')
def probe_fib():
    Call('fib')
    start()
    return {'calls': calls}


@probe('05-try')
def probe_try():
    gdb.Breakpoint('fgets')
    start()
    gdb.execute('finish')
    buf = []
    for i in range(63):
        byte = value('buf[%d]' % i)
        if byte is None:
            break
        buf.append(byte & 0xff)
        if byte == 0:
            break
    gdb.execute('delete')
    passes = break_at_line(line_of('sum += addend'))
    compare = break_at_line(line_of('sum == expected'))
    sums = []
    gdb.execute('continue')
    while running() and passes.hit_count <= 4 and compare.hit_count == 0:
        sums.append(value('sum'))
        gdb.execute('continue')
    passes.delete()
    if compare.hit_count == 0 and running():
        gdb.execute('continue')
    final = {'sum': value('sum'), 'i': value('i'), 'input': value('input'),
             'expected': value('expected')} if running() else None
    return {'buf': buf, 'sums': sums, 'final': final}


@probe('hello')
def probe_hello():
    gdb.execute('catch syscall write')
    start()
    # write(descriptor, address, length): the first three argument registers
    names = ('x0', 'x1', 'x2') if arm() else ('rdi', 'rsi', 'rdx')
    descriptor, address, length = (register(name) for name in names)
    data = gdb.selected_inferior().read_memory(address, length).tobytes()
    return {'descriptor': descriptor, 'address': address, 'bytes': list(data)}


result = {'error': None}
try:
    if os.environ['BOOK_PROGRAM'] in probes:
        result.update(probes[os.environ['BOOK_PROGRAM']]())
except (gdb.error, LookupError, StopIteration) as error:
    result['error'] = str(error)
with open(os.environ['BOOK_RESULT'], 'w') as out:
    json.dump(result, out)
if running():
    gdb.execute('kill')
