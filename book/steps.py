"""The recorder's bookkeeping, without gdb: the steps of a run as the recorder
(book/record_gdb.py) finds them, one instruction at a time, and what it makes
of them for the page's stepper.

An instruction either begins a step (a new source line, another function, a
deeper or shallower frame) or joins the step before. A step that begins where
the same call of a function has begun one before is a loop coming back: the
fourth time (PASSES_SHOWN + 1) it does, the loop is run on without recording,
its passes counted. A loop of at most LONG_LOOP passes is then recorded whole
from where the counting began; a longer one is folded: its first passes stay,
recording goes on from the pass before its last, and once the run has left
the loop, trim() drops what was recorded before that last pass, so that the
fold lies between the first passes and the last. The values at the passes
counted are sampled (PassSamples) and the fold keeps those of its passes.

A call is followed by its number. At its second step (its arguments stored)
its shape is its function and their values: where an earlier call of that
shape made more than LONG_CALL calls of its function, the step is undone and
the call is run to its return, its calls counted by the recorder, and a
CallFold says so; the counts of each function's calls include those folded.

Everything here works on plain values (numbers, text, lists and dicts as the
recording's JSON holds them); book/record_gdb.py reads them from gdb."""
from dataclasses import dataclass, field
from typing import List, NamedTuple, Optional

PASSES_SHOWN = 3  # a loop's first passes recorded in full before it is folded
LONG_LOOP = 20  # a loop of at most this many passes is recorded whole
MAX_STEPS = 20000  # instructions: a run longer than this is cut short, and says so
# A call that repeats an earlier call's shape (its function and its arguments)
# is recorded again where the earlier one made at most this many calls of its
# function (itself included); a bigger one is folded: run to its return, its
# calls counted. Each recorded call of a deep recursion shows every frame at
# every instruction, so few are recorded twice.
LONG_CALL = 3
# A call that would make the program's frames this many (main's included) is
# run to its return unrecorded too: every step shows every frame, so a deep
# recursion's recording grows with the square of its depth (fib(40)'s, 40
# deep, would make a page of 3 MB).
MAX_DEPTH = 28

# What an instruction keeps only where it differs from the instruction before.
SHOWN = ('frames', 'memory', 'globals', 'stdout')


@dataclass
class State:
    """What the program shows as it stands at one instruction."""
    pc: int
    registers: dict  # name -> value, as hexadecimal text
    frames: list  # the program's frames, innermost first, as the recording holds them
    memory: dict  # the innermost frame's bytes, labelled
    globals: dict
    stdout: str  # all the program has written so far
    stderr: str = ''

    @property
    def sp(self):
        return int(self.registers['sp' if 'sp' in self.registers else 'rsp'], 16)


class LoopKey(NamedTuple):
    """Where a step begins, in one call of a function: a loop comes back to the
    same key."""
    pc: int
    sp: int
    call: int  # the call of the function, numbered in the order the calls were made

    def same_frame(self, other):
        return self.sp == other.sp and self.call == other.call


@dataclass
class Instruction:
    pc: int
    changed: List[str]  # the registers that changed since the instruction before
    registers: dict  # their new values
    shown: dict  # of SHOWN (and stderr), what changed since the instruction before

    def to_json(self):
        return dict({'pc': '0x%x' % self.pc, 'changed': self.changed, 'registers': self.registers},
                    **self.shown)


@dataclass
class Step:
    """A source line run once: its first instruction's state and each of its
    instructions."""
    at: State
    line: int
    function: Optional[str]
    depth: int  # how many of the program's frames there are
    changed: List[str]  # the registers that changed since the step before began
    instructions: List[Instruction] = field(default_factory=list)

    @property
    def pc(self):
        return self.at.pc

    def to_json(self):
        shown = {'pc': '0x%x' % self.at.pc, 'registers': self.at.registers, 'frames': self.at.frames,
                 'memory': self.at.memory, 'globals': self.at.globals, 'stdout': self.at.stdout}
        if self.at.stderr:
            shown['stderr'] = self.at.stderr
        return dict(shown, line=self.line, function=self.function, changed=self.changed,
                    instructions=[instruction.to_json() for instruction in self.instructions])


MAX_SAMPLES = 500  # a fold keeps at most this many samples of its passes


class PassSamples:
    """What a long loop's frame holds at the passes the recorder counts (it
    stops at each anyway, so reading them costs no stop of its own): its
    locals and the registers, as text, at the loop's step start, pass first
    on. Every pass is sampled until limit samples are kept; then every other
    sample is dropped and every other pass sampled from there on, and so on: a
    fold of any length keeps at most limit samples, one every `every` passes."""

    def __init__(self, first, limit=MAX_SAMPLES):
        self.first, self.limit, self.every, self.rows = first, limit, 1, []

    def wants(self, number):
        """Whether pass number is one to sample: read its values only then."""
        return number == self.first + len(self.rows) * self.every

    def add(self, number, values):
        """values: {'locals': {name: text}, 'registers': {name: text}} at pass number."""
        if not self.wants(number):
            return
        self.rows.append(values)
        if len(self.rows) >= self.limit:
            del self.rows[1::2]
            self.every *= 2

    def to_json(self, last=None):
        """The samples up to pass last, as columns: each local's and register's
        values in runs of [text, times] (text None where a sample lacks it), as
        a register the loop leaves alone is one run."""
        rows = self.rows if last is None else self.rows[:max(0, (last - self.first) // self.every + 1)]
        made = {'first': self.first, 'every': self.every, 'count': len(rows)}
        for kind in ('locals', 'registers'):
            columns = {}
            for row in rows:
                for name in row.get(kind, {}):
                    columns.setdefault(name, [])
            for name, runs in columns.items():
                for row in rows:
                    value = row.get(kind, {}).get(name)
                    if runs and runs[-1][0] == value:
                        runs[-1][1] += 1
                    else:
                        runs.append([value, 1])
            made[kind] = columns
        return made


@dataclass
class Fold:
    """A long loop's passes between its first ones and its last, run but not
    recorded."""
    after: int  # the first step after the fold
    key: LoopKey  # where the loop was found coming back
    loop: List[LoopKey]  # the step starts of one pass, in order
    depth: int  # the loop's frame's depth
    visits: int  # the times the loop came back to key, in its frame, in all
    function: Optional[str]
    before: dict  # the locals at the step before the fold
    passes: Optional[int] = None  # the passes folded, once trimmed
    line: Optional[int] = None  # the line the last pass begins at, once trimmed
    resumed: Optional[dict] = None  # the locals at the first step after the fold
    # Where the loop ran longer than the recorder counts passes: the passes
    # counted after the recorded ones, before the loop ran on uncounted to its
    # end (recording goes on where it was left).
    counted: Optional[int] = None
    samples: Optional[PassSamples] = None  # the values at the passes counted
    # Where a loop counted in part ran to its end: its passes in all, worked out
    # from a word that grew by the same step in every pass counted (worked_out()).
    worked_out: Optional[dict] = None

    def to_json(self):
        made = {'after': self.after, 'function': self.function, 'before': self.before}
        if self.counted is not None:
            made['counted'] = self.counted
        if self.worked_out is not None:
            # The passes recorded before the fold are the loop's first.
            made['worked_out'] = dict(self.worked_out, first_pass=PASSES_SHOWN + 1)
        # Only passes folded: those recorded after the fold are the steps' own.
        last = PASSES_SHOWN + (self.passes if self.passes is not None else self.counted or 0)
        if self.samples is not None and self.samples.to_json(last)['count']:
            made['samples'] = self.samples.to_json(last)
        if self.passes is not None:
            # The passes folded, numbered from the loop's first as counted: the
            # first PASSES_SHOWN are recorded before the fold.
            made.update(passes=self.passes, line=self.line, first_pass=PASSES_SHOWN + 1,
                        last_pass=PASSES_SHOWN + self.passes)
        if self.resumed is not None:
            made['resumed'] = self.resumed
        return made


class Steady:
    """The words of the machine (registers, and the 4-byte words of the loop's
    frame) at each pass of a loop the recorder counts, one after the other:
    which grew (or fell) by the same step at every one. A word is
    {name: (value, bits)}; a value is taken modulo 2**bits."""

    def __init__(self):
        self.first = None  # (pass number, words) at the first pass counted
        self.last = None  # (pass number, words) at the last
        self.steps = {}  # name -> its step, None once a step differed

    def add(self, number, words):
        if self.first is None:
            self.first = self.last = (number, words)
            self.steps = {name: 0 for name in words}
            return
        last_number, last = self.last
        for name, step in self.steps.items():
            if step is None:
                continue
            if name not in words or number != last_number + 1:
                self.steps[name] = None
                continue
            value, bits = words[name]
            now = signed(value - last[name][0], bits)
            if self.last is self.first:
                self.steps[name] = now or None  # a word that did not change counts nothing
            elif now != step:
                self.steps[name] = None
        self.last = (number, words)

    def watched(self):
        """The words whose step has held so far: the only ones worth reading."""
        return {name for name, step in self.steps.items() if step is not None}

    def steady(self):
        """The words with a step (not 0) that held at every pass counted: of at
        least two passes."""
        if self.first is None or self.last is self.first:
            return {}
        return {name: step for name, step in self.steps.items() if step}


# Registers no loop counts with: where the program is, its stack, its flags.
NOT_COUNTERS = ('rip', 'pc', 'rsp', 'sp', 'eflags', 'nzcv')


def words(registers, start, data, names=None):
    """The words a loop may count with: the registers (as hexadecimal text, as a
    state holds them) and the 4-byte words of data, the memory from address
    start; as Steady takes them. names: only these."""
    found = {name: (int(value, 16), 64) for name, value in registers.items()
             if name not in NOT_COUNTERS and (names is None or name in names)}
    for offset in range(-start % 4, len(data) - 3, 4):
        name = '[0x%x]' % (start + offset)
        if names is None or name in names:
            found[name] = (int.from_bytes(data[offset:offset + 4], 'little'), 32)
    return found


def signed(value, bits):
    """value modulo 2**bits, as a signed number of that many bits."""
    value %= 1 << bits
    return value - (1 << bits) if value >= 1 << (bits - 1) else value


def worked_out(steady, at_exit, after_exit_branch, last_pass_at_key):
    """How many times the loop came to its key in all, and its passes, worked out
    from a word that grew by the same step at every pass counted (steady, a
    Steady), as the word stands where the loop was left (at_exit, words):
    after_exit_branch gives, for each word, how much it had changed in a pass
    from the key's step to just after the branch that leaves the loop (from a
    pass recorded); last_pass_at_key: whether a pass that leaves the loop
    began at the key's step (else it began after it, and the times at the key
    are one more than the passes). The word of the smallest step that gives a
    whole number of passes, at least as many as were counted, is taken:
    {'word', 'step', 'visits', 'passes', 'counted'}, or None where none does."""
    found = steady.steady()
    if not found:
        return None
    first_number, first = steady.first
    last_number = steady.last[0]
    # The smallest step first: a counter, not a sum (one that wraps round later).
    for name in sorted(found, key=lambda name: (abs(found[name]), name.startswith('['), name)):
        if name not in at_exit or name not in after_exit_branch:
            continue
        step, (value, bits) = found[name], first[name]
        distance = (at_exit[name][0] - after_exit_branch[name] - value) % (1 << bits)
        if step < 0:
            distance = -distance % (1 << bits)
        if distance % abs(step):
            continue
        visits = first_number + distance // abs(step)
        if visits < last_number:
            continue
        return {'word': name, 'step': step, 'visits': visits, 'counted': last_number,
                'passes': visits if last_pass_at_key else visits - 1}
    return None


class LinesRun:
    """Which lines each call of a function has finished a step of, as the steps
    come: a local is set once its call has finished the step of its declaration
    line, or, where that line has no code (the line table has none of it), of a
    line after it. Before that, what its bytes hold is whatever was there,
    unless they have changed since the call first had them: in a register, the
    compiler has set it before its line (set early); in memory, where its
    declaration has no code, a line after it has written it (05-try's buf, by
    the fgets of the line after). Memory counts only while it lies in the
    call's frame, at or above the stack pointer: below it, bytes change for
    other reasons (a prologue saving registers before the frame is made)."""

    def __init__(self, code_lines=()):
        self.code_lines = set(code_lines)  # the source's lines that the line table has
        self.current = {}  # (call, function) -> the line of its step the program is at
        self.finished = {}  # (call, function) -> the lines whose steps it has left
        self.first = {}  # (call, function, name) -> the value when the call first had it (in its frame)
        self.changed_at = {}  # (call, function, name) -> the line it was at when the value first differed
        self.last = {}  # (call, function, name) -> (address, value) last seen in its frame
        self.written_at = {}  # (call, function, name) -> the line it was at when that value came

    def arrive(self, call, function, line):
        """The program is at an instruction of line, in the call of function."""
        key = (call, function)
        if line and self.current.get(key, line) != line:
            self.finished.setdefault(key, set()).add(self.current[key])
        if line:
            self.current[key] = line

    def finished_lines(self, call, function):
        return self.finished.get((call, function), set())

    def state_of(self, call, function, name, declared, shown, in_memory=False, in_frame=True, address=None):
        """'set', 'not set' (its line has not run: leftovers) or 'set early'
        (its line has not run, but its value has changed since the call first
        had it: at another line than its own). in_frame: memory at or above
        the stack pointer; address: where (bytes read at another address,
        where the debug information moves it in a prologue, were not written)."""
        key = (call, function, name)
        if in_frame or not in_memory:
            first = self.first.setdefault(key, shown)
            if shown != first and key not in self.changed_at:
                self.changed_at[key] = self.current.get((call, function))
            last_address, last = self.last.setdefault(key, (address, shown))
            if address != last_address:
                self.last[key] = (address, shown)
            elif shown != last:
                self.last[key], self.written_at[key] = (address, shown), self.current.get((call, function))
        finished = self.finished_lines(call, function)
        # A compiler may run a later line first (Clang, a loop's check before
        # the line above it): a line with code counts only once it has run.
        if not declared or (declared in finished if declared in self.code_lines
                            else any(line >= declared for line in finished)):
            return 'set'
        if key not in self.changed_at:
            return 'not set'
        changed = self.changed_at[key]
        if in_memory:
            # Written in its frame where its declaration has no line of its own
            # to finish: by a line after it (the last write seen, as a prologue
            # may change the bytes where the debug information places it before
            # the frame is made). Memory its own line is writing (an array's
            # elements one by one) is set once that line is done.
            written = self.written_at.get(key)
            return 'set' if in_frame and declared not in self.code_lines and written is not None \
                and written >= declared else 'not set'
        return 'set' if changed == declared else 'set early'


class Shape(NamedTuple):
    """What a call is made with: its function and its arguments as they stand at
    the call's second step (at its first, the prologue has not yet stored them)."""
    function: str
    args: tuple  # ((name, value text), ...) in order


class Repeat(NamedTuple):
    """A call found repeating an earlier one's shape, to be run to its return."""
    call: int
    shape: Shape
    like: Optional[int]  # the step at which the earlier call of that shape began
    calls: Optional[int]  # the calls of its function the earlier one made, itself included
    # Where it repeats no earlier call but is too deep to record (MAX_DEPTH):
    # the frames it makes, its own included (like and calls are then None).
    depth: Optional[int] = None


@dataclass
class CallFold:
    """A call run to its return without recording, as it repeats an earlier one's
    shape; the calls of its function made meanwhile, itself included, counted."""
    after: int  # the first step after it: its caller's, once it returned
    shape: Shape
    like: Optional[int]  # the step at which the earlier call began (None: dropped)
    calls: Optional[int]  # what the run made: counted as it ran, unless not counted (None: unknown)
    earlier: Optional[int]  # what the earlier call of that shape made (None: a call too deep)
    complete: bool = True  # False: counting stopped before it returned
    # True: run to its return without a count of its calls, taken to make what
    # the earlier call made; the count of the whole run's calls, made apart
    # (book/observe.py), checks it.
    as_earlier: bool = False
    depth: Optional[int] = None  # where it was folded as too deep to record: its frames
    # How a call taken as_earlier was stopped at its return: 'watchpoint' (a read
    # watchpoint on its return address, one stop) or 'breakpoint' (at its return
    # address, where each return there stops and the frame is checked).
    stop: Optional[str] = None

    def to_json(self):
        made = {'after': self.after, 'function': self.shape.function, 'args': dict(self.shape.args),
                'like': self.like, 'calls': self.calls, 'earlier': self.earlier,
                'complete': self.complete, 'as_earlier': self.as_earlier}
        if self.depth is not None:
            made['depth'] = self.depth
        if self.stop is not None:
            made['stop'] = self.stop
        return made


@dataclass
class OpenCall:
    """A call that has not returned yet, as the bookkeeping follows it."""
    call: int
    function: Optional[str]
    first: int  # the step it began at
    entered: int  # the calls of its function counted before it
    steps: int = 0  # the steps it has begun
    shape: Optional[Shape] = None
    unknown: bool = False  # whether a call inside it ran with its calls uncounted


def locals_of(state):
    return state.frames[0]['locals'] if state.frames else {}


class Steps:
    """The steps recorded so far, over one or more runs of the same program."""

    def __init__(self, limit=MAX_STEPS):
        self.limit = limit  # the instructions recorded at most
        self.steps = []
        self.folds = []
        self.previous = None  # the state at the last instruction recorded
        self.count = 0  # instructions recorded
        self.cut = False  # whether the run was cut short at the limit
        self.visits = {}  # LoopKey -> times a step began there, in this segment
        self.starts = []  # the LoopKey of each step begun, in order, in this segment
        self.whole = set()  # the LoopKeys of loops found short enough to record whole
        # A segment: the instructions recorded since the program last started
        # (the first run) or resumed (a run again, to where recording goes on).
        self.segment = 0  # where in the instructions the segment begins
        self.resumed = False
        # The calls, followed by their numbers: those not yet returned, innermost
        # last; the calls of each function counted so far, hidden ones included;
        # what each shape's first call made; the calls folded.
        self.open = []
        self.entered = {}
        self.shapes = {}  # Shape -> (the step it began at, the calls it made)
        self.call_folds = []
        self.ran_unrecorded = False  # whether code ran unrecorded in this run since the segment began
        self.stopped = None  # why the run was watched no further, where it was not to its end

    def full(self):
        """Whether no more instructions are to be recorded (the run is then cut short)."""
        if self.count >= self.limit:
            self.cut = True
        return self.cut

    def add(self, state, line, starts_line):
        """Records the instruction the program stands at. Returns whether it
        begins a step."""
        previous = self.previous
        changed = [name for name, value in state.registers.items()
                   if previous is None or previous.registers[name] != value]
        function = state.frames[0]['function'] if state.frames else None
        if line == 0 and self.steps:
            # Line 0: code the compiler made for no line of the source (Clang
            # marks some so). It belongs to the step it follows.
            line, starts_line = self.steps[-1].line, False
        last = self.steps[-1] if self.steps else None
        new = starts_line or last is None or last.line != line or last.function != function \
            or len(state.frames) != last.depth
        if new:
            step_changed = changed if last is None else [
                name for name, value in state.registers.items() if last.at.registers[name] != value]
            self.steps.append(Step(state, line, function, len(state.frames), step_changed))
        shown = {name: getattr(state, name) for name in SHOWN
                 if previous is None or getattr(previous, name) != getattr(state, name)}
        if state.stderr != (previous.stderr if previous else ''):
            shown['stderr'] = state.stderr
        self.steps[-1].instructions.append(Instruction(
            state.pc, changed, {name: state.registers[name] for name in changed}, shown))
        self.previous = state
        self.count += 1
        return new

    def undo(self, previous):
        """Forgets the step just added (of one instruction); previous is the
        state before it."""
        self.steps.pop()
        self.previous = previous
        self.count -= 1

    def follow(self, call, function):
        """The program stands in the given call: those after it have returned,
        or it has just begun."""
        if any(entry.call == call for entry in self.open):
            while self.open[-1].call != call:
                self.returned(self.open.pop())
        else:
            entered = self.entered.get(function, 0)
            self.entered[function] = entered + 1
            self.open.append(OpenCall(call, function, len(self.steps), entered))

    def returned(self, entry):
        if entry.shape is not None and entry.shape not in self.shapes:
            # None: how many calls it made is not known
            self.shapes[entry.shape] = (entry.first, None if entry.unknown else
                                        self.entered[entry.function] - entry.entered)

    def calls_of(self, function):
        """The calls of function the run has made so far, those folded included."""
        return self.entered.get(function, 0)

    def arrive(self, state, line, starts_line, call):
        """Records the instruction the program stands at, in the given call of
        its function. Returns None, or, where it begins a step that a loop has
        come back to once too often to be recorded, that step's key: the step
        is then undone, as the loop is to be run on from there; or, where it is
        the second step of a call that repeats a big earlier call's shape, a
        Repeat: the step is undone, as the call is to be run to its return."""
        previous = self.previous
        function = state.frames[0]['function'] if state.frames else None
        self.follow(call, function)
        if not self.add(state, line, starts_line):
            return None
        entry = self.open[-1]
        entry.steps += 1
        if entry.steps == 2 and len(self.open) > 1:
            args = tuple(state.frames[0].get('args', {}).items())
            # Only values the debugger could read make a shape: two calls whose
            # arguments are both '<optimized out>' need not be alike.
            entry.shape = Shape(function, args) if not any(str(value).startswith('<') for _, value in args) else None
            like, calls = self.shapes.get(entry.shape, (None, 0)) if entry.shape else (None, 0)
            if like is not None and (calls is None or calls > LONG_CALL):
                self.undo(previous)
                entry.steps -= 1
                return Repeat(call, entry.shape, like, calls)
            if len(self.open) > MAX_DEPTH:
                self.undo(previous)
                entry.steps -= 1
                return Repeat(call, entry.shape or Shape(function, ()), None, None, len(self.open))
        key = LoopKey(state.pc, state.sp, call)
        self.visits[key] = self.visits.get(key, 0) + 1
        self.starts.append(key)
        # A loop is found only where nothing ran unrecorded (a call folded, a
        # loop run on uncounted) since the program last started or resumed:
        # starting again to a pass counts the recorded instructions.
        if self.visits[key] > PASSES_SHOWN and key not in self.whole and not self.ran_unrecorded:
            self.undo(previous)  # the fold begins here
            return key
        return None

    def reached(self, pc):
        """The times the program has reached pc since it last started or
        resumed, counting where it stands: after a resume, not counting the
        instruction it resumed at."""
        pcs = [instruction.pc for step in self.steps for instruction in step.instructions]
        return sum(1 for address in pcs[self.segment + (1 if self.resumed else 0):] if address == pc) + 1

    def loop(self, key):
        """The step starts of one pass of the loop that came back to key: those
        in key's frame since it was there before, in order."""
        visits = [n for n, start in enumerate(self.starts) if start == key]
        cycle = []
        for start in self.starts[visits[-2]:visits[-1]]:
            if start.same_frame(key) and start not in cycle:
                cycle.append(start)
        return cycle

    def fold_call(self, repeat, calls, complete=True, stop=None):
        """The call repeat found was run to its return (or, not complete, until
        counting stopped), making calls calls of its function, itself included;
        calls None: not counted, taken as what the earlier call made (stop: how
        it was stopped at its return), or, for a call too deep to record, not
        known."""
        as_earlier = calls is None and repeat.calls is not None
        # (a call stopped before it returned did not make what the earlier one made)
        calls = repeat.calls if as_earlier and complete else calls
        if calls is not None:
            self.entered[repeat.shape.function] += calls - 1
        else:
            # Its calls are not known, nor are those of the calls it is in.
            for entry in self.open:
                entry.unknown = True
        self.call_folds.append(CallFold(len(self.steps), repeat.shape, repeat.like, calls, repeat.calls,
                                        complete, as_earlier, repeat.depth, stop if as_earlier else None))
        self.ran_unrecorded = True

    def fold_uncounted(self, key, loop, visits, function, samples=None):
        """The loop ran on past the passes the recorder counts, its key's visits
        counted up to then: it is folded from here to where it was left, where
        recording goes on in the same run. samples: PassSamples of its passes."""
        before = self.steps[-1].at
        self.folds.append(Fold(len(self.steps), key, loop, len(self.previous.frames), visits, function,
                               locals_of(before), counted=visits - PASSES_SHOWN, samples=samples))
        self.ran_unrecorded = True

    def last_pass(self, key):
        """The instructions of the last pass recorded of the loop that came back to
        key (from the key's step up to the step undone there), each as (pc, the
        pc its step begins at, its registers, the memory shown): the program's
        state as it went through them."""
        begun = self.starts[:-1]  # the last, the key's, was undone
        at = [n for n, start in enumerate(begun) if start == key]
        if not at:
            return []
        trace = []
        for step in self.steps[len(self.steps) - len(begun) + at[-1]:]:
            registers, memory = dict(step.at.registers), step.at.memory
            for instruction in step.instructions:
                registers.update(instruction.registers)
                memory = instruction.shown.get('memory', memory)
                trace.append((instruction.pc, step.pc, dict(registers), memory))
        return trace

    def stop(self, why):
        """The run is watched no further: why says how far it got and why not on."""
        self.stopped = why
        self.cut = True

    def resume(self):
        """The program is run again, to where recording goes on."""
        self.segment = sum(len(step.instructions) for step in self.steps)
        self.ran_unrecorded = False
        self.resumed = True
        self.visits, self.starts = {}, []

    def record_whole(self, loop):
        """The loop is short: recorded whole when the program resumes."""
        self.resume()
        self.whole.update(loop)

    def fold(self, key, loop, visits, function, samples=None):
        """The loop is long: it is folded where the program resumes, at its pass
        before the last (trim() finds which that is). samples: PassSamples of
        its passes, as counted."""
        before = self.steps[-1].at
        depth = len(self.previous.frames)
        self.resume()
        self.folds.append(Fold(len(self.steps), key, loop, depth, visits, function, locals_of(before),
                               samples=samples))

    def final_registers(self, index):
        """The registers after step index's last instruction."""
        step = self.steps[index]
        registers = dict(step.at.registers)
        for instruction in step.instructions[1:]:
            registers.update(instruction.registers)
        return registers

    def trim(self, fold):
        """Recording resumed a pass early, not knowing which line the loop leaves
        from. Now that it has left: the last pass is the one that ended where it
        left, and began at the loop's step after that one. The steps before it
        are dropped, and the fold counts its passes up to it."""
        steps, after, depth = self.steps, fold.after, fold.depth
        order = [start.pc for start in fold.loop]
        sps = {start.pc: start.sp for start in fold.loop}

        def in_loop(step):
            return step.depth == depth and step.pc in sps and step.at.sp == sps[step.pc]

        leave = next((n for n in range(after, len(steps))
                      if steps[n].depth < depth or steps[n].depth == depth and not in_loop(steps[n])),
                     len(steps))
        last = max((n for n in range(after, leave) if in_loop(steps[n])), default=None)
        if last is None:
            return
        first = order[(order.index(steps[last].pc) + 1) % len(order)]
        kept = max(n for n in range(after, leave) if in_loop(steps[n]) and steps[n].pc == first)
        # The passes: the key's visits in the loop's frame, but the three recorded
        # and the last; one fewer where the last pass begins after the key's step.
        fold.passes = fold.visits - PASSES_SHOWN - 1 - (0 if first == fold.key.pc else 1)
        fold.line = steps[kept].line
        dropped = kept - after
        if dropped:
            del steps[after:kept]
            for later in self.folds:
                if later.after > after:
                    later.after -= dropped
            self.call_folds = [call for call in self.call_folds if not after < call.after <= kept]
            for call in self.call_folds:
                if call.after > kept:
                    call.after -= dropped
                if call.like is not None and call.like >= after:
                    call.like = call.like - dropped if call.like >= kept else None
        # The first step kept follows the step before the fold: what changed is
        # counted from there, and its first instruction holds everything.
        step, before = steps[after], steps[after - 1]
        before_registers = self.final_registers(after - 1)
        step.changed = [name for name, value in step.at.registers.items()
                        if before.at.registers[name] != value]
        instruction = step.instructions[0]
        instruction.changed = [name for name, value in step.at.registers.items()
                               if before_registers[name] != value]
        instruction.registers = {name: step.at.registers[name] for name in instruction.changed}
        instruction.shown = {name: getattr(step.at, name) for name in SHOWN}
        if step.at.stderr:
            instruction.shown['stderr'] = step.at.stderr

    def calls(self):
        """The calls of each function the run made, those folded counted in, and
        the calls folded, as JSON values; after finish(), which moves them."""
        return {'made': dict(self.entered), 'folded': [fold.to_json() for fold in self.call_folds],
                'stopped': self.stopped}

    def finish(self):
        """The recording's steps and folds, as JSON values: each fold trimmed,
        with the locals where recording resumed after it."""
        for fold in reversed(self.folds):
            self.trim(fold)
        for fold in self.folds:
            if fold.after < len(self.steps):
                fold.resumed = locals_of(self.steps[fold.after].at)
        return [step.to_json() for step in self.steps], [fold.to_json() for fold in self.folds]
