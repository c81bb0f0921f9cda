"""Checks the calls the recorder follows itself (book/callstack.py), without gdb:
a made-up run of main calling fib calling fib, and at each point a table of
what gdb's unwinding says there, and what the step must show: gdb's frames
where its chain is the calls followed, else the calls followed with each
frame as gdb last showed that call, its values kept only where they are still
true, and a note on the innermost frame.

    callstack.py SOURCE
"""
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder
from shared import check, failures  # noqa: E402
from book import callstack  # noqa: E402


def frame(function, pc, **values):
    """gdb's entry for a frame: values name=(text, address or None)."""
    return {'function': function, 'pc': '0x%x' % pc, 'args': {},
            'locals': {name: text for name, (text, _) in values.items()},
            'addresses': {name: '0x%x' % address for name, (_, address) in values.items() if address is not None}}


MAIN, FIB = 0x1000, 0x2000  # where each function's code lies
memory = {0x7f00: b'\x05\x00\x00\x00', 0x7e00: b'\x04\x00\x00\x00'}  # fib(5)'s n, fib(4)'s n


def read(address, size):
    return memory.get(address, b'\x00' * size)[:size]


stack = callstack.CallStack(0xdead, 0x8000)  # main, called from the C library
stack.push(1, MAIN + 0x10, 0x7f80)  # main calls fib(5)
stack.push(2, FIB + 0x20, 0x7f40)  # fib(5) calls fib(4)
# fib(4)'s labels and bytes as they were while gdb agreed
stack.calls[-1].labels = [[0x7e00, 4, 'n', 'argument']]
stack.calls[-1].memory_start, stack.calls[-1].memory = 0x7e00, memory[0x7e00]
stack.calls[-2].labels = [[0x7f00, 4, 'n', 'argument']]
stack.calls[-2].memory_start, stack.calls[-2].memory = 0x7f00, memory[0x7f00]

agreeing = [frame('fib', FIB + 0x30, n=('4', 0x7e00), t=('9', None)),
            frame('fib', FIB + 0x20, n=('5', 0x7f00), k=('7', None)), frame('main', MAIN + 0x10)]
inlined = [frame('add', FIB + 0x30), frame('fib', FIB + 0x30, n=('4', 0x7e00)),
           frame('fib', FIB + 0x20, n=('5', 0x7f00)), frame('main', MAIN + 0x10)]
one_up = [frame('fib', FIB + 0x34, n=('5', 0x7f00)), frame('main', MAIN + 0x10)]  # an epilogue, unwound wrong

# The stack pointers gdb unwinds for each frame's caller (None: code inlined),
# as the calls had them; -1 where gdb does not say (past main).
TRUE = [0x7f40, 0x7f80, 0x8000]
# (what it is, pc, gdb's frames, the stack pointers it unwinds, whether gdb's
#  are shown, the chain shown as function@pc, the innermost frame's values
#  shown, its caller's)
CASES = [
    ('gdb agrees', FIB + 0x30, agreeing, TRUE, True,
     ['fib@0x2030', 'fib@0x2020', 'main@0x1010'], {'n': '4', 't': '9'}, {'n': '5', 'k': '7'}),
    ('gdb does not say where main\'s caller\'s stack was', FIB + 0x30, agreeing, [0x7f40, 0x7f80, -1], True,
     ['fib@0x2030', 'fib@0x2020', 'main@0x1010'], {'n': '4', 't': '9'}, {'n': '5', 'k': '7'}),
    ('code inlined into the innermost call', FIB + 0x30, inlined, [None] + TRUE, True,
     ['add@0x2030', 'fib@0x2030', 'fib@0x2020', 'main@0x1010'], {}, {'n': '4'}),
    ('gdb names a caller one too far up', FIB + 0x34, one_up, [0x7f80, 0x8000], False,
     ['fib@0x2034', 'fib@0x2020', 'main@0x1010'],
     {'n': '4', 't': '<not known at this instruction>'}, {'n': '5', 'k': '7'}),
    ('a call gdb does not reach main from', FIB + 0x34, one_up[:1], [0x7f80], False,
     ['fib@0x2034', 'fib@0x2020', 'main@0x1010'],
     {'n': '4', 't': '<not known at this instruction>'}, {'n': '5', 'k': '7'}),
    ('the right pcs, a caller\'s stack pointer not', FIB + 0x30, agreeing, [0x7f50, 0x7f80, 0x8000], False,
     ['fib@0x2030', 'fib@0x2020', 'main@0x1010'],
     {'n': '4', 't': '<not known at this instruction>'}, {'n': '5', 'k': '7'}),
]

for what, pc, frames, unwound, gdbs, chain, innermost, caller in CASES:
    stack.chain(FIB + 0x30, agreeing, TRUE, read)  # gdb agreeing, at the instruction before
    shown, agreed = stack.chain(pc, frames, unwound, read)
    found = ['%s@%s' % (entry['function'], entry['pc']) for entry in shown]
    check(agreed == gdbs and (shown is frames) == gdbs, '%s: gdb\'s frames shown: %s' % (what, agreed))
    check(found == chain, '%s: the chain %s, not %s' % (what, found, chain))
    check(shown[0]['locals'] == innermost and shown[1]['locals'] == caller,
          '%s: the values %s and %s' % (what, shown[0]['locals'], shown[1]['locals']))
    check(('note' in shown[0]) == (not gdbs) and all('note' not in entry for entry in shown[1:]),
          '%s: the note %r' % (what, shown[0].get('note')))

# A local that the debug information places in a register at this pc: gdb's
# value, read from the register, is true however it unwinds (in a prologue, an
# argument still in the register it came in); one placed in memory is not.
in_register = [dict(frame('fib', FIB + 0x34, n=('5', 0x7f00), t=('3', None)), where={'t': 'w1', 'n': 'memory'}),
               frame('main', MAIN + 0x10)]
shown, agreed = stack.chain(FIB + 0x34, in_register, [0x7f80, 0x8000], read)
check(not agreed and shown[0]['locals'] == {'n': '4', 't': '3'} and shown[0]['where'] == {'t': 'w1', 'n': 'memory'},
      'a local in a register, gdb unwinding wrong: %s' % shown[0])
# Memory rewritten since gdb last agreed: its value is no longer known.
memory[0x7e00] = b'\x63\x00\x00\x00'
shown, _ = stack.chain(FIB + 0x34, one_up, [0x7f80, 0x8000], read)
check(shown[0]['locals']['n'] == '<not known at this instruction>', 'n rewritten: %s' % shown[0]['locals'])
# A return: the chain is the caller's again, and gdb agrees with it.
stack.pop()
back = [frame('fib', FIB + 0x20, n=('5', 0x7f00)), frame('main', MAIN + 0x10)]
shown, agreed = stack.chain(FIB + 0x20, back, [0x7f80, 0x8000], read)
check(agreed and [entry['function'] for entry in shown] == ['fib', 'main'], 'after the return: %s' % shown)
check(stack.pcs(FIB + 0x20) == [FIB + 0x20, MAIN + 0x10], 'the pcs after the return: %s' % stack.pcs(FIB + 0x20))
stack.pop()
stack.pop()
check(len(stack.calls) == 1, 'main\'s call is never popped: %d calls' % len(stack.calls))

print('%d cases of frames shown, and 5 checks of the calls followed, %d failure(s)' % (len(CASES), len(failures)))
for failure in failures:
    print('  ' + failure)
sys.exit(1 if failures else 0)
