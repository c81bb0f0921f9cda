"""Checks how the book counts what it does not stop for, without gdb or
valgrind: a loop's passes in all worked out from a word that grew by the same
step in every pass counted (book/steps.py: Steady, worked_out), the calls of
each function read from callgrind's output (book/observe.py: read_callgrind),
and a call run to its return uncounted, taken as the earlier call with its
arguments, checked against the run's count (book/recording.py). What the
page says of these runs, tests/book/fold-sentences.py checks, on the runs
folded_runs() and deep_call() make.

    counts.py SOURCE
"""
import io
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder
from shared import check, failures  # noqa: E402
from book import observe, recording, steps  # noqa: E402

MASK32 = 0xffffffff


def passes(first, counted, word_at, exit_value, after_exit_branch, last_pass_at_key, other=None):
    """Feeds Steady the passes first..first+counted-1, each word as word_at(name,
    pass) gives it (None: a register that is not there), and works the total
    out from exit_value (the words where the loop was left)."""
    steady = steps.Steady()
    for number in range(first, first + counted):
        words = {}
        for name, bits in (('rax', 64), ('rbx', 64), ('[0x7ff0]', 32)):
            value = word_at(name, number)
            if value is not None:
                words[name] = (value % (1 << bits), bits)
        steady.add(number, words)
    return steps.worked_out(steady, exit_value, after_exit_branch, last_pass_at_key)


# A loop `for (i = 0; i < n; i++) sum += n;` given n = 2147483647, counted from
# its fourth time at the key's step for 5,001 more: i counts up by 1 (rax);
# the sum, n at each pass, wraps round in its 32 bits (rbx): no steady step.
N = 2147483647
UP = {'rax': lambda k: k - 1, 'rbx': lambda k: ((k - 1) * N) & MASK32, '[0x7ff0]': lambda k: N}
CASES = [
    # (what, word_at, exit words, change from the key's step to past the exit branch,
    #  last pass begins at the key, expected: (word, step, visits, passes) or None)
    ('a counter up by 1, the exit branch after its increment',
     lambda name, k: UP[name](k), {'rax': (N, 64), 'rbx': (0, 64), '[0x7ff0]': (N, 32)},
     {'rax': 1, 'rbx': N, '[0x7ff0]': 0}, True, ('rax', 1, N, N)),
    ('the loop checked at the key\'s step: one time more at the key than passes',
     lambda name, k: UP[name](k), {'rax': (N, 64), 'rbx': (0, 64), '[0x7ff0]': (N, 32)},
     {'rax': 0, 'rbx': 0, '[0x7ff0]': 0}, False, ('rax', 1, N + 1, N)),
    ('a counter down by 1 to 0 (a compiler that counts the passes left)',
     lambda name, k: N - k + 1 if name == 'rax' else 7, {'rax': (0, 64), 'rbx': (7, 64), '[0x7ff0]': (7, 32)},
     {'rax': -1}, True, ('rax', -1, N, N)),
    ('a counter in the frame\'s memory, up by 2, its 32 bits unwrapped',
     lambda name, k: 2 * k if name == '[0x7ff0]' else None, {'[0x7ff0]': (2 * 1000000 + 2, 32)},
     {'[0x7ff0]': 2}, True, ('[0x7ff0]', 2, 1000000, 1000000)),
    ('no word with one step in every pass',
     lambda name, k: k * k, {'rax': (5, 64)}, {'rax': 1}, True, None),
    ('a word that left the loop with fewer passes than were counted',
     lambda name, k: k if name == 'rax' else None, {'rax': (10, 64)}, {'rax': 0}, True, None),
]


def check_worked_out():
    for what, word_at, at_exit, changed, at_key, expected in CASES:
        found = passes(4, 5001, word_at, at_exit, changed, at_key)
        got = found and (found['word'], found['step'], found['visits'], found['passes'])
        check(got == expected, '%s: worked out %s, not %s' % (what, found, expected))
    # The words of a state: registers but the pc, stack pointer and flags, and
    # each aligned 4 bytes of memory, by address.
    words = steps.words({'rax': '0x5', 'rip': '0x401000', 'rsp': '0x7ff0', 'eflags': '0x246'}, 0x7ff2,
                        bytes(range(10)))
    check(words == {'rax': (5, 64), '[0x7ff4]': (0x05040302, 32), '[0x7ff8]': (0x09080706, 32)},
          'the words of a state: %s' % words)
    print('%d cases of a loop\'s passes worked out' % (len(CASES) + 1))


# callgrind's output, much shortened: calls from the C library's start-up into
# main, main's call of fib, fib's of itself at two depths (fib'2), and calls into
# another object.
CALLGRIND = '''events: Ir
ob=/usr/lib/libc.so.6
fn=(below main)
cob=/home/me/My Lessons/Übung 1/build/bin/04-fib
cfn=main
calls=1 0
0 5
ob=/home/me/My Lessons/Übung 1/build/bin/04-fib
fn=main
cfn=fib(int)
calls=1 3
0 7
fn=fib(int)
cfn=fib(int)'2
calls=2 4
0 9
cob=/usr/lib/libc.so.6
cfn=puts
calls=3 0
0 1
fn=fib(int)'2
cfn=fib(int)'2
calls=150046 4
0 9
cfn=0x0000000000001070
calls=1 0
0 1
'''


def check_read_callgrind():
    made = observe.read_callgrind(io.StringIO(CALLGRIND), '/home/me/My Lessons/Übung 1/build/bin/04-fib')
    check(made == {'main': 1, 'fib': 150049}, 'the calls read from callgrind\'s output: %s' % made)
    print('1 case of callgrind\'s output read')


class Context:
    """A run context whose count of the calls is given, as is why gdb's read
    watchpoints do not work (None: they do)."""

    def __init__(self, count, no_watchpoints=None):
        self.count, self.no_watchpoints = count, no_watchpoints

    def counted_calls(self, program):
        return self.count

    def watchpoints(self, program):
        return self.no_watchpoints is None, self.no_watchpoints


def folded_runs():
    """Made-up runs of 04-fib whose repeated calls were folded, each with its
    calls counted as the book counts them (recording.check_calls): [(calls,
    checked, fib's calls made, what the page's sentences of the calls and of
    the first fold say)]. Also checks how each fold was counted."""
    book = steps.Steps()
    book.entered = {'fib': 10}
    shape = steps.Shape('fib', (('n', '4'),))
    book.fold_call(steps.Repeat(5, shape, 12, 5), None, stop='watchpoint')
    fold = book.call_folds[-1]
    check(fold.as_earlier and fold.calls == 5 and book.entered['fib'] == 14,
          'a call folded uncounted: %s, %s' % (fold, book.entered))
    # Stopped at its return by a breakpoint, as without working watchpoints; and
    # stopped before it returned, where the book stopped watching.
    by_breakpoint = steps.Steps()
    by_breakpoint.entered = {'fib': 10}
    by_breakpoint.fold_call(steps.Repeat(5, shape, 12, 5), None, stop='breakpoint')
    stopped = steps.Steps()
    stopped.entered = {'fib': 10}
    stopped.fold_call(steps.Repeat(5, shape, 12, 5), None, complete=False, stop='breakpoint')
    stopped.stop('The book watches a run for at most 12 s.')
    check(stopped.call_folds[-1].calls is None and stopped.entered['fib'] == 10,
          'a call stopped before it returned is taken to make what the earlier one made: %s, %s'
          % (stopped.call_folds[-1], stopped.entered))
    valgrind = {'made': {'fib': 14, 'main': 1}, 'how': 'valgrind'}
    why = 'gdb took a read watchpoint here, but the program ran on past it'
    cases = [(book, valgrind, None, True, 14, ['they add up to', 'one stop, at its return']),
             (book, {'made': {'fib': 15, 'main': 1}, 'how': 'valgrind'}, None, False, 15, ['is not known']),
             (book, {'unavailable': 'valgrind, which counts every call, cannot run this build'}, None, None, 14,
              ['were not counted']),
             (by_breakpoint, valgrind, why, True, 14,
              ['they add up to', 'by a breakpoint at its return address', why]),
             (stopped, valgrind, why, False, 14,
              ['The book stopped watching before it returned.', 'stopped before the last of them returned'])]
    runs = []
    for book, count, no_watchpoints, checked, made, said in cases:
        calls = book.calls()
        calls['made'] = dict(calls['made'], main=1)
        recording.check_calls(calls, Context(count, no_watchpoints), '04-fib')
        runs.append((calls, checked, made, said))
    return runs


def state(depth, line):
    """fib's state at a line, depth frames deep (main's the outermost)."""
    frames = [{'function': 'fib', 'args': {'n': str(40 - depth)}, 'locals': {}}] * (depth - 1) + \
        [{'function': 'main', 'args': {}, 'locals': {}}]
    return steps.State(0x1000 + line, {'rsp': '0x%x' % (0x8000 - 0x20 * depth), 'rip': '0x%x' % (0x1000 + line)},
                       frames, {'start': '0x0', 'bytes': '', 'labels': []}, {}, '')


def deep_call():
    """A recursion deeper than MAX_DEPTH frames: the call that would make one
    frame too many is run to its return at its second step; its calls, run
    uncounted, are not known, and the page says so: as folded_runs() gives
    each run."""
    book, found = steps.Steps(), None
    book.arrive(state(1, 1), 1, True, 0)
    for depth in range(2, steps.MAX_DEPTH + 2):
        book.arrive(state(depth, 3), 3, True, depth - 1)
        found = book.arrive(state(depth, 5), 5, True, depth - 1)
        if found is not None:
            break
    check(isinstance(found, steps.Repeat) and found.depth == steps.MAX_DEPTH + 1 and found.like is None
          and found.shape.args == (('n', str(40 - found.depth)),),
          'a call %d frames deep is not run to its return: %s' % (steps.MAX_DEPTH + 1, found))
    made = book.calls_of('fib')
    book.fold_call(found, None)
    calls = book.calls()
    fold = calls['folded'][0]
    check(fold['calls'] is None and fold['depth'] == steps.MAX_DEPTH + 1 and book.calls_of('fib') == made,
          'a call too deep to record, run uncounted: %s' % fold)
    calls['made'] = dict(calls['made'], main=1)
    recording.check_calls(calls, Context({'made': {'fib': 331160281, 'main': 1}, 'how': 'valgrind'}), '04-fib')
    return (calls, False, 331160281, ['1 call too deep to record',
                                      'not counted one by one (the whole run made 331,160,281, counted by valgrind)'])


def check_call_folds():
    """A call run to its return uncounted takes the earlier call's count; the
    book's count of the whole run checks them, or says they were not counted."""
    runs = folded_runs()
    for calls, checked, made, _ in runs:
        check(calls.get('checked') == checked and calls['made']['fib'] == made,
              'the run\'s count %s: checked %s, made %s' % (calls.get('count'), calls.get('checked'), calls['made']))
    print('%d cases of calls folded uncounted' % (len(runs) + 2))


def check_deep_calls():
    calls, checked, made, _ = deep_call()
    check(calls['checked'] == checked and calls['made']['fib'] == made,
          'a call too deep to record: checked %s, made %s' % (calls['checked'], calls['made']))
    print('2 cases of a call too deep to record')


if __name__ == '__main__':
    check_worked_out()
    check_read_callgrind()
    check_call_folds()
    check_deep_calls()
    print('%d failure(s)' % len(failures))
    for failure in failures:
        print('FAILED: ' + failure)
    sys.exit(1 if failures else 0)
