"""Checks the recorder's bookkeeping (book/steps.py) on made-up runs, without
gdb: each run is a list of the instructions a program executes, and a small
stand-in for the recorder's gdb side goes through it as gdb would, starting
it again where a loop is to be recorded whole or folded. A table of cases
says what the recording must be: its steps (function:line, and how many
instructions each), its folds, how often the program ran, whether it was cut
short; then a few fields where a fold joins the steps around it, and a table
of whether a local's line has set it.

    traces.py SOURCE
"""
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder
from shared import check, failures  # noqa: E402
from book import steps  # noqa: E402


class Executed:
    """One instruction as the program executes it, and what the recorder reads there."""

    def __init__(self, state, line, starts_line, call, depth):
        self.state, self.line, self.starts_line, self.call, self.depth = state, line, starts_line, call, depth


class Program:
    """Writes a made-up run: main's frame at the top of the stack, each call a
    frame 0x20 bytes below its caller's, each local's text as the source sets it."""

    def __init__(self):
        self.run = []
        self.frames = []  # [function, sp, call number, locals], outermost first
        self.calls = 0
        self.stdout = ''
        self.stderr = ''
        self.call('main')

    def call(self, function, **args):
        sp = self.frames[-1][1] - 0x20 if self.frames else 0x7ff0
        self.frames.append([function, sp, self.calls, {}, {name: str(value) for name, value in args.items()}])
        self.calls += 1

    def ret(self):
        self.frames.pop()

    def set(self, **values):
        self.frames[-1][3].update({name: str(value) for name, value in values.items()})

    def line(self, line, *pcs):
        """The instructions of one line, at pcs; the first begins the line."""
        for number, pc in enumerate(pcs):
            function, sp, call, values, _ = self.frames[-1]
            frames = [{'function': name, 'pc': '0x%x' % pc, 'args': dict(args),
                       'locals': dict(local_values, **args), 'addresses': {}}
                      for name, _, _, local_values, args in reversed(self.frames)]
            registers = {'rax': '0x%x' % int(values.get('i', '0')), 'rsp': '0x%x' % sp, 'rip': '0x%x' % pc}
            state = steps.State(pc, registers, frames, {'start': '0x%x' % sp, 'bytes': '', 'labels': []},
                                {}, self.stdout, self.stderr)
            self.run.append(Executed(state, line, number == 0, call, len(self.frames)))


def record(run, limit=steps.MAX_STEPS, book=None, countable=None):
    """What the recorder makes of run: its gdb side's part (stepping, running a
    loop on to count its passes, starting again, running a repeated call to its
    return) done on the list."""
    book = book or steps.Steps(limit)
    chain, position = [], 0
    while True:
        key = None
        while position < len(run) and not book.full():
            executed = run[position]
            key = book.arrive(executed.state, executed.line, executed.starts_line, executed.call)
            if key is not None:
                break
            position += 1
        if key is None:
            break
        if isinstance(key, steps.Repeat):
            calls, position = run_to_return(run, position)
            book.fold_call(key, calls)
            continue
        loop = book.loop(key)
        here = (key.pc, book.reached(key.pc))
        visits, again, counted, left, samples = run_on(run, position, key, loop, book, countable)
        if not counted:
            # Run on uncounted to where the loop was left: recording goes on there.
            position = left
            book.fold_uncounted(key, loop, visits, run[position].state.frames[0]['function'], samples)
            continue
        short = visits <= steps.LONG_LOOP
        chain.append(here if short else again)
        position = start(run, chain)
        if short:
            book.record_whole(loop)
        else:
            book.fold(key, loop, visits, run[position].state.frames[0]['function'], samples)
    recorded, folds = book.finish()
    return recorded, folds, len(chain) + 1, book.cut


def run_on(run, position, key, loop, book, countable=None):
    """As gdb counts a loop's passes at one breakpoint until the loop's frame
    reaches a line no pass had, or returns; or, where countable is given, counts
    the breakpoint's hits that many times and lets the rest by; samples the
    loop's frame at each visit counted. Returns the visits counted, where to
    start again to, whether all were counted, where the loop was left and the
    samples."""
    count = book.reached(key.pc)
    first = count
    visits = [count]
    total = book.visits[key]
    samples = steps.PassSamples(total)

    def values(state):
        return {'locals': state.frames[0]['locals'], 'registers': state.registers}

    samples.add(total, values(run[position].state))
    lines = {executed.line for executed in run if (executed.state.pc, executed.state.sp) in
             {(start.pc, start.sp) for start in loop}}
    depth = run[position].depth
    counted = True
    for left in range(position + 1, len(run) + 1):
        if left == len(run):
            break
        executed = run[left]
        if executed.depth < depth:
            break
        if executed.depth == depth and executed.starts_line and executed.line not in lines:
            break
        if executed.state.pc == key.pc and counted and countable is not None and count - first >= countable:
            counted = False
        if executed.state.pc == key.pc and counted:
            count += 1
            if executed.state.sp == key.sp:
                total += 1
                visits.append(count)
                del visits[:-2]
                samples.add(total, values(executed.state))
    return total, (key.pc, visits[0]), counted, left, samples


def run_to_return(run, position):
    """As gdb runs the call the program stands in to its return, counting the
    calls of its function at its first instruction: (the calls, itself included,
    and where the program then stands)."""
    depth, function = run[position].depth, run[position].state.frames[0]['function']
    calls = {run[position].call}
    while run[position].depth >= depth:
        executed = run[position]
        if executed.state.frames[0]['function'] == function:
            calls.add(executed.call)
        position += 1
    return len(calls), position


def start(run, chain):
    """Where the program stands when started again and stopped, for each (pc, n)
    of chain in turn, at the n-th time after the last stop that it reaches pc."""
    position = -1
    for pc, n in chain:
        for position in range(position + 1, len(run)):
            if run[position].state.pc == pc:
                n -= 1
                if n == 0:
                    break
    return position


def straight():
    """Lines one after another; a call; code of line 0; output written."""
    program = Program()
    program.line(3, 0x10, 0x14)
    program.line(4, 0x18)
    program.call('twice')
    program.line(9, 0x80, 0x84)
    program.line(0, 0x88)  # no line of its own: it joins line 9
    program.ret()
    program.line(4, 0x1c)  # back in main, same line as before the call: a step of its own
    program.stdout = 'done\n'
    program.line(5, 0x20)
    return program.run


def counting(passes, after=True):
    """for (int i = 0; i < passes; ++i) sum += i; then a line after the loop."""
    program = Program()
    program.line(3, 0x10)
    program.set(i=0, sum=0)
    total = 0
    for i in range(passes):
        program.set(i=i)
        program.line(4, 0x20, 0x24)
        program.line(5, 0x30, 0x34)
        total += i
        program.set(sum=total)
    program.set(i=passes)
    program.line(4, 0x20, 0x24)
    if after:
        program.line(6, 0x40)
    return program.run


def two_loops():
    """Two long loops one after the other: the second's steps move up as the
    first's are dropped."""
    program = Program()
    program.line(3, 0x10)
    for first, pc in ((0, 0x20), (1, 0x50)):
        for i in range(30):
            program.set(i=i)
            program.line(4 + 3 * first, pc, pc + 4)
            program.line(5 + 3 * first, pc + 0x10)
        program.set(i=30)
        program.line(4 + 3 * first, pc, pc + 4)
    program.line(10, 0x80)
    return program.run


def calls_in_a_loop():
    """A function with a loop of two passes, called five times from the same
    place (the same stack pointer each time): each call is a frame of its own,
    so no loop comes back four times; main's loop around the calls is short."""
    program = Program()
    for n in range(5):
        program.set(n=n)
        program.line(3, 0x10)
        program.call('inner')
        for i in range(2):
            program.set(i=i)
            program.line(9, 0x80)
        program.ret()
    program.line(4, 0x20)
    return program.run


def fib(n):
    """int fib(int n) { if (n < 3) return 1; return fib(n - 1) + fib(n - 2); },
    called by main: 2 * fib(n) - 1 calls in all."""
    program = Program()
    program.line(11, 0x10)

    def call(k):
        program.call('fib', n=k)
        program.line(3, 0x100)
        program.line(4, 0x104)
        if k < 3:
            program.line(5, 0x108)
            program.ret()
            return
        program.line(6, 0x10c)
        call(k - 1)
        program.line(6, 0x110)
        call(k - 2)
        program.line(6, 0x114)
        program.line(7, 0x118)
        program.ret()

    call(n)
    program.line(11, 0x14)
    program.line(12, 0x18)
    return program.run


def steps_text(recorded):
    """The steps as function:line*instructions, one word each."""
    return ' '.join('%s:%d*%d' % (step['function'], step['line'], len(step['instructions']))
                    for step in recorded)


LOOP_PASS = 'main:4*2 main:5*2'
# A long loop keeps its first three passes, and its last: the body of the last
# pass and the check that leaves the loop.
LAST_PASS = 'main:5*2 main:4*2'
# (case, run, limit, steps, folds as (after, passes, the first and last passes folded, line, before,
# resumed), runs, cut short)
CASES = [
    ('straight code, a call, line 0', straight(), steps.MAX_STEPS,
     'main:3*2 main:4*1 twice:9*3 main:4*1 main:5*1', [], 1, False),
    ('a loop of two passes: its check reached three times', counting(2), steps.MAX_STEPS,
     'main:3*1 ' + ' '.join([LOOP_PASS] * 2) + ' main:4*2 main:6*1', [], 1, False),
    ('a loop of three passes: its check reached a fourth time, counted, recorded whole', counting(3),
     steps.MAX_STEPS, 'main:3*1 ' + ' '.join([LOOP_PASS] * 3) + ' main:4*2 main:6*1', [], 2, False),
    ('a loop of 19 passes: the longest recorded whole', counting(19), steps.MAX_STEPS,
     'main:3*1 ' + ' '.join([LOOP_PASS] * 19) + ' main:4*2 main:6*1', [], 2, False),
    ('a loop of 20 passes: the shortest folded', counting(20), steps.MAX_STEPS,
     'main:3*1 ' + ' '.join([LOOP_PASS] * 3) + ' ' + LAST_PASS + ' main:6*1',
     [(7, 16, (4, 19), 5, {'i': '2', 'sum': '1'}, {'i': '19', 'sum': '171'})], 2, False),
    ('a loop of 1337 passes', counting(1337), steps.MAX_STEPS,
     'main:3*1 ' + ' '.join([LOOP_PASS] * 3) + ' ' + LAST_PASS + ' main:6*1',
     [(7, 1333, (4, 1336), 5, {'i': '2', 'sum': '1'}, {'i': '1336', 'sum': '891780'})], 2, False),
    ('a long loop that main leaves by returning', counting(21, after=False), steps.MAX_STEPS,
     'main:3*1 ' + ' '.join([LOOP_PASS] * 3) + ' ' + LAST_PASS,
     [(7, 17, (4, 20), 5, {'i': '2', 'sum': '1'}, {'i': '20', 'sum': '190'})], 2, False),
    ('two long loops: the second fold moves up as the first drops its steps', two_loops(), steps.MAX_STEPS,
     'main:3*1 ' + ' '.join(['main:4*2 main:5*1'] * 3) + ' main:5*1 main:4*2 '
     + ' '.join(['main:7*2 main:8*1'] * 3) + ' main:8*1 main:7*2 main:10*1',
     [(7, 26, (4, 29), 5, {'i': '2'}, {'i': '29'}), (15, 26, (4, 29), 8, {'i': '2'}, {'i': '29'})], 3, False),
    ('a function called in a loop: each call its own frame', calls_in_a_loop(), steps.MAX_STEPS,
     ' '.join(['main:3*1 inner:9*1 inner:9*1'] * 5) + ' main:4*1', [], 2, False),
    ('a run cut short at the limit', counting(3), 6, 'main:3*1 ' + LOOP_PASS + ' main:4*1', [], 1, True),
]

for case, run, limit, expected_steps, expected_folds, runs, cut in CASES:
    recorded, folds, made_runs, made_cut = record(run, limit)
    check(steps_text(recorded) == expected_steps,
          '%s: steps %s, not %s' % (case, steps_text(recorded), expected_steps))
    made_folds = [(fold['after'], fold.get('passes'), (fold.get('first_pass'), fold.get('last_pass')),
                   fold.get('line'), fold['before'], fold.get('resumed')) for fold in folds]
    check(made_folds == expected_folds, '%s: folds %s, not %s' % (case, made_folds, expected_folds))
    check((made_runs, made_cut) == (runs, cut),
          '%s: %d run(s), cut short %s, not %d, %s' % (case, made_runs, made_cut, runs, cut))
    for fold in folds:
        after = recorded[fold['after']]
        first = after['instructions'][0]
        # The first instruction after a fold holds the whole state, and what
        # changed since the last instruction before the fold.
        check(all(name in first for name in steps.SHOWN), '%s: the first instruction after the fold '
              'lacks some of %s' % (case, ', '.join(steps.SHOWN)))
        before = recorded[fold['after'] - 1]
        registers = dict(before['registers'])
        for instruction in before['instructions'][1:]:
            registers.update(instruction['registers'])
        changed = [name for name, value in after['registers'].items() if registers[name] != value]
        check(first['changed'] == changed and first['registers'] == {name: after['registers'][name]
                                                                      for name in changed},
              '%s: the first instruction after the fold has changed %s, not %s'
              % (case, first['changed'], changed))

# A step undone: the loop's key is returned, and the step that came back a
# fourth time is gone, as if never reached.
book = steps.Steps()
run = counting(1337)
keys = [book.arrive(executed.state, executed.line, executed.starts_line, executed.call)
        for executed in run[:14]]
check(keys[:13] == [None] * 13 and keys[13] == steps.LoopKey(0x20, 0x7ff0, 0),
      'a step undone: the loop is found at the 14th instruction, not %s' % keys)
check(steps_text(book.finish()[0]) == 'main:3*1 ' + ' '.join([LOOP_PASS] * 3) and book.count == 13
      and book.previous is run[12].state,
      'a step undone: %d instructions recorded, the last state not the one before the loop came back'
      % book.count)

# The loop's pass: its step starts in its frame, in order.
book = steps.Steps()
for executed in run:
    if book.arrive(executed.state, executed.line, executed.starts_line, executed.call):
        break
found = book.loop(steps.LoopKey(0x20, 0x7ff0, 0))
check(found == [steps.LoopKey(0x20, 0x7ff0, 0), steps.LoopKey(0x30, 0x7ff0, 0)], 'the loop of counting: %s' % found)

# Recursion: a call that repeats the shape (function and arguments) of an
# earlier one that made more than steps.LONG_CALL (3) calls is run to its return
# after its first step, and its calls are counted, not assumed.
# (n, calls of fib in all, folds as (n, calls counted, calls of the earlier one), calls recorded)
RECURSION = [
    (5, 9, [], 9),
    (6, 15, [('4', 5, 5)], 11),
    (8, 41, [('4', 5, 5), ('5', 9, 9), ('6', 15, 15)], 15),
    (12, 287, [('4', 5, 5), ('5', 9, 9), ('6', 15, 15), ('7', 25, 25), ('8', 41, 41), ('9', 67, 67),
               ('10', 109, 109)], 23),
]
for n, made, expected_folds, recorded_calls in RECURSION:
    book = steps.Steps()
    recorded, folds, made_runs, made_cut = record(fib(n), book=book)
    calls = book.calls()
    check(calls['made'] == {'main': 1, 'fib': made}, 'fib(%d): calls made %s, not %d' % (n, calls['made'], made))
    made_folds = [(fold['args']['n'], fold['calls'], fold['earlier']) for fold in calls['folded']]
    check(made_folds == expected_folds, 'fib(%d): calls folded %s, not %s' % (n, made_folds, expected_folds))
    begun = sum(1 for step in recorded if step['function'] == 'fib' and step['line'] == 3)
    check(begun == recorded_calls and folds == [] and made_runs == 1 and not made_cut,
          'fib(%d): %d calls begun in the steps, not %d; loops folded %s, %d runs, cut %s'
          % (n, begun, recorded_calls, folds, made_runs, made_cut))
    for fold in calls['folded']:
        # It lies after the folded call's first step, where the program is back in
        # its caller, and the call it repeats began at a step of fib with its n.
        like, after = recorded[fold['like']], recorded[fold['after']]
        check(like['function'] == 'fib' and like['line'] == 3 and like['frames'][0]['args'] == fold['args']
              and recorded[fold['after'] - 1]['frames'][0]['args'] == fold['args']
              and len(after['frames']) == len(recorded[fold['after'] - 1]['frames']) - 1,
              'fib(%d): the fold of fib(%s) does not lie where its call began and returned' % (n, fold['args']['n']))
# Arguments the debugger could not read make no shape: no call is taken for another.
unread = fib(12)
for executed in unread:
    for frame in executed.state.frames:
        frame['args'] = {name: '<optimized out>' for name in frame['args']}
book = steps.Steps()
record(unread, book=book)
check(book.calls()['folded'] == [] and book.calls()['made']['fib'] == 287,
      'fib(12), its argument not read: calls folded %s' % book.calls()['folded'])
fib5 = record(fib(5))[0]
check(steps_text(fib5).count('fib:3*1') == 9, 'fib(5): the steps %s' % steps_text(fib5))
print('%d runs of recursion, their calls counted' % len(RECURSION))

# A loop longer than the recorder counts: its first three passes recorded, the
# fourth and 100 more counted (the breakpoint's next 100 hits), the rest run on
# uncounted; recording goes on where the
# loop was left, in the same run, and the fold has the values at both ends.
recorded, folds, made_runs, made_cut = record(counting(1337), countable=100)
unsampled = [{name: value for name, value in fold.items() if name != 'samples'} for fold in folds]
check(steps_text(recorded) == 'main:3*1 ' + ' '.join([LOOP_PASS] * 3) + ' main:6*1' and made_runs == 1
      and unsampled == [{'after': 7, 'function': 'main', 'before': {'i': '2', 'sum': '1'}, 'counted': 101,
                         'resumed': {'i': '1337', 'sum': '893116'}}],
      'a loop counted in part: steps %s, folds %s, %d run(s)' % (steps_text(recorded), folds, made_runs))


def sampled(samples, kind, name):
    """A column of a fold's samples, its runs spelt out: one value a sample."""
    return [value for value, times in samples[kind][name] for _ in range(times)]


# A fold's samples: the values at the passes counted (pass n begins with i = n -
# 1), every pass or, past steps.MAX_SAMPLES, every other one, and so on; none of
# a pass that is recorded after the fold. (case, run, countable, the passes
# sampled as (first, every, count))
SAMPLE_CASES = [
    ('a loop of 30 passes: each folded pass', counting(30), None, (4, 1, 26)),
    ('a loop of 1337 passes: every 4th', counting(1337), None, (4, 4, 334)),
    ('a loop counted in part: each pass counted', counting(1337), 100, (4, 1, 101)),
]
for case, run, countable, (first, every, count) in SAMPLE_CASES:
    recorded, folds = record(run, countable=countable)[:2]
    samples = folds[0]['samples'] if len(folds) == 1 and 'samples' in folds[0] else None
    if not check(samples, '%s: folds %s have no samples' % (case, folds)):
        continue
    passes = [first + every * n for n in range(count)]
    made = (samples['first'], samples['every'], samples['count'])
    check(made == (first, every, count), '%s: passes sampled (first, every, count) %s, not %s'
          % (case, made, (first, every, count)))
    last = folds[0].get('last_pass', first + count - 1)
    check(count <= steps.MAX_SAMPLES and passes[-1] <= last < passes[-1] + every,
          '%s: %d samples, the last of pass %d, the fold\'s last pass %d' % (case, count, passes[-1], last))
    totals = [str(sum(range(n - 1))) for n in passes]
    check(sampled(samples, 'locals', 'i') == [str(n - 1) for n in passes]
          and sampled(samples, 'locals', 'sum') == totals
          and sampled(samples, 'registers', 'rax') == ['0x%x' % (n - 1) for n in passes]
          and samples['registers']['rsp'] == [['0x7ff0', count]],
          '%s: the values sampled, i: %s' % (case, samples['locals'].get('i', [])[:5]))

# Thinning, at a limit of 4: every pass, then every 2nd, 4th, 8th; up to a
# fold's last pass; a value a sample lacks is None in its column.
thinned = steps.PassSamples(4, limit=4)
for number in range(4, 21):
    thinned.add(number, {'locals': dict({'n': str(number)}, **({'x': '1'} if number != 12 else {})),
                         'registers': {'pc': '0x20'}})
check(thinned.to_json() == {'first': 4, 'every': 8, 'count': 3,
                            'locals': {'n': [['4', 1], ['12', 1], ['20', 1]], 'x': [['1', 1], [None, 1], ['1', 1]]},
                            'registers': {'pc': [['0x20', 3]]}}
      and thinned.to_json(19)['count'] == 2 and thinned.to_json(3)['count'] == 0,
      'samples thinned at a limit of 4: %s' % thinned.to_json())
print('%d cases of a fold\'s samples, and their thinning' % len(SAMPLE_CASES))

# Output and standard error appear in the instruction that first has them, and
# in each step where there is any.
program = Program()
program.line(3, 0x10)
program.stdout = 'a\n'
program.line(4, 0x20, 0x24)
program.stderr = 'oops\n'
program.line(5, 0x30)
recorded = record(program.run)[0]
for stream, expected in (('stdout', [[''], ['a\n', None], [None]]),
                         ('stderr', [[None], [None, None], ['oops\n']])):
    made = [[instruction.get(stream) for instruction in step['instructions']] for step in recorded]
    check(made == expected, '%s by instruction: %s, not %s' % (stream, made, expected))
made = [(step['stdout'], step.get('stderr')) for step in recorded]
check(made == [('', None), ('a\n', None), ('a\n', 'oops\n')], 'output and errors by step: %s' % made)

# Whether a local is set, from the lines its call has finished a step of: a
# run as (call, line) at each instruction, then the local (call, declared at,
# the value shown at the first instruction and now, whether it is in memory,
# and whether it lay in its frame at the first instruction: at or above the
# stack pointer) and what it is. Lines 5 to 10 have code, but where a case
# says otherwise.
LOCAL_CASES = [
    ('its line not reached', [(0, 5), (0, 6)], (0, 7, '0', '0', False), 'not set'),
    ('its line begun, not finished', [(0, 6), (0, 7), (0, 7)], (0, 7, '0', '0', True), 'not set'),
    ('its line finished', [(0, 7), (0, 8)], (0, 7, '0', '5', True), 'set'),
    ('a later line finished, its own has no code', [(0, 6), (0, 9), (0, 10)], (0, 7, '0', '0', True), 'set', {5, 6, 9, 10}),
    ('a later line finished first (Clang\'s loop check)', [(0, 6), (0, 9), (0, 7)], (0, 7, '0', '0', False), 'not set'),
    ('changed at another line before its own', [(0, 5), (0, 9)], (0, 7, '0', '1', False), 'set early'),
    ('in memory, changed below the stack pointer before its line (a prologue\'s store)', [(0, 5), (0, 9)],
     (0, 7, '0', '1', True, False), 'not set'),
    ('in memory, written in its frame by a later line, its own without code (05-try\'s buf by fgets)',
     [(0, 6), (0, 9)], (0, 7, '0', '1', True), 'set', {5, 6, 9, 10}),
    ('in memory, its own line writing it, not finished (an array, element by element)', [(0, 6), (0, 7)],
     (0, 7, '0', '1', True), 'not set'),
    ('in memory, written below the stack pointer, its own line without code', [(0, 6), (0, 9)],
     (0, 7, '0', '1', True, False), 'not set', {5, 6, 9, 10}),
    ('in memory, unchanged in its frame, its line not run', [(0, 5), (0, 6)], (0, 7, '9', '9', True), 'not set'),
    ('in memory, read at another address by a later line, its own without code (a prologue\'s debug information)',
     [(0, 6), (0, 9)], (0, 7, '0', '1', True, True, 0x100), 'not set', {5, 6, 9, 10}),
    ('changed at its own line (a call\'s result)', [(0, 5), (0, 7)], (0, 7, '<optimized out>', '0x0', False), 'set'),
    ('its line finished by another call only', [(0, 7), (0, 8), (1, 6)], (1, 7, '0', '0', True), 'not set'),
    ('line 0 (no line) finishes nothing', [(0, 7), (0, 0)], (0, 7, '0', '0', False), 'not set'),
]
for case, lines, (call, declared, first, now, in_memory, *at_first), expected, *code in LOCAL_CASES:
    # at_first: whether it lay in its frame then, and where (else at 0x200, as now)
    in_frame, address = (at_first + [True, 0x200][len(at_first):])[:2]
    lines_run = steps.LinesRun(code[0] if code else range(5, 11))
    lines_run.state_of(call, 'f', 'x', declared, first, in_memory, in_frame, address)
    for made_call, line in lines:
        lines_run.arrive(made_call, 'f', line)
    made = lines_run.state_of(call, 'f', 'x', declared, now, in_memory, True, 0x200)
    check(made == expected, 'a local, %s: %r, not %r' % (case, made, expected))

for failure in failures:
    print('FAILED:', failure)
print('%d cases, %d of locals set or not, and 5 checks of the bookkeeping, %d failure(s)'
      % (len(CASES), len(LOCAL_CASES), len(failures)))

sys.exit(1 if failures else 0)
