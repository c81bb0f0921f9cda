"""Runs inside gdb: replays one page's recording against a run of its own,
instruction by instruction, and writes every difference it finds (JSON).

started as the book's scripts for gdb are (book/gdbside.py, whose terminal
for the program's output it uses), with the settings {"recording", "result",
"input", "launch", "sysroot"}; the environment is the one the book's runs have.

Written apart from the recorder (book/record_gdb.py), on purpose: the program
is started on its own, its standard output on a terminal as in the recorded
run; each instruction of the program's own code is stepped, and a call out of
it (the C library) is run to its return at full speed; calls and returns are
followed here, so that the chain of functions does not depend on gdb's
unwinding. At each recorded instruction the machine is read and compared with
the page: the pc, the line, every register, the frames (functions, arguments,
locals, their addresses, which are constants, not set yet or set early), the
memory pane's bytes and labels, the globals, the output so far. Where the page
folds a loop's passes or a repeated call, the run goes on at full speed to the
state the page resumes at, counting the passes and the calls; at the end, the
output, the exit status and the calls of each function.

What differs between any two runs, and only that, may differ: the stack
protector's canary and the pointer guard (from AT_RANDOM), and a value mangled
with the guard where the program's own code cannot have made it (in the C
library's frames, or in a register as the library left it). Each is one word
of the recorded run throughout, and another random word than this run's."""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

import gdb

gdbside = None  # book/gdbside.py, imported by main()

MASK = (1 << 64) - 1
# The page shows values as gdb prints them with these settings.
PRINTING = ('set print elements 64', 'set print repeats 8', 'set print pretty off',
            'set print address on', 'set print frame-arguments all', 'set width 0')
MAX_DIFFERENCES = 60


def is_arm():
    return 'aarch64' in gdb.newest_frame().architecture().name()


def register_names():
    if is_arm():
        return ['x%d' % n for n in range(31)] + ['sp', 'pc', 'nzcv']
    return ['rax', 'rbx', 'rcx', 'rdx', 'rsi', 'rdi', 'rbp', 'rsp', 'r8', 'r9', 'r10', 'r11',
            'r12', 'r13', 'r14', 'r15', 'rip', 'eflags']


def register(name):
    frame = gdb.newest_frame()
    if name == 'nzcv':
        return int(frame.read_register('cpsr')) & 0xf0000000
    return int(frame.read_register(name)) & MASK


def pc():
    return register('pc')


def sp():
    return register('sp')


def memory(address, size):
    return bytes(gdb.selected_inferior().read_memory(address, size))


def word(address):
    return int.from_bytes(memory(address, 8), 'little')


def start(given, folder):
    """The program started and stopped at main's first instruction."""
    output = gdbside.Output(folder)
    gdb.Breakpoint('*main', internal=True, temporary=True)
    emulator = None
    if given['launch']:
        socket = os.path.join(folder, 'stub')
        with open(given['input'] or os.devnull, 'rb') as stdin, open(output.errors_path, 'wb') as errors:
            emulator = subprocess.Popen(given['launch'] + ['-g', socket, gdb.objfiles()[0].filename],
                                        stdin=stdin, stdout=output.slave, stderr=errors)
        for attempt in range(1000):
            if os.path.exists(socket):
                try:
                    gdb.execute('target remote %s' % socket, to_string=True)
                    break
                except gdb.error:
                    if attempt == 999:
                        raise
            time.sleep(0.01)
        gdb.execute('continue', to_string=True)
    else:
        gdb.execute('run < %s > %s 2> %s' % (shlex.quote(given['input'] or os.devnull),
                                             shlex.quote(output.name), shlex.quote(output.errors_path)),
                    to_string=True)
    return output, emulator


def alive():
    return gdb.selected_inferior().pid != 0 and gdb.selected_thread() is not None


def own(address):
    """Whether address lies in the program's own code: its executable, with lines."""
    found = gdb.find_pc_line(address)
    return found.symtab is not None and found.symtab.objfile == gdb.objfiles()[0]


def function_at(address):
    block = gdb.block_for_pc(address)
    while block is not None and block.function is None:
        block = block.superblock
    return block


class Random:
    """The per-process random words of this run, and of the recorded one as its
    differences reveal them (each must be one word throughout)."""

    def __init__(self):
        if is_arm():
            self.canary = self.symbol_word('__stack_chk_guard')
            self.guard = self.symbol_word('__pointer_chk_guard')
        else:
            base = int(gdb.parse_and_eval('$fs_base')) & MASK
            self.canary, self.guard = word(base + 0x28), word(base + 0x30)
        self.recorded = {}

    @staticmethod
    def symbol_word(name):
        try:
            return word(int(gdb.parse_and_eval('(unsigned long)&%s' % name)))
        except gdb.error:
            return None

    def demangled(self, value, guard):
        if is_arm():
            return value ^ guard
        value = ((value >> 0x11) | (value << (64 - 0x11))) & MASK
        return value ^ guard

    def explains(self, mine, recorded, mangled=False):
        """Whether two differing 64-bit words are one random word of each run,
        or, where mangled may be (the C library's frames), one value mangled
        with each run's pointer guard."""
        if self.canary is not None and mine == self.canary:
            return self.learn('canary', recorded, mine)
        if self.guard is not None and mine == self.guard:
            return self.learn('pointer guard', recorded, mine)
        if mangled and self.guard is not None:
            # a value mangled with the guard (glibc's jump buffers): the same value
            # under the recorded run's guard, which must then be one word throughout
            value = self.demangled(mine, self.guard)
            return self.learn('pointer guard', self.demangled(recorded, value), self.guard)
        return False

    def learn(self, name, value, mine):
        """Whether value is the recorded run's word of that name: the first one
        met is taken as it, if it is another random word than this run's (two
        random 64-bit words differ in about 32 bits; in fewer than 8, with a
        chance of 1 in 4 billion)."""
        if name not in self.recorded and bin(value ^ mine).count('1') < 8:
            return False
        return self.recorded.setdefault(name, value) == value


class Frame:
    """A call of the program's own code, followed here: where it returns to, and
    the registers at its first instruction (what it may save)."""

    def __init__(self, name, back, entry):
        self.name, self.back, self.entry = name, back, entry
        # the stack pointer once it has returned: above the return address a
        # call pushed (x86-64), or where it was (A64, whose bl pushes nothing)
        self.returned_sp = entry['sp' if 'sp' in entry else 'rsp'] + (0 if 'sp' in entry else 8)
        self.line = {}  # function (the call's own, or one inlined into it) -> its line now
        self.finished = {}  # function -> the lines it has left, in this call
        self.first = {}  # (function, variable) -> the value this call first had
        self.values = {}  # (function, variable) -> ((address, value) last seen in its frame, the line of its last write)
        self.addresses = {}  # variable -> its address, as gdb had it while this call ran

    def arrive(self, function, line):
        if line and self.line.get(function, line) != line:
            self.finished.setdefault(function, set()).add(self.line[function])
        if line:
            self.line[function] = line

    def written(self, function, name, value, address):
        """The line this call was at when the variable's value last changed in
        place (read at another address, where a prologue's debug information
        has it, it was not written)."""
        last, line = self.values.get((function, name), ((address, value), None))
        if last[0] == address and value != last[1]:
            line = self.line.get(function)
        self.values[(function, name)] = ((address, value), line)
        return line

    def set_yet(self, function, declared, with_code):
        """Whether a local declared at that line is set: this call has left its
        line, or, where the line has no code of its own (with_code: the lines
        that have), a line after it."""
        finished = self.finished.get(function, ())
        if not declared:
            return True
        if declared in with_code:
            return declared in finished
        return any(line >= declared for line in finished)


def bare(name):
    """A function's name without its parameters: fib(int) is fib."""
    return name.split('(')[0]


def value_text(value):
    try:
        return str(value)
    except gdb.error as error:
        return '<%s>' % error


def variables(frame):
    """The arguments, locals and constants in scope at the frame's pc: of two with
    one name, the innermost."""
    found = {}
    try:
        block = frame.block()
    except RuntimeError:
        return found
    while block is not None:
        for symbol in block:
            if symbol.name in found or symbol.is_function:
                continue
            if not (symbol.is_argument or symbol.is_variable or symbol.is_constant):
                continue
            address, size = None, None
            try:
                value = symbol.value(frame)
                size = value.type.sizeof
                if value.address is not None:
                    address = int(value.address)
                shown = value_text(value)
            except (gdb.error, RuntimeError) as error:
                shown = '<%s>' % error
            found[symbol.name] = {'value': shown, 'address': address, 'size': size,
                                  'argument': symbol.is_argument, 'constant': symbol.is_constant,
                                  'line': symbol.line}
        if block.function is not None:
            break
        block = block.superblock
    return found


def the_globals():
    """The variables the program's source defines at file scope, by name."""
    main = gdb.lookup_global_symbol('main')
    found = {}
    for block in (main.symtab.global_block(), main.symtab.static_block()):
        for symbol in block:
            if symbol.is_variable and symbol.symtab is not None \
                    and symbol.symtab.filename == main.symtab.filename and symbol.name not in found:
                found[symbol.name] = symbol
    return found


class Check:
    """The replay of one recording against the run, and the differences found."""

    def __init__(self, recording):
        self.recording = recording
        self.differences = []
        self.names = register_names()
        self.random = Random()
        self.symbols = the_globals()
        self.random_words = set()  # the addresses of words found to differ as random
        self.calls_made = {'main': 1}  # function -> its calls in the run, as counted here
        self.visits = {}  # (call, pc) -> the times this replay compared an instruction there
        self.code_lines = None
        self.gdb_agrees = True  # whether gdb's frames are the calls followed, at this instruction
        self.source = gdb.lookup_global_symbol('main').symtab.fullname()
        self.where = ''

    def differ(self, what, recorded, machine):
        self.differences.append({'where': self.where, 'what': what, 'page': recorded, 'machine': machine})

    # --- one instruction -------------------------------------------------
    def same_register(self, name, recorded, mine):
        """A register's value: a mangled word only as the C library left it
        (at main's start, or as a call out of the program returned)."""
        return recorded == mine or self.random.explains(mine, recorded, self.from_library.get(name) == mine)

    def same_bytes(self, recorded, mine, base):
        """Byte strings (from address base) equal but for whole aligned words
        explained as random, whose addresses are noted."""
        if recorded == mine:
            return True
        if len(recorded) != len(mine):
            return False
        for at in range(0, len(mine), 8):
            a, b = recorded[at:at + 8], mine[at:at + 8]
            if a == b:
                continue
            # the program's own code mangles nothing: only the C library's frames,
            # above main's, hold mangled words
            if not (len(a) == 8 and self.random.explains(int.from_bytes(b, 'little'), int.from_bytes(a, 'little'),
                                                         base + at >= self.library_frames)):
                return False
            self.random_words.add(base + at)
        return True

    def compare(self, state, chain, line_ok):
        self.library_frames = chain[0].returned_sp
        here = pc()
        if int(state['pc'], 16) != here:
            self.differ('pc', state['pc'], '0x%x' % here)
            return False
        for name in self.names:
            mine = register(name)
            recorded = state['registers'].get(name)
            if recorded is None or not self.same_register(name, int(recorded, 16), mine):
                self.differ('register ' + name, recorded, '0x%x' % mine)
        if not line_ok[0]:
            self.differ('line', line_ok[1], line_ok[2])
        self.arrive(chain)
        self.visits[id(chain[-1]), here] = self.visits.get((id(chain[-1]), here), 0) + 1
        self.compare_frames(state['frames'], chain)
        self.compare_memory(state['memory'], chain)
        self.compare_globals(state['globals'])
        now = self.output.read()
        if state['stdout'] != now:
            self.differ('output so far', state['stdout'], now)
        if state.get('stderr', '') != self.output.read_errors():
            self.differ('standard error so far', state.get('stderr', ''), self.output.read_errors())
        return True

    def newest_own(self):
        """gdb's newest frame that the page shows: code inlined from a header (a
        library's strchr) is shown as the line and frame of the program's that
        it was inlined into, so its frames are passed over."""
        frame = gdb.newest_frame()
        while frame.type() == gdb.INLINE_FRAME:
            line = gdb.find_pc_line(frame.pc())
            if line.symtab is None or line.symtab.fullname() != self.source:
                frame = frame.older()
            else:
                break
        return frame

    def true_chain(self, chain):
        """The frames, innermost first, as gdb reads them, and whether gdb's chain
        is the one followed here: the same functions, each caller at the return
        address of its callee, and each call's frame where it is (gdb unwinds the
        stack pointer its caller has once it returns). Where it is not (Clang's
        A64 prologues and epilogues, which its unwind tables do not cover), gdb
        cannot tell the frame's values either."""
        frames, frame = [], self.newest_own()
        real = len(chain) - 1
        while frame is not None and real >= 0:
            name = frame.name() or '??'
            if frame.type() != gdb.INLINE_FRAME:
                if bare(name) != bare(chain[real].name) or (
                        real < len(chain) - 1 and frame.pc() != chain[real + 1].back) \
                        or self.frame_end(frame) not in (None, chain[real].returned_sp):
                    return frames, False
                real -= 1
            frames.append({'function': name, 'pc': '0x%x' % frame.pc(), 'variables': variables(frame),
                           'call': chain[real + (0 if frame.type() == gdb.INLINE_FRAME else 1)]})
            frame = frame.older()
        return frames, real < 0

    @staticmethod
    def frame_end(frame):
        """Where gdb has the frame's caller's stack pointer: its caller's frame's,
        or, for the innermost frame, its 'frame at' (main's caller is not shown);
        None for an outer frame without a caller shown."""
        older = frame.older()
        while older is not None and older.type() == gdb.INLINE_FRAME:
            older = older.older()
        if older is not None:
            return int(older.read_register('sp')) & MASK
        if frame != gdb.newest_frame():
            return None
        found = re.search(r'frame at (0x[0-9a-f]+)', gdb.execute('info frame', to_string=True))
        return int(found.group(1), 16) if found else None

    def arrive(self, chain):
        """The innermost call, and each function inlined into it, is at the line
        of its frame's pc now."""
        frame = gdb.newest_frame()
        while frame is not None:
            where = frame.find_sal()
            if where.symtab is not None and where.symtab.fullname() == self.source:
                chain[-1].arrive(frame.name() or '??', where.line)
            if frame.type() != gdb.INLINE_FRAME:
                break
            frame = frame.older()

    def compare_frames(self, recorded, chain):
        frames, agrees = self.true_chain(chain)
        self.gdb_agrees = agrees
        names = [frame['function'] for frame in recorded]
        if not agrees:
            followed = [frame.name for frame in reversed(chain)]
            if [bare(name) for name in names] != [bare(name) for name in followed]:
                self.differ('frames (gdb\'s unwinding is not the chain of calls followed: '
                            'functions, innermost first)', names, followed)
            return
        if names != [frame['function'] for frame in frames]:
            self.differ('frames (functions, innermost first)', names, [frame['function'] for frame in frames])
            return
        for depth, (page, mine) in enumerate(zip(recorded, frames)):
            label = 'frame %d (%s)' % (depth, mine['function'])
            if page['pc'] != mine['pc']:
                self.differ(label + ' pc', page['pc'], mine['pc'])
            values = {name: v['value'] for name, v in mine['variables'].items()}
            arguments = {name: v['value'] for name, v in mine['variables'].items() if v['argument']}
            if page.get('args', {}) != arguments:
                self.differ(label + ' arguments', page.get('args'), arguments)
            shown = page.get('locals', {})
            if shown != values:
                self.differ(label + ' arguments and locals', shown, values)
            # The innermost call's local is not at an address of its caller's
            # frame: there (a prologue's) gdb's address is not yet the local's.
            addresses = {name: '0x%x' % v['address'] for name, v in mine['variables'].items()
                         if v['address'] is not None and not (
                             depth == 0 and not v['argument'] and v['address'] >= chain[-1].returned_sp)}
            if page.get('addresses', {}) != addresses:
                self.differ(label + ' addresses', page.get('addresses'), addresses)
            self.compare_claims(label, page, mine)

    def compare_claims(self, label, page, mine):
        """What the page says of the locals besides their values: which are
        constants of the debug information, which are not set yet (their line
        has not run, and their bytes are what the call found there) and which
        the compiler set before their line."""
        call, function = mine['call'], mine['function']
        with_code = self.lines_with_code()
        constants = []
        for name, variable in mine['variables'].items():
            if variable['constant']:
                constants.append(name)
                continue
            if variable['argument']:
                continue
            # Memory is the call's own once it lies at or above the stack
            # pointer: what it first held there is what the call found.
            in_frame = variable['address'] is None or variable['address'] >= sp()
            first = call.first.setdefault((function, name), variable['value']) if in_frame \
                else variable['value']
            written = call.written(function, name, variable['value'], variable['address']) \
                if in_frame and variable['address'] is not None else None
            said = [key for key in ('not_set', 'set_early') if name in page.get(key, [])]
            if call.set_yet(function, variable['line'], with_code):
                allowed, why = [[]], 'its line has run'
            elif variable['value'] == first:
                allowed, why = [['not_set']], 'its line has not run and it holds what the call found'
            elif variable['address'] is not None and in_frame and variable['line'] not in with_code \
                    and (written or 0) > variable['line']:
                allowed, why = [[]], 'a line after its declaration, which has no code, wrote it in its frame'
            else:
                # changed before its line ran: by the compiler's code before it,
                # by its own line, or (a line without code) by a line after it
                now = call.line.get(function)
                own = now == variable['line'] or (variable['line'] not in with_code and now > variable['line'])
                allowed = [['not_set'], ['set_early']] + ([[]] if own else [])
                why = 'its line has not run, and it changed %s' % (
                    'as its line (or one after it) runs' if own else 'before')
            if said not in allowed:
                shown = ' and '.join(key.replace('_', ' ') for key in said) or 'set'
                self.differ('%s: %s shown as %s' % (label, name, shown), shown, why)
        if sorted(page.get('constants', [])) != sorted(constants):
            self.differ('%s constants' % label, page.get('constants', []), constants)

    def lines_with_code(self):
        """The lines of the program's source that its line table gives code: an
        entry with at least one byte before the next (an entry at the address
        of the next has none: its line was folded into another's)."""
        if self.code_lines is None:
            entries = list(gdb.lookup_global_symbol('main').symtab.linetable())
            self.code_lines = {entry.line for entry, after in zip(entries, entries[1:])
                               if entry.line > 0 and after.pc > entry.pc}
        return self.code_lines

    def compare_memory(self, shown, chain):
        here = sp()
        if int(shown['start'], 16) != here:
            self.differ('memory pane start', shown['start'], '0x%x' % here)
            return
        recorded = bytes.fromhex(shown['bytes'])
        mine = memory(here, len(recorded))
        if not self.same_bytes(recorded, mine, here):
            words = [(offset, recorded[offset:offset + 8].hex(), mine[offset:offset + 8].hex())
                     for offset in range(0, len(mine), 8) if recorded[offset:offset + 8] != mine[offset:offset + 8]]
            again = all(here + offset in self.random_words for offset, _, _ in words)
            self.differ('memory pane bytes (offset, page, machine)%s' % (
                ': a random word that differed as such earlier, now with another value on the '
                'page than there (the page joins two runs)' if again else ''), None, words)
        self.compare_labels(shown['labels'], mine, here, chain)

    def compare_labels(self, labels, mine, here, chain):
        """Each label against the calls followed: a return address is where its
        call returns to, a saved register holds what the register was when its
        call began, a variable lies where gdb has it, and the caller's frame
        begins where the innermost call's ends."""
        innermost = chain[-1]
        caller = chain[-2] if len(chain) > 1 else None
        if self.gdb_agrees:  # else gdb's addresses are not this call's: the last it agreed on are
            innermost.addresses.update({name: variable['address'] for name, variable
                                        in variables(self.newest_own()).items() if variable['address'] is not None})

        def differ(label, offset, page, machine):
            self.differ('memory label %r at +%d' % (label, offset), page, machine)

        for offset, size, label, kind in labels:
            value = int.from_bytes(mine[offset:offset + 8], 'little')
            call, what = innermost, label
            if kind == 'caller':
                if label.endswith('(the caller\'s)') or label.endswith('(main\'s caller)'):
                    if here + offset != innermost.returned_sp:
                        differ(label, offset, '0x%x' % (here + offset),
                               '%s\'s frame ends at 0x%x' % (innermost.name, innermost.returned_sp))
                    continue
                owner, _, what = label.partition('\'s ')
                if caller is None or owner != caller.name:
                    differ(label, offset, owner, caller.name if caller else 'main has no caller followed')
                    continue
                call = caller
            if what.endswith('return address'):
                if value != call.back:
                    differ(label, offset, '0x%x' % value, 'the return address is 0x%x' % call.back)
            elif what.startswith('saved '):
                register_name = what.split()[-1]
                was = call.entry.get(register_name)
                if was is None or value != was:
                    differ(label, offset, '0x%x' % value, '%s was %s when %s began' % (
                        register_name, '?' if was is None else '0x%x' % was, call.name))
            elif kind in ('local', 'argument', 'leftover') or (kind == 'caller' and what in call.addresses):
                address = call.addresses.get(what)
                if address != here + offset and (address is not None or self.gdb_agrees):
                    differ(label, offset, '0x%x' % (here + offset),
                           None if address is None else '0x%x' % address)
            else:
                differ(label, offset, kind, 'a label this check does not know')

    def compare_globals(self, shown):
        mine = {}
        for name, symbol in self.symbols.items():
            try:
                value = symbol.value()
            except (gdb.error, RuntimeError):
                continue
            entry = {'value': value_text(value), 'address': '0x%x' % int(value.address),
                     'size': value.type.sizeof, 'type': str(value.type)}
            if 'bytes' in shown.get(name, {}):
                entry['bytes'] = memory(int(value.address), value.type.sizeof).hex()
            mine[name] = entry
        if shown != mine:
            self.differ('globals', shown, mine)

    # --- the run ---------------------------------------------------------
    def step(self, chain):
        """One instruction of the program's own code; a call out of it is run
        to its return. Returns False once main has returned."""
        here = pc()
        operation = gdb.newest_frame().architecture().disassemble(here)[0]['asm'].split()[0]
        before = sp()
        gdb.execute('stepi', to_string=True)
        if not alive():
            return False
        now = pc()
        if own(now):
            if operation in ('call', 'bl', 'blr'):
                back = register('x30') if is_arm() else word(sp())
                entry = {name: register(name) for name in self.names}
                block = function_at(now)
                chain.append(Frame(bare(block.function.name) if block else '??', back, entry))
                self.calls_made[chain[-1].name] = self.calls_made.get(chain[-1].name, 0) + 1
            elif operation.startswith('ret'):
                chain.pop()
            return True
        if operation.startswith('ret'):
            chain.pop()
            return False  # main returned into the C library
        # a call out of the program: on to where it returns, in this frame
        back = register('x30') if is_arm() else word(sp())
        frame_sp = before

        class Back(gdb.Breakpoint):
            def stop(self):
                return sp() >= frame_sp

        stop = Back('*0x%x' % back, internal=True)
        try:
            gdb.execute('continue', to_string=True)
        finally:
            if stop.is_valid():
                stop.delete()
        if alive():
            self.from_library = {name: register(name) for name in self.names}
        return alive()

    def run_through(self, fold, state, chain):
        """Runs on at full speed from the step before the fold to the recorded
        state it resumes at: the loop's pc with the same stack pointer and
        registers (but the random words). The loop runs in one frame, so the
        chain of calls is the same there. Counts the passes the fold skips: the
        times the resumed pc is reached in that frame before it."""
        target = int(state['pc'], 16)
        target_sp = int(state['registers']['sp' if 'sp' in state['registers'] else 'rsp'], 16)
        hits = [0]
        check = self

        class Pass(gdb.Breakpoint):
            def stop(self):
                if sp() != target_sp:
                    return False
                hits[0] += 1
                return all(check.same_register(name, int(state['registers'][name], 16), register(name))
                           for name in check.names)

        # The run stands at the instruction after the step before the fold: it may
        # be the loop's start already, where a breakpoint does not stop.
        if pc() == target and sp() == target_sp:
            hits[0] += 1
            if all(self.same_register(name, int(state['registers'][name], 16), register(name))
                   for name in self.names):
                return self.passes_skipped(fold, hits[0], chain, target)
        breakpoint = Pass('*0x%x' % target, internal=True)
        made = {}
        counters = [self.Entry(made, name, address) for name, address in self.functions()]
        try:
            gdb.execute('continue', to_string=True)
        finally:
            for placed in [breakpoint] + counters:
                if placed.is_valid():
                    placed.delete()
        for name, count in made.items():
            self.calls_made[name] = self.calls_made.get(name, 0) + count
        if not (alive() and pc() == target):
            return False
        returned = 0
        while len(chain) > 1 and sp() >= chain[-1].returned_sp:
            chain.pop()  # a call that returned meanwhile
            returned += 1
        if 'calls' in fold:
            # a call run to its return: the calls of its function made meanwhile,
            # itself included (entered before the run went on, where it returned)
            counted = made.get(bare(fold['function']), 0) + returned
            if counted != fold['calls']:
                self.differ('the calls the folded call made', fold['calls'], counted)
        return self.passes_skipped(fold, hits[0], chain, target)

    class Entry(gdb.Breakpoint):
        """Counts the calls of a function of the program, run at full speed."""

        def __init__(self, counts, name, address):
            super().__init__('*0x%x' % address, internal=True)
            self.counts, self.name = counts, name

        def stop(self):
            self.counts[self.name] = self.counts.get(self.name, 0) + 1
            return False

    def functions(self):
        """The program's functions with code: (name, entry address)."""
        main = gdb.lookup_global_symbol('main')
        found = {}
        for block in (main.symtab.global_block(), main.symtab.static_block()):
            for symbol in block:
                if symbol.is_function and symbol.symtab is not None \
                        and symbol.symtab.filename == main.symtab.filename:
                    try:
                        found[bare(symbol.name)] = int(symbol.value().address)
                    except (gdb.error, TypeError):
                        pass
        found.pop('main', None)  # called once, by the C library
        return sorted(found.items())

    def passes_skipped(self, fold, hits, chain, target):
        """The fold's count against the run's: the passes before the one the page
        resumes at, and which passes those were (the loop's start, counted in its
        call, the passes the page shows before the fold included)."""
        if fold.get('passes') is None:
            return True
        if hits - 1 != fold['passes']:
            self.differ('the passes the fold skips', fold['passes'], hits - 1)
        shown = self.visits.get((id(chain[-1]), target), 0)
        for key, counted in (('first_pass', shown + 1), ('last_pass', shown + hits - 1)):
            if key in fold and fold[key] != counted:
                self.differ('the fold\'s %s' % key.replace('_', ' '), fold[key], counted)
        return True

    def run(self, output):
        self.output = output
        chain = [Frame('main', register('x30') if is_arm() else word(sp()),
                       {name: register(name) for name in self.names})]
        self.from_library = dict(chain[0].entry)  # the registers as the C library left them
        folds = {fold['after']: fold for fold in self.recording['folds']}
        # calls run to their return without recording, as they repeat an earlier call
        folds.update({fold['after']: dict(fold, passes=None)
                      for fold in (self.recording.get('calls') or {}).get('folded', [])})
        state = {}
        compared = 0
        steps = self.recording['steps']
        stack = 'sp' if 'sp' in self.names else 'rsp'
        for number, step in enumerate(steps):
            for index, instruction in enumerate(step['instructions']):
                self.where = 'step %d (line %d), instruction %d' % (number + 1, step['line'], index + 1)
                registers = dict(state.get('registers', {}))
                registers.update(instruction['registers'])
                state = dict(state, pc=instruction['pc'], registers=registers)
                for name in ('frames', 'memory', 'globals', 'stdout', 'stderr'):
                    if name in instruction:
                        state[name] = instruction[name]
                if index == 0:
                    at = dict(step, stderr=step.get('stderr', ''))
                    mismatch = [name for name in ('pc', 'registers', 'frames', 'memory', 'globals', 'stdout')
                                if at[name] != state[name]]
                    if mismatch:
                        self.differ('the step\'s own state and its first instruction\'s', mismatch, None)
                    if number in folds:
                        self.where += ', after the fold'
                        if not self.run_through(folds[number], state, chain):
                            self.differ('the run never reaches where the page resumes after its fold',
                                        state['pc'], '0x%x' % pc() if alive() else 'the program ended')
                            return compared
                if compared == 0 and int(state['registers'][stack], 16) != sp():
                    self.differ('the stack pointer at main\'s first instruction: the program\'s environment is '
                                'not the recorded run\'s (was the book made in another environment? make it '
                                'again in this one)', state['registers'][stack], '0x%x' % sp())
                    return compared
                line = self.line_check(step['line'], int(instruction['pc'], 16), index)
                if not self.compare(state, chain, line):
                    return compared
                compared += 1
                if len(self.differences) >= MAX_DIFFERENCES:
                    self.differ('stopped comparing: too many differences', None, None)
                    return compared
                last = number == len(steps) - 1 and index == len(step['instructions']) - 1
                if not last and not self.step(chain):
                    self.differ('the program left main before the recording ends', None, None)
                    return compared
        return compared

    def line_check(self, line, address, index):
        found = gdb.find_pc_line(address)
        main = gdb.lookup_global_symbol('main').symtab.fullname()
        if found.symtab is None or found.symtab.fullname() != main or found.line == 0:
            return (True, None, None)  # inlined from a header, or no line of the source
        if found.line == line:
            return (True, None, None)
        return (False, line, found.line)


def main():
    global gdbside
    # The scripts gdb runs share book/gdbside.py; nothing is written into the
    # source's folder.
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
    from book import gdbside
    given = gdbside.settings()
    for command in ('set confirm off', 'set pagination off', 'set may-call-functions off',
                    'set breakpoint pending off', 'set step-mode off') + PRINTING:
        gdb.execute(command)
    if given['sysroot']:
        gdb.execute('set sysroot ' + given['sysroot'])
    with open(given['recording'], encoding='utf-8') as text:
        recording = json.load(text)
    result = {'differences': [], 'compared': 0}
    with tempfile.TemporaryDirectory(prefix='machine check ') as folder:
        output, emulator = start(given, folder)
        try:
            check = Check(recording)
            started = time.time()
            result['compared'] = check.run(output)
            if alive():
                gdb.execute('continue', to_string=True)
            try:
                status = int(gdb.parse_and_eval('$_exitcode'))
            except (gdb.error, TypeError):
                status = None
            time.sleep(0.05)
            check.where = 'the end'
            if recording['end']['stdout'] != output.read():
                check.differ('output', recording['end']['stdout'], output.read())
            if recording['end']['status'] != status:
                check.differ('exit status', recording['end']['status'], status)
            calls = recording.get('calls')
            whole = result['compared'] == sum(len(step['instructions']) for step in recording['steps'])
            # counted here only where every recorded instruction was replayed
            if whole and calls and not calls.get('stopped') and not recording.get('cut_short'):
                made = {bare(name): count for name, count in calls.get('made', {}).items()}
                counted = {name: check.calls_made.get(name, 0) for name in made}
                if made != counted:
                    check.differ('the calls of each function', made, counted)
            result['differences'] = check.differences
            result['random'] = {name: '0x%x' % value for name, value in check.random.recorded.items()}
            result['seconds'] = round(time.time() - started, 2)
        except Exception as error:
            result['error'] = '%s: %s' % (type(error).__name__, error)
        finally:
            if alive():
                gdb.execute('kill')
            if emulator:
                emulator.kill()
                emulator.wait()
    with open(given['result'], 'w', encoding='utf-8') as out:
        json.dump(result, out)


if __name__ == '__main__':
    main()
