"""Runs inside gdb and records one run of a program, step by step, as JSON,
started as book/gdbside.py says (observe.gdb_command), with these settings:
    output          where the recording goes (JSON)
    input           a file the program reads as its standard input (or null)
    launch          the emulator that runs the program with a gdb stub
                    (qemu-aarch64 -L <sysroot>), for a build that does not run
                    here natively (or [])
    sysroot         where gdb finds that build's C library (or null)
    calls_counted   true where the book counts the run's calls itself
                    (observe.count_with_valgrind), so that a call run to its return
                    need not be counted here
    watchpoints     true where the book found that gdb's read watchpoints stop
                    the program here (observe.read_watchpoints); elsewhere gdb
                    is told it has none

The program's standard error is recorded beside its output.

Nothing happens at import: gdb runs main() (gdb's -x runs a Python file as
__main__). The steps' bookkeeping (which instruction begins a step, where a
loop comes back, how a long one is folded and trimmed) is book/steps.py's,
which knows nothing of gdb.

From main's first instruction to its return, every machine instruction of the
program's own code is a step, grouped by source line. A call out of the
program (the C library) is run through at full speed: its output appears,
its instructions are not recorded. What is recorded comes from the debug info
alone: the functions, their frames, arguments and locals, the globals the
program's source defines, and the line table.

A loop whose step comes back a fourth time in the same frame is run on at
full speed to its end, its passes counted at one breakpoint. If it made more
than steps.LONG_LOOP passes, it is folded: the first three are recorded, and the
program is started again and run to the pass before the last, from where
recording goes on; once the loop is left, the steps before its last pass are
dropped (a program given the same input runs the same way). The fold says how
many passes it skipped, and the values at both of its ends are the run's own.
A shorter loop is recorded whole, from where the count began, after a start
again. Where the count stops at a pass, the loop's frame's locals and the
registers are read too (steps.PassSamples keeps every k-th pass's), for the
page's plot of a value over the run. A loop whose pc has been counted
LOOP_COUNTED times runs on uncounted
to its end, and recording goes on where it was left, in the same run: its
passes in all are worked out from a register or a word of its frame that grew
by the same step in every pass counted (steps.worked_out).

A call that repeats an earlier call's arguments, where that call made more
than steps.LONG_CALL calls of its function, is run to its return after its
first step. Where the book counts the run's calls itself (calls_counted)
and the book found that read watchpoints work here (watchpoints), it
runs there with one stop, at a read
watchpoint on its return address (return_watched), and is taken to make what
the earlier call made, which the book's count checks. Elsewhere the calls of
its function are counted at a breakpoint that gdb lets by COUNT_CHUNK times
between stops (where the recorder says how far it got). Past WATCH_SECONDS the
run is stopped there, and the recording says so."""
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from typing import List, NamedTuple, Optional

import gdb

# The book's own modules, from the project's folder, which gdb's Python does
# not search; nothing is written into it. book/steps.py is the bookkeeping,
# book/callstack.py the calls followed, book/gdb_state.py what gdb shows of
# the program, book/gdbside.py what gdb's scripts share.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from book import callstack, gdbside, steps  # noqa: E402
from book.gdb_state import (FRAME_BYTES, alive, arch, frame_memory, frames, globals_now, is_arm,  # noqa: E402
                            line_of, loop_words, own_code, own_frame, pass_values, pc_of, read_bytes,
                            register_names, registers, sp_of, the_globals, unwound)

# A call run to its return is counted at its function's first instruction by a
# breakpoint that gdb lets by this many times before it stops there: the
# recorder then says how far it got, and stops counting once the recording
# has taken WATCH_SECONDS.
COUNT_CHUNK = 20000
WATCH_SECONDS = 12
# A loop's passes are counted one by one, at most this many times in all that
# its pc is reached; a loop still running then runs on uncounted to its end (a
# pass costs little at full speed, but a stop each to count). A number, not a
# time, so that a page is the same however busy the machine was.
LOOP_COUNTED = 5000
GDB_SETTINGS = ('set confirm off', 'set pagination off', 'set width 0', 'set print elements 64',
                'set print repeats 8', 'set print pretty off', 'set print address on',
                'set breakpoint pending off', 'set step-mode off', 'set print frame-arguments all',
                # gdb never runs code in the program: the run recorded is the run unwatched.
                'set may-call-functions off')


class Settings(NamedTuple):
    """The recorder's settings (gdbside.settings)."""
    output: str
    input: Optional[str]
    launch: List[str]
    sysroot: Optional[str]
    calls_counted: bool
    watchpoints: bool

    @classmethod
    def read(cls):
        given = gdbside.settings()
        return cls(given['output'], given.get('input'), given.get('launch') or [], given.get('sysroot'),
                   bool(given.get('calls_counted')), bool(given.get('watchpoints')))


class Program(NamedTuple):
    """The executable gdb has loaded, and the source file of its main."""
    executable: str
    source: str


class Run:
    """One run of the program with its standard output on a terminal of its own
    (so that it is line-buffered, as at a terminal), read as it is written, and
    its standard error in a file, read likewise."""

    def __init__(self, settings, program, folder):
        self.output = gdbside.Output(folder)
        slave, self.errors_path = self.output.slave, self.output.errors_path
        self.emulator = None
        stdin = settings.input or os.devnull
        if settings.launch:
            socket = os.path.join(folder, 'gdb-stub')
            if os.path.exists(socket):
                os.unlink(socket)
            # The stub listens on a socket in a folder of this run's own: no port
            # to pick, none that another user could take or connect to.
            with open(stdin, 'rb') as source, open(self.errors_path, 'wb') as errors:
                self.emulator = subprocess.Popen(settings.launch + ['-g', socket, program.executable],
                                                 stdin=source, stdout=slave, stderr=errors, cwd=folder)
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
            gdb.execute('run < %s > %s 2> %s' % (shlex.quote(stdin), shlex.quote(self.output.name),
                                                  shlex.quote(self.errors_path)))

    def read(self):
        """All the program has written to its standard output so far."""
        return self.output.read()

    def read_errors(self):
        """All the program has written to its standard error so far."""
        return self.output.read_errors()

    @property
    def stdout(self):
        return self.output.stdout

    @property
    def stderr(self):
        return self.output.stderr

    def end(self):
        if alive():
            gdb.execute('kill')
        if self.emulator:
            try:
                self.emulator.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.emulator.kill()
                self.emulator.wait()
        self.output.close()


class Recorder:
    """Steps through one run of the program, telling the bookkeeping (steps.Steps)
    what it finds at each instruction of the program's own code."""

    def __init__(self, settings, program, folder):
        self.settings, self.program, self.folder = settings, program, folder
        self.book = steps.Steps()
        self.symbols = the_globals()
        self.calls = 0
        self.instances = [0]  # the frames' calls, outermost first
        self.lines_run = steps.LinesRun(self.program_lines())
        self.followed = None  # callstack.CallStack, from main's first instruction
        self.samples = None  # steps.PassSamples of the loop last run on
        self.worked_out = None  # the passes in all of the loop last run on uncounted, if worked out
        self.emulator = None  # the emulator's process that runs the program, if any

    @staticmethod
    def program_lines():
        """The lines of main's source file that have code: at least one byte of
        it. The line table also names lines at the address of the next one (a
        declaration with nothing to do, as `char buf[63];`), which never run."""
        main = gdb.lookup_global_symbol('main')
        if not main or not main.symtab:
            return set()
        entries = list(main.symtab.linetable())
        return {entry.line for entry, following in zip(entries, entries[1:])
                if entry.line and following.pc > entry.pc}

    def start(self, chain=()):
        """Starts the program and stops at main's first instruction, or, for each
        (pc, n) of chain in turn, at the n-th time after the last stop that it
        reaches pc. Returns the run."""
        places = list(chain) or [(None, 1)]
        where = gdb.Breakpoint('*main' if places[0][0] is None else '*0x%x' % places[0][0], internal=True)
        where.ignore_count = places[0][1] - 1
        run = Run(self.settings, self.program, self.folder)
        self.emulator = run.emulator
        if self.settings.launch:
            gdb.execute('continue', to_string=True)
        where.delete()
        for pc, n in places[1:]:
            where = gdb.Breakpoint('*0x%x' % pc, internal=True)
            where.ignore_count = n - 1
            gdb.execute('continue', to_string=True)
            where.delete()
        return run

    def state(self, run):
        frame = gdb.newest_frame()
        chain = frames(self.program, self.instances[::-1], self.lines_run)
        not_set = chain[0].get('not_set', []) if chain else []
        chain, agreed = self.followed.chain(pc_of(frame), chain, unwound(self.program, len(chain)), read_bytes)
        memory = self.followed_memory(frame_memory(self.program, not_set), agreed)
        if chain:
            self.not_made_yet(chain[0])
        return steps.State(pc_of(frame), registers(frame), chain, memory,
                           globals_now(self.symbols), run.read(), run.read_errors())

    def not_made_yet(self, frame):
        """A local that gdb places at or above where the caller's stack pointer
        was lies in the caller's frame: in a prologue (on ARM at a function's
        first instruction, before the stack pointer moves down) the function
        has not made room for it yet, and the address gdb works out from the
        stack pointer is not the local's. It is left without one."""
        end = self.followed.innermost().caller_sp
        for name, address in list(frame['addresses'].items()):
            if name not in frame['args'] and int(address, 16) >= end:
                del frame['addresses'][name]
                frame.setdefault('not_made', []).append(name)

    def followed_memory(self, memory, agreed):
        """The innermost frame's memory, from the stack pointer to where its caller's
        was, as the calls followed have it: where gdb's chain is theirs, with
        gdb's labels; where not, with those of the same call when it last was.
        A return address is labelled only on the word that holds it. Bytes
        above the frame (all of them at a function's first instruction on ARM,
        where the call has pushed nothing) are labelled as the caller's."""
        sp = int(memory['start'], 16)
        call, caller = self.followed.innermost(), self.followed.caller()
        end = call.caller_sp if call.caller_sp > sp else sp  # where the frame ends
        top = end if end > sp else sp + min(FRAME_BYTES, 64)
        top = min(top, sp + FRAME_BYTES)
        if agreed:
            labels = [label for label in memory['labels'] if label[0] < end - sp]
            call.labels = [[sp + offset, size, name, kind] for offset, size, name, kind in labels]
            call.memory_start, call.memory = sp, read_bytes(sp, top - sp)
        else:
            labels = [[address - sp, size, name, kind] for address, size, name, kind in call.labels
                      if sp <= address < end]
        labels = [label for label in labels if label[3] != 'return'
                  or read_bytes(sp + label[0], 8) == call.return_address.to_bytes(8, 'little')]
        # A register's slot stays its own while the frame lasts and the slot
        # holds what was saved, even where gdb's tables no longer say where it is
        # (after an epilogue has loaded the registers back).
        for offset, size, name, kind in labels:
            if kind in ('saved', 'return'):
                call.saved[sp + offset] = ([size, name, kind], read_bytes(sp + offset, size))
        named = {sp + label[0] for label in labels}
        labels += [[address - sp] + label for address, (label, data) in sorted(call.saved.items())
                   if sp <= address < end and address not in named and read_bytes(address, label[0]) == data]
        if end < top:
            named = '%s\'s frame (the caller\'s)' % caller.function() if caller else callstack.MAIN_CALLER
            labels.append([end - sp, top - end, named, 'caller'])
            if caller:
                labels += [[address - sp, size, '%s\'s %s' % (caller.function(), name), 'caller']
                           for address, size, name, kind in caller.labels if end <= address < top
                           and (kind != 'return' or read_bytes(address, 8)
                                == caller.return_address.to_bytes(8, 'little'))]
        labels.sort()
        return dict(memory, bytes=read_bytes(sp, top - sp).hex(), labels=labels)

    def record(self, run):
        """Steps from where the program stands until main returns (or the
        program ends). Returns the key of a loop to run on, or None when done."""
        while alive():
            if self.book.full():
                return None
            pc = pc_of()
            line, start = line_of(self.program, pc)
            self.lines_run.arrive(self.instances[-1], own_frame(self.program).name() or '??', line)
            key = self.book.arrive(self.state(run), line, pc == start, self.instances[-1])
            if isinstance(key, steps.Repeat):
                if not self.run_to_return(key):
                    return None
                continue
            if key is not None:
                return key
            decoded = arch().disassemble(pc)[0]
            instruction, length, before = decoded['asm'].split()[0], decoded['length'], sp_of()
            gdb.execute('stepi', to_string=True)
            if not alive():
                return None
            now = pc_of()
            if own_code(self.program, now):
                # Each call of a function is a frame of its own, even where a
                # call before it had the same stack pointer.
                if instruction in ('call', 'bl', 'blr'):
                    self.calls += 1
                    self.instances.append(self.calls)
                    self.followed.push(self.calls, pc + length, before)
                elif instruction.startswith('ret') and len(self.instances) > 1:
                    self.instances.pop()
                    self.followed.pop()
                continue
            if instruction.startswith('ret') and (gdb.newest_frame().older() is None or
                                                  not own_code(self.program,
                                                               pc_of(gdb.newest_frame().older()) - 1)):
                return None  # main (or the program's outermost function) returned
            # A call out of the program: run it to its return, at full speed.
            back = int(gdb.newest_frame().read_register(gdbside.architecture()['link'])) if is_arm() else \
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

    def run_to_return(self, repeat):
        """Runs the call the program stands in, which repeats an earlier call's
        shape, to its return at full speed, counting the calls of its function at
        its first instruction: gdb counts the hits of a breakpoint it lets by, so
        no call stops the program but one in COUNT_CHUNK. Returns whether the call
        returned within the time the recording is given."""
        if self.settings.calls_counted:
            # The book counts the run's calls itself: the call is taken to make
            # what the earlier one made, which the book's count then checks.
            returned, stop = self.return_watched(), 'watchpoint'
            if returned is None:
                returned, stop = self.return_at_breakpoint(), 'breakpoint'
            self.book.fold_call(repeat, None, complete=returned, stop=stop)
            if not returned:
                if stop == 'watchpoint':
                    self.book.stop('gdb lost the call of %s it was running to its return.' % shape_text(repeat.shape))
                else:
                    self.book.stop('The book watches a run for at most %d s: the call of %s it was running to its '
                                   'return, stopping at each return to the same address, had not returned by then, '
                                   'and the run was stopped there.' % (WATCH_SECONDS, shape_text(repeat.shape)))
                return False
            self.instances.pop()
            self.followed.pop()
            return True
        outer = gdb.newest_frame()
        while outer.type() == gdb.INLINE_FRAME and outer.older() is not None:
            outer = outer.older()
        function = repeat.shape.function
        counter = gdb.Breakpoint('*0x%x' % int(outer.function().value().address), internal=True)
        returned = []

        class Return(gdb.FinishBreakpoint):
            def stop(self):
                returned.append(True)
                return True

            def out_of_scope(self):
                pass

        back = Return(outer, internal=True)
        try:
            while True:
                counter.ignore_count = COUNT_CHUNK
                gdb.execute('continue', to_string=True)
                if returned or not alive():
                    break
                seconds = time.time() - STARTED
                progress('%s calls of %s counted in a call of %s that repeats an earlier one, %.0f s'
                         % (format(self.book.calls_of(function) + counter.hit_count, ','), function,
                            shape_text(repeat.shape), seconds))
                if seconds > WATCH_SECONDS:
                    break
        finally:
            calls = 1 + counter.hit_count
            for breakpoint in (counter, back):
                if breakpoint.is_valid():
                    breakpoint.delete()
        self.book.fold_call(repeat, calls, complete=bool(returned))
        if not returned:
            self.book.stop('The book watches a run for at most %d s: by then gdb had counted %s calls of %s '
                           '(%s of them in the call of %s it was running to its return), and the run was '
                           'stopped there.' % (WATCH_SECONDS, format(self.book.calls_of(function), ','),
                                               function, format(calls, ','), shape_text(repeat.shape)))
            return False
        self.instances.pop()
        self.followed.pop()
        return True

    def return_at_breakpoint(self):
        """Runs the call the program stands in to its return, without a count of
        the calls it makes, as gdb's finish does: a breakpoint at its return
        address, where the calls it makes from the same place return too, lets
        the program go on unless the stack pointer is back where it was before
        the call. As where gdb counts the calls, the time is looked at every
        COUNT_CHUNK stops, and past WATCH_SECONDS the program is stopped there.
        Returns whether the call returned."""
        call = self.followed.innermost()
        late = []

        class Back(gdb.Breakpoint):
            passed = 0

            def stop(self):
                if sp_of() >= call.caller_sp:
                    return True
                self.passed += 1
                if self.passed % COUNT_CHUNK == 0:
                    progress('%s returns to %s passed by in a call that repeats an earlier one, %.0f s'
                             % (format(self.passed, ','), hex(call.return_address), time.time() - STARTED))
                    if time.time() - STARTED > WATCH_SECONDS:
                        late.append(True)
                        return True
                return False

        back = Back('*0x%x' % call.return_address, internal=True)
        try:
            gdb.execute('continue', to_string=True)
        finally:
            if back.is_valid():
                back.delete()
        return not late and alive() and pc_of() == call.return_address and sp_of() >= call.caller_sp

    def return_watched(self):
        """Runs the call the program stands in to its return with one stop, and no
        count of the calls it makes: x86-64's call pushed its return address
        into the word below its caller's stack pointer, which only its own ret
        reads (the calls it makes push theirs further down), so a read
        watchpoint there stops the program right after that ret. Returns whether
        the call returned there, or None where no such watchpoint can be set:
        on ARM (the return address is in a register), or without the
        processor's debug registers (QEMU's gdb stub has none)."""
        call = self.followed.innermost()
        slot = call.caller_sp - 8
        if not self.settings.watchpoints or is_arm() or self.settings.launch \
                or read_bytes(slot, 8) != call.return_address.to_bytes(8, 'little'):
            return None
        try:
            watch = gdb.Breakpoint('*(unsigned long *)0x%x' % slot, gdb.BP_WATCHPOINT, gdb.WP_READ,
                                   internal=True)
        except (gdb.error, RuntimeError):
            return None
        try:
            gdb.execute('continue', to_string=True)
        except gdb.error:
            # A watchpoint the processor could not take (a virtual machine without
            # debug registers): the program has not moved.
            if alive() and pc_of() != call.return_address:
                return None
            raise
        finally:
            if watch.is_valid():
                watch.delete()
        return alive() and pc_of() == call.return_address and sp_of() == call.caller_sp

    def run_on(self, key, loop):
        """Runs the loop whose step start key the program stands at, a fourth time
        in its frame, to its end at full speed, counting the times the loop's
        frame comes back there. Returns how many times it did in all, (pc, n)
        for the time before the last: the n-th time, in any frame, since the
        program last started or resumed, that it reached pc; and whether all
        were counted: once pc has been counted at LOOP_COUNTED times, the loop
        runs on uncounted to where it is left, and the count is of the times
        until then."""
        pc, sp = key.pc, key.sp
        count = self.book.reached(pc)
        visits = [count]  # the last two counts, in any frame, at a visit in the loop's frame
        total = self.book.visits[key]
        frame = gdb.newest_frame()
        counted = [True]
        began, first = time.time(), count
        emulator, timer, interrupted = self.emulator, [], []

        def interrupt():
            # QEMU's gdb stub runs a program far slower than QEMU alone (2**31
            # passes of a small loop would take many minutes): past the time the
            # recording is given, the program is stopped where it stands.
            interrupted.append(True)
            os.kill(emulator.pid, signal.SIGINT)
        # The values at each pass counted, read where the count stops anyway.
        program = self.program
        unset = set((frames(self.program, self.instances[::-1], self.lines_run) or [{}])[0].get('not_set', []))
        samples = self.samples = steps.PassSamples(total)
        samples.add(total, pass_values(self.program, unset))
        # The registers and the frame's words at each pass counted: where the loop
        # runs on uncounted, its passes in all are worked out from one that grew
        # by the same step in each.
        memory = self.book.previous.memory
        region = (int(memory['start'], 16), len(memory['bytes']) // 2)
        steady, at_key = steps.Steady(), loop_words(region)
        steady.add(total, at_key)
        self.worked_out = None

        class Counter(gdb.Breakpoint):
            def stop(self):
                nonlocal count, total
                if count - first >= LOOP_COUNTED:
                    progress('%s passes of a loop in %s counted in %.0f s; it runs on uncounted'
                             % (format(total, ','), frame.name(), time.time() - began))
                    self.enabled = False  # the rest run uncounted
                    counted[0] = False
                    if emulator is not None:
                        timer.append(threading.Timer(max(1.0, WATCH_SECONDS - (time.time() - STARTED)), interrupt))
                        timer[0].start()
                    return False
                count += 1
                if sp_of() == sp:
                    total += 1
                    visits.append(count)
                    del visits[:-2]
                    if samples.wants(total):
                        samples.add(total, pass_values(program, unset))
                    steady.add(total, loop_words(region, steady.watched()))
                return False

        class Leave(gdb.Breakpoint):
            def stop(self):
                return gdb.newest_frame() == frame

        block = gdb.block_for_pc(pc)
        while block.function is None and block.superblock is not None:
            block = block.superblock
        # The loop is left at a line of its function that none of its passes had.
        lines = {gdb.find_pc_line(start.pc).line for start in loop}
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
            for timing in timer:
                timing.cancel()
            for breakpoint in breakpoints:
                if breakpoint.is_valid():
                    breakpoint.delete()
        if interrupted:
            self.worked_out = {'stopped': True}
            self.book.stop('The book watches a run for at most %d s: gdb counted %s passes of the loop in %s, then '
                           'let it run on uncounted, and under QEMU, whose gdb stub runs a program far slower than '
                           'QEMU alone, the loop had not ended by then; the run was stopped there.'
                           % (WATCH_SECONDS, format(total, ','), frame.name()))
        elif not counted[0] and alive() and gdb.newest_frame() == frame:
            self.worked_out = self.passes_worked_out(key, loop, steady, at_key, loop_words(region))
        return total, (pc, visits[0]), counted[0]

    def passes_worked_out(self, key, loop, steady, at_key, at_exit):
        """A loop run on uncounted has just been left, in its frame: its passes in
        all, from a word that grew by the same step in every pass counted
        (steps.worked_out), as it stands now and as it changed in the last pass
        recorded from the key's step up to the branch that left the loop (the
        one of that pass whose next instruction or target is where the program
        stands now). None where no word or no such branch gives them."""
        here = pc_of()
        trace = self.book.last_pass(key)
        for index, (pc, step_pc, registers_then, memory_then) in enumerate(trace):
            decoded = arch().disassemble(pc)[0]
            words_of = decoded['asm'].split()
            mnemonic = words_of[0]
            conditional = (mnemonic.startswith('j') and mnemonic != 'jmp') or \
                mnemonic.startswith(('b.', 'cbz', 'cbnz', 'tbz', 'tbnz'))
            targets = {int(word.strip(','), 16) for word in words_of[1:] if re.match(r'0x[0-9a-f]+,?$', word)}
            if not conditional or here not in targets | {pc + decoded['length']}:
                continue

            def machine_words(entry):
                if entry is None:
                    return at_key  # the key's step again: where the next pass began
                start = int(entry[3]['start'], 16)
                return steps.words(entry[2], start, bytes.fromhex(entry[3]['bytes']))

            first, after = machine_words(trace[0]), machine_words(trace[index + 1] if index + 1 < len(trace) else None)
            changed = {name: steps.signed(after[name][0] - first[name][0], bits)
                       for name, (value, bits) in first.items() if name in after}
            return steps.worked_out(steady, at_exit, changed, step_pc == loop[-1].pc)
        return None

    def recording(self):
        """Records the run: its steps, a long loop folded, run again as often
        as its loops need."""
        link_main = int(gdb.parse_and_eval('(unsigned long)&main'))
        run = self.start()
        run_main = int(gdb.parse_and_eval('(unsigned long)&main'))
        # main's own call: a call pushes its return address on x86-64 and leaves
        # it in the link register on ARM. A run started again stands where this
        # one stood when it stopped (in the same calls), so these are kept.
        if is_arm():
            link = gdbside.architecture()['link']
            self.followed = callstack.CallStack(int(gdb.newest_frame().read_register(link)), sp_of())
        else:
            self.followed = callstack.CallStack(int(gdb.parse_and_eval('*(unsigned long *)$sp')), sp_of() + 8)
        names = register_names()
        chain = []
        while True:
            key = self.record(run)
            if key is None:
                break
            loop = self.book.loop(key)
            here = (key.pc, self.book.reached(key.pc))
            visits, again, counted = self.run_on(key, loop)
            if not counted:
                # Too long to count, too long to start again to its last pass:
                # recording goes on where the loop was left.
                self.book.fold_uncounted(key, loop, visits, own_frame(self.program).name(), self.samples)
                self.book.folds[-1].worked_out = self.worked_out
                if self.book.stopped:
                    break
                continue
            short = visits <= steps.LONG_LOOP
            # A short loop is recorded whole: from where it stopped. A long one from
            # the pass before its last.
            chain.append(here if short else again)
            run.end()
            run = self.start(chain)
            if short:
                self.book.record_whole(loop)
            else:
                self.book.fold(key, loop, visits, own_frame(self.program).name(), self.samples)
        status = None
        if alive() and self.book.stopped:
            gdb.execute('kill')
        if alive():
            gdb.execute('continue', to_string=True)
        try:
            status = int(gdb.parse_and_eval('$_exitcode'))
        except (gdb.error, TypeError):
            status = None
        run.end()
        recorded, folds = self.book.finish()
        return {
            'arch': gdbside.architecture()['name'],
            'registers': names,
            'link_main': '0x%x' % link_main,
            'run_main': '0x%x' % run_main,
            'load_offset': '0x%x' % (run_main - link_main),
            'steps': recorded,
            'folds': folds,
            'instructions': sum(len(step['instructions']) for step in recorded),
            'cut_short': self.book.cut,
            'end': {'status': status, 'stdout': run.stdout.decode(errors='replace'),
                    'stderr': run.stderr.decode(errors='replace')},
            'runs': len(chain) + 1,
            'calls': self.book.calls(),
        }


def shape_text(shape):
    """A call's shape as a learner writes the call: fib(n=18)."""
    return '%s(%s)' % (shape.function.split('(')[0], ', '.join('%s=%s' % arg for arg in shape.args))


def progress(text):
    """A line for whoever waits for the book: the book shows these as they come."""
    # Straight to the file: gdb's own sys.stderr is captured into the string of
    # the command it runs (a 'continue' run to_string).
    os.write(2, ('progress: %s\n' % text).encode())


STARTED = time.time()  # when the recorder began: the run is watched for WATCH_SECONDS from here


NO_DEBUG_INFO = ('This build has no debug info (it was compiled without -g), so gdb knows neither its '
                 'source lines nor its variables, and the book does not record its run: a build with '
                 'debug info (the tour\'s, or build type Debug or RelWithDebInfo) has its steps.')


def main():
    settings = Settings.read()
    for command in GDB_SETTINGS:
        gdb.execute(command)
    if settings.sysroot:
        gdb.execute('set sysroot ' + settings.sysroot)
    if not settings.watchpoints:
        gdb.execute('set can-use-hw-watchpoints 0')
    main_symbol = gdb.lookup_global_symbol('main')
    if main_symbol is None:
        with open(settings.output, 'w') as out:
            json.dump({'unavailable': NO_DEBUG_INFO}, out)
        return
    program = Program(gdb.objfiles()[0].filename, main_symbol.symtab.fullname())
    folder = tempfile.mkdtemp(prefix='record-')
    # Every call gdb starts in the program is counted: the recording says how
    # many there were (none, where nothing the recorder asks needs one).
    calls = []
    gdb.events.inferior_call.connect(
        lambda event: calls.append(event) if isinstance(event, gdb.InferiorCallPreEvent) else None)
    try:
        recording = Recorder(settings, program, folder).recording()
        recording['calls_into_program'] = len(calls)
        with open(settings.output, 'w') as out:
            json.dump(recording, out, separators=(',', ':'))
    except Exception as error:  # the book says the recording failed, and why
        with open(settings.output, 'w') as out:
            json.dump({'error': '%s: %s' % (type(error).__name__, error)}, out)
        raise
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
