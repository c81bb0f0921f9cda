"""Runs inside gdb and records one run of a program, step by step, as JSON:

    gdb -q -batch -nx -x record_gdb.py EXECUTABLE

with, in the environment:
    RECORD_OUTPUT   where the recording goes (JSON)
    RECORD_INPUT    a file the program reads as its standard input (optional)
    RECORD_LAUNCH   a JSON list: the emulator that runs the program with a gdb
                    stub (qemu-aarch64 -L <sysroot>), for a build that does not
                    run here natively (optional)
    RECORD_SYSROOT  where gdb finds that build's C library (optional)

From main's first instruction to its return, every machine instruction of the
program's own code is a step, grouped by source line. A call out of the
program (the C library) is run through at full speed: its output appears,
its instructions are not recorded. What is recorded comes from the debug info
alone: the functions, their frames, arguments and locals, the globals the
program's source defines, and the line table.

A loop whose step comes back a fourth time in the same frame is run on at
full speed to its end, its passes counted at one breakpoint. If it made more
than LONG_LOOP passes, it is folded: the first three are recorded, and the
program is started again and run to the pass before the last, from where
recording goes on; once the loop is left, the steps before its last pass are
dropped (a program given the same input runs the same way). The fold says how
many passes it skipped, and the values at both of its ends are the run's own.
A shorter loop is recorded whole, from where the count began, after a start
again."""
import json
import os
import re
import select
import shlex
import shutil
import subprocess
import tempfile
import time
import tty

import gdb

STARTED = time.time()
OUTPUT = os.environ['RECORD_OUTPUT']
INPUT = os.environ.get('RECORD_INPUT') or None
LAUNCH = json.loads(os.environ.get('RECORD_LAUNCH') or '[]')
SYSROOT = os.environ.get('RECORD_SYSROOT') or None
PASSES_SHOWN = 3  # a loop's first passes recorded in full before it is folded
LONG_LOOP = 20  # a loop of at most this many passes is recorded whole
FRAME_BYTES = 512  # at most this much of a frame's memory, from the stack pointer up
GLOBAL_BYTES = 256  # globals larger than this are shown by value only
MAX_STEPS = 20000  # instructions: a run longer than this is cut short, and says so

for command in ('set confirm off', 'set pagination off', 'set width 0', 'set print elements 64',
                'set print repeats 8', 'set print pretty off', 'set print address on',
                'set breakpoint pending off', 'set step-mode off', 'set print frame-arguments all'):
    gdb.execute(command)
if SYSROOT:
    gdb.execute('set sysroot ' + SYSROOT)

executable = gdb.objfiles()[0]
program_file = executable.filename
if gdb.lookup_global_symbol('main') is None:
    with open(OUTPUT, 'w') as out:
        json.dump({'unavailable': 'This build has no debug info (it was compiled without -g), so gdb knows '
                   'neither its source lines nor its variables, and the book does not record its run: '
                   'a build with debug info (the tour\'s, or build type Debug or RelWithDebInfo) '
                   'has its steps.'}, out)
    gdb.execute('quit')
SOURCE = gdb.lookup_global_symbol('main').symtab.fullname()
folder = tempfile.mkdtemp(prefix='record-')


class Run:
    """One run of the program with its standard output on a terminal of its own
    (so that it is line-buffered, as at a terminal), read as it is written."""

    def __init__(self):
        self.master, slave = os.openpty()
        tty.setraw(slave)  # the bytes as written: no \n -> \r\n
        self.slave_name = os.ttyname(slave)
        self.slave = slave
        self.stdout = b''
        self.emulator = None
        stdin = INPUT or os.devnull
        if LAUNCH:
            socket = os.path.join(folder, 'gdb-stub')
            if os.path.exists(socket):
                os.unlink(socket)
            # The stub listens on a socket in a folder of this run's own: no port
            # to pick, none that another user could take or connect to.
            with open(stdin, 'rb') as source, open(os.path.join(folder, 'stderr'), 'wb') as errors:
                self.emulator = subprocess.Popen(LAUNCH + ['-g', socket, program_file], stdin=source,
                                                 stdout=slave, stderr=errors, cwd=folder)
            # The socket's file is there a moment before the stub listens on it:
            # a refused connection never reached the stub, and is tried again.
            for attempt in range(500):
                if self.emulator.poll() is not None:  # it ended: gdb says how far it got
                    gdb.execute('target remote %s' % socket)
                    break
                if os.path.exists(socket):
                    try:
                        gdb.execute('target remote %s' % socket)
                        break
                    except gdb.error as error:
                        if 'Connection refused' not in str(error) or attempt == 499:
                            raise
                time.sleep(0.01)
            else:
                gdb.execute('target remote %s' % socket)
        else:
            gdb.execute('run < %s > %s 2> %s' % (shlex.quote(stdin), shlex.quote(self.slave_name),
                                                  shlex.quote(os.path.join(folder, 'stderr'))))

    def read(self):
        while select.select([self.master], [], [], 0)[0]:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                break
            if not data:
                break
            self.stdout += data
        return self.stdout.decode(errors='replace')

    def end(self):
        if alive():
            gdb.execute('kill')
        if self.emulator:
            try:
                self.emulator.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.emulator.kill()
                self.emulator.wait()
        self.read()
        os.close(self.master)
        os.close(self.slave)


def alive():
    return gdb.selected_inferior().pid != 0 and gdb.selected_thread() is not None


def arch():
    return gdb.newest_frame().architecture()


def is_arm():
    return 'aarch64' in arch().name()


def register_names():
    if is_arm():
        return ['x%d' % n for n in range(31)] + ['sp', 'pc', 'nzcv']
    return ['rax', 'rbx', 'rcx', 'rdx', 'rsi', 'rdi', 'rbp', 'rsp', 'r8', 'r9', 'r10', 'r11',
            'r12', 'r13', 'r14', 'r15', 'rip', 'eflags']


def registers(frame):
    values = {}
    for name in register_names():
        if name == 'nzcv':  # the condition flags: the top four bits of cpsr
            value = int(frame.read_register('cpsr')) & 0xf0000000
        else:
            value = int(frame.read_register(name)) & 0xffffffffffffffff
        values[name] = '0x%x' % value
    return values


def pc_of(frame=None):
    return int((frame or gdb.newest_frame()).pc())


def sp_of(frame=None):
    return int((frame or gdb.newest_frame()).read_register('sp')) & 0xffffffffffffffff


def own_code(pc):
    """Whether pc is in the program's own code: the executable, with line info."""
    line = gdb.find_pc_line(pc)
    return line.symtab is not None and line.symtab.objfile.filename == program_file


def text(value):
    try:
        return str(value)
    except gdb.error as error:
        return '<%s>' % error


def variables(frame):
    """The arguments and the locals in scope at the frame's pc, innermost block
    last: [(name, value text, address or None, size, is argument)]."""
    found, seen = [], set()
    try:
        block = frame.block()
    except RuntimeError:
        return found
    blocks = []
    while block is not None:
        blocks.append(block)
        if block.function is not None:
            break
        block = block.superblock
    for block in reversed(blocks):
        for symbol in block:
            if not (symbol.is_argument or symbol.is_variable) or symbol.name in seen:
                continue
            seen.add(symbol.name)
            address, size = None, None
            try:
                value = symbol.value(frame)
                size = value.type.sizeof
                if value.address is not None:
                    address = int(value.address)
                shown = text(value)
            except (gdb.error, RuntimeError) as error:
                shown = '<%s>' % error
            found.append((symbol.name, shown, address, size, symbol.is_argument))
    return found


def frames():
    """The program's frames, innermost first."""
    chain, frame = [], gdb.newest_frame()
    # A caller's pc is the return address: the call is the instruction before it.
    while frame is not None and own_code(frame.pc() - (1 if chain and frame.type() != gdb.INLINE_FRAME
                                                      else 0)):
        name = frame.name() or '??'
        entry = {'function': name, 'pc': '0x%x' % frame.pc(), 'args': {}, 'locals': {}, 'addresses': {}}
        for variable, shown, address, _, argument in variables(frame):
            entry['args' if argument else 'locals'][variable] = shown
            if argument:
                entry['locals'][variable] = shown
            if address is not None:
                entry['addresses'][variable] = '0x%x' % address
        chain.append(entry)
        if name == 'main':
            break
        frame = frame.older()
    return chain


def frame_memory():
    """The innermost frame's bytes from the stack pointer up to where the caller's
    stack pointer was, labelled: its locals and arguments, the registers it saved,
    the return address. Bytes no name covers are left unlabelled."""
    frame = gdb.newest_frame()
    sp = sp_of(frame)
    caller = frame.older()
    top = sp_of(caller) if caller is not None else sp
    if not sp < top <= sp + FRAME_BYTES:
        top = sp + min(FRAME_BYTES, 64)
    labels = []
    for name, _, address, size, argument in variables(frame):
        if address is not None and size and sp <= address < top:
            labels.append([address - sp, min(size, top - address), name, 'argument' if argument else 'local'])
    labels += [[offset, size, label, kind] for offset, size, label, kind in saved_registers(frame, sp)
               if offset < top - sp]
    labels.sort()
    data = bytes(gdb.selected_inferior().read_memory(sp, top - sp))
    return {'start': '0x%x' % sp, 'bytes': data.hex(), 'labels': labels}


SAVED = {}  # pc -> where the frame's saved registers are, from the stack pointer


def saved_registers(frame, sp):
    """Where the frame has saved registers, as gdb's "info frame" says, counted from
    the stack pointer: the same at each visit of the same pc, so asked once per pc
    (it is slow: under QEMU it reads every register the processor has)."""
    pc = pc_of(frame)
    if pc not in SAVED:
        found = []
        saved = gdb.execute('info frame', to_string=True).split('Saved registers:', 1)
        if len(saved) == 2:
            for register, address in re.findall(r'(\w+) at (0x[0-9a-f]+)', saved[1]):
                offset = int(address, 16) - sp
                if offset < 0:
                    continue
                if register in ('rip', 'pc', 'x30'):
                    # A64's x30 is the link register: what it saves is where to return
                    found.append((offset, 8, 'return address', 'return'))
                else:
                    found.append((offset, 8, 'saved ' + register, 'saved'))
        SAVED[pc] = found
    return SAVED[pc]


def the_globals():
    """The variables defined at file scope by the program's source."""
    main = gdb.lookup_global_symbol('main')
    if main is None or main.symtab is None:
        return []
    symtab, found, seen = main.symtab, [], set()
    for block in (symtab.global_block(), symtab.static_block()):
        for symbol in block:
            if (symbol.is_variable and not symbol.is_function and symbol.symtab is not None
                    and symbol.symtab.filename == symtab.filename and symbol.name not in seen):
                seen.add(symbol.name)
                found.append(symbol)
    return found


def globals_now(symbols):
    values = {}
    for symbol in symbols:
        try:
            value = symbol.value()
            entry = {'value': text(value), 'address': '0x%x' % int(value.address),
                     'size': value.type.sizeof, 'type': str(value.type)}
            if value.type.sizeof <= GLOBAL_BYTES:
                entry['bytes'] = bytes(gdb.selected_inferior().read_memory(
                    int(value.address), value.type.sizeof)).hex()
            values[symbol.name] = entry
        except (gdb.error, RuntimeError):
            pass
    return values


def line_of(pc):
    """The line of the program's source the instruction at pc belongs to, and
    where the line table's run holding pc starts. Code inlined from a header
    belongs to the program's line that it was inlined into."""
    line = gdb.find_pc_line(pc)
    start = int(line.pc)
    if line.symtab is not None and line.symtab.fullname() != SOURCE and pc == pc_of():
        frame = gdb.newest_frame()
        while frame is not None:
            where = frame.find_sal()
            if where.symtab is not None and where.symtab.fullname() == SOURCE:
                return where.line, start
            frame = frame.older()
    return line.line, start


class Recorder:
    def __init__(self):
        self.steps = []  # line steps, each with its instructions
        self.folds = []
        self.previous = None  # the last instruction's full state
        self.visits = {}  # (pc, sp) of a line's start -> times reached
        self.order = []  # (pc, sp, function) of each line start, in order
        self.symbols = None
        self.cut = False
        self.count = 0
        self.segment = 0  # where in the instructions the program's last start or resume was
        self.resumed = False
        self.whole = set()  # loops found short enough to record whole
        self.calls = 0
        self.instances = [0]  # the frames' calls, outermost first

    def segment_pcs(self):
        """The pcs of the instructions recorded since the program last started or
        resumed: after a resume, not the one it resumed at."""
        pcs = [int(i['pc'], 16) for step in self.steps for i in step['instructions']]
        return pcs[self.segment + (1 if self.resumed else 0):]

    def final_state(self, index):
        """The registers after step index's last instruction."""
        registers = dict(self.steps[index]['registers'])
        for instruction in self.steps[index]['instructions'][1:]:
            registers.update(instruction['registers'])
        return {'registers': registers}

    def new_segment(self):
        self.segment = sum(len(step['instructions']) for step in self.steps)
        self.resumed = True
        self.visits, self.order = {}, []

    def state(self, run):
        frame = gdb.newest_frame()
        return {'pc': '0x%x' % pc_of(frame), 'registers': registers(frame), 'frames': frames(),
                'memory': frame_memory(), 'globals': globals_now(self.symbols), 'stdout': run.read()}

    def add(self, run, starts_line):
        """Records the instruction the program stands at."""
        state = self.state(run)
        pc = pc_of()
        line, start = line_of(pc)
        previous = self.previous
        changed = [name for name, value in state['registers'].items()
                   if previous is None or previous['registers'][name] != value]
        function = state['frames'][0]['function'] if state['frames'] else None
        if line == 0 and self.steps:
            # Line 0: code the compiler made for no line of the source (Clang
            # marks some so). It belongs to the step it follows.
            line, starts_line = self.steps[-1]['line'], False
        new = starts_line or not self.steps or self.steps[-1]['line'] != line \
            or self.steps[-1]['function'] != function or len(state['frames']) != self.steps[-1]['depth']
        if new:
            step = dict(state, line=line, function=function, depth=len(state['frames']),
                        changed=changed, instructions=[])
            if self.steps:
                last = self.steps[-1]
                step['changed'] = [name for name, value in state['registers'].items()
                                   if last['registers'][name] != value]
            self.steps.append(step)
        # An instruction keeps what changed since the one before.
        instruction = {'pc': state['pc'], 'changed': changed,
                       'registers': {name: state['registers'][name] for name in changed}}
        for key in ('frames', 'memory', 'globals', 'stdout'):
            if previous is None or previous[key] != state[key]:
                instruction[key] = state[key]
        self.steps[-1]['instructions'].append(instruction)
        self.previous = state
        self.count += 1
        return new

    def undo(self, previous):
        """Forgets the step just added (of one instruction)."""
        self.steps.pop()
        self.previous = previous
        self.count -= 1

    def record(self, run):
        """Steps from where the program stands until main returns (or the
        program ends). Returns a loop to fold, or None when done."""
        main_sp = None
        while alive():
            if self.count >= MAX_STEPS:
                self.cut = True
                return None
            pc, sp = pc_of(), sp_of()
            line, start = line_of(pc)
            starts_line = pc == start
            previous = self.previous
            if self.add(run, starts_line):
                # A step begins: a loop comes back to the same step in the same frame.
                key = (pc, sp, self.instances[-1])
                self.visits[key] = self.visits.get(key, 0) + 1
                self.order.append(key + (gdb.newest_frame().name(),))
                if self.visits[key] > PASSES_SHOWN and key not in self.whole:
                    self.undo(previous)  # the fold begins here
                    return key
            if main_sp is None and gdb.newest_frame().name() == 'main':
                main_sp = sp
            instruction = arch().disassemble(pc)[0]['asm'].split()[0]
            gdb.execute('stepi', to_string=True)
            if not alive():
                return None
            now = pc_of()
            if own_code(now):
                # Each call of a function is a frame of its own, even where a
                # call before it had the same stack pointer.
                if instruction in ('call', 'bl', 'blr'):
                    self.calls += 1
                    self.instances.append(self.calls)
                elif instruction.startswith('ret') and len(self.instances) > 1:
                    self.instances.pop()
                continue
            if instruction.startswith('ret') and (gdb.newest_frame().older() is None or
                                                  not own_code(pc_of(gdb.newest_frame().older()) - 1)):
                return None  # main (or the program's outermost function) returned
            # A call out of the program: run it to its return, at full speed.
            back = int(gdb.newest_frame().read_register('x30')) if is_arm() else \
                int(gdb.parse_and_eval('*(unsigned long *)$sp'))
            here = sp_of()
            stop = gdb.Breakpoint('*0x%x' % back, internal=True)
            stop.condition = '(unsigned long)$sp >= 0x%x' % here
            try:
                gdb.execute('continue', to_string=True)
            finally:
                if stop.is_valid():
                    stop.delete()
        return None

    def loop(self, key):
        """The passes of the loop whose line start key was reached again: the line
        starts of the same function since its first visit, in order."""
        firsts = [i for i, entry in enumerate(self.order) if entry[:3] == key]
        cycle = []
        for entry in self.order[firsts[-2]:firsts[-1]]:
            if entry[1:3] == key[1:] and entry[:3] not in cycle:
                cycle.append(entry[:3])
        return cycle


def start(chain=()):
    """Starts the program and stops at main's first instruction, or, for each
    (pc, n) of chain in turn, at the n-th time after the last stop that it
    reaches pc."""
    places = list(chain) or [(None, 1)]
    where = gdb.Breakpoint('*main' if places[0][0] is None else '*0x%x' % places[0][0], internal=True)
    where.ignore_count = places[0][1] - 1
    run = Run()
    if LAUNCH:
        gdb.execute('continue', to_string=True)
    where.delete()
    for pc, n in places[1:]:
        where = gdb.Breakpoint('*0x%x' % pc, internal=True)
        where.ignore_count = n - 1
        gdb.execute('continue', to_string=True)
        where.delete()
    return run


def fold(recorder, key):
    """Runs the loop whose line start key the program stands at, a fourth time
    in its frame, to its end at full speed, counting the times the loop's frame
    comes back there. Returns how many times it did in all, and (pc, n) for the
    time before the last: the n-th time, in any frame, since the program last
    started or resumed, that it reached pc."""
    pc, sp = key[0], key[1]
    count = sum(1 for address in recorder.segment_pcs() if address == pc) + 1  # + where it stands
    visits = [count]  # the last two counts, in any frame, at a visit in the loop's frame
    total = recorder.visits[key]
    frame = gdb.newest_frame()

    class Counter(gdb.Breakpoint):
        def stop(self):
            nonlocal count, total
            count += 1
            if sp_of() == sp:
                total += 1
                visits.append(count)
                del visits[:-2]
            return False

    class Leave(gdb.Breakpoint):
        def stop(self):
            return gdb.newest_frame() == frame

    block = gdb.block_for_pc(pc)
    while block.function is None and block.superblock is not None:
        block = block.superblock
    # The loop is left at a line of its function that none of its passes had.
    lines = {gdb.find_pc_line(p).line for p, _, _ in recorder.loop(key)}
    breakpoints = [Counter('*0x%x' % pc, internal=True)]
    exits = {entry.pc for entry in block.function.symtab.linetable()
             if block.start <= entry.pc < block.end and entry.line not in lines and entry.line > 0}
    breakpoints += [Leave('*0x%x' % p, internal=True) for p in sorted(exits)]
    # and where its function returns (a function's own frame: code inlined into
    # another has no return of its own)
    outer = frame
    while outer.type() == gdb.INLINE_FRAME and outer.older() is not None:
        outer = outer.older()
    try:
        breakpoints.append(gdb.FinishBreakpoint(outer, internal=True))
    except (ValueError, gdb.error):
        pass
    try:
        gdb.execute('continue', to_string=True)
    finally:
        for breakpoint in breakpoints:
            if breakpoint.is_valid():
                breakpoint.delete()
    return total, (pc, visits[0])


def trim(recorder, fold):
    """Recording resumed a pass early, not knowing which line the loop leaves
    from. Now that it has left: the last pass is the one that ended where it
    left, and began at the loop's line after that one. The steps before it are
    dropped, and the fold counts its passes up to it."""
    steps, after, depth = recorder.steps, fold['after'], fold['depth']
    order = [p for p, _, _ in fold['loop']]
    sps = {p: s for p, s, _ in fold['loop']}

    def in_loop(step):
        return step['depth'] == depth and int(step['pc'], 16) in sps and \
            sp_of_step(step) == sps[int(step['pc'], 16)]

    leave = next((n for n in range(after, len(steps))
                  if steps[n]['depth'] < depth or steps[n]['depth'] == depth and not in_loop(steps[n])),
                 len(steps))
    last = max((n for n in range(after, leave) if in_loop(steps[n])), default=None)
    if last is None:
        return
    first = order[(order.index(int(steps[last]['pc'], 16)) + 1) % len(order)]
    kept = max(n for n in range(after, leave) if in_loop(steps[n]) and int(steps[n]['pc'], 16) == first)
    # The passes: the key's visits in the loop's frame, but the three recorded
    # and the last; one fewer where the last pass begins after the key's line.
    fold['passes'] = fold['visits'] - PASSES_SHOWN - 1 - (0 if first == fold['key'] else 1)
    fold['line'] = steps[kept]['line']
    dropped = kept - after
    if dropped:
        del steps[after:kept]
        for later in recorder.folds:
            if later['after'] > after:
                later['after'] -= dropped
    # The first step kept follows the step before the fold: what changed is
    # counted from there, and its first instruction holds everything.
    step, before = steps[after], steps[after - 1]
    last_state = recorder.final_state(after - 1)
    step['changed'] = [name for name, value in step['registers'].items() if before['registers'][name] != value]
    first_instruction = step['instructions'][0]
    first_instruction['changed'] = [name for name, value in step['registers'].items()
                                    if last_state['registers'][name] != value]
    first_instruction['registers'] = {name: step['registers'][name] for name in first_instruction['changed']}
    for key in ('frames', 'memory', 'globals', 'stdout'):
        first_instruction[key] = step[key]


def sp_of_step(step):
    return int(step['registers']['sp' if 'sp' in step['registers'] else 'rsp'], 16)


def main():
    recorder = Recorder()
    link_main = int(gdb.parse_and_eval('(unsigned long)&main'))
    recorder.symbols = the_globals()
    run = start()
    run_main = int(gdb.parse_and_eval('(unsigned long)&main'))
    names = register_names()
    chain = []
    while True:
        key = recorder.record(run)
        if key is None:
            break
        before = recorder.steps[-1]
        loop = recorder.loop(key)
        depth = len(recorder.previous['frames'])
        here = (key[0], sum(1 for address in recorder.segment_pcs() if address == key[0]) + 1)
        visits, again = fold(recorder, key)
        short = visits <= LONG_LOOP
        # A short loop is recorded whole: from where it stopped. A long one from
        # the pass before its last.
        chain.append(here if short else again)
        run.end()
        run = start(chain)
        recorder.new_segment()
        if short:
            recorder.whole.update(loop)
            continue
        recorder.folds.append({'after': len(recorder.steps), 'key': key[0], 'loop': loop, 'depth': depth,
                               'visits': visits, 'function': gdb.newest_frame().name(),
                               'before': before['frames'][0]['locals'] if before['frames'] else {}})
    status = None
    if alive():
        gdb.execute('continue', to_string=True)
    try:
        status = int(gdb.parse_and_eval('$_exitcode'))
    except (gdb.error, TypeError):
        status = None
    run.end()
    for fold_ in reversed(recorder.folds):
        trim(recorder, fold_)
    for fold_ in recorder.folds:
        for key in ('key', 'loop', 'depth', 'visits'):
            del fold_[key]
        if fold_['after'] < len(recorder.steps):
            resumed = recorder.steps[fold_['after']]
            fold_['resumed'] = resumed['frames'][0]['locals'] if resumed['frames'] else {}
    steps = []
    for step in recorder.steps:
        step = dict(step)
        del step['depth']
        steps.append(step)
    recording = {
        'arch': 'aarch64' if names[0] == 'x0' else 'x86-64',
        'registers': names,
        'link_main': '0x%x' % link_main,
        'run_main': '0x%x' % run_main,
        'load_offset': '0x%x' % (run_main - link_main),
        'steps': steps,
        'folds': recorder.folds,
        'instructions': sum(len(step['instructions']) for step in steps),
        'cut_short': recorder.cut,
        'end': {'status': status, 'stdout': run.stdout.decode(errors='replace')},
        'runs': len(chain) + 1,
        'seconds': round(time.time() - STARTED, 2),
    }
    with open(OUTPUT, 'w') as out:
        json.dump(recording, out, separators=(',', ':'))


try:
    main()
except Exception as error:  # the book says the recording failed, and why
    with open(OUTPUT, 'w') as out:
        json.dump({'error': '%s: %s' % (type(error).__name__, error)}, out)
    raise
finally:
    shutil.rmtree(folder, ignore_errors=True)
