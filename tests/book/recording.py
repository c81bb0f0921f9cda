"""Checks each page's recording of the run (the JSON in <script id="recording">),
without the page's script: every step has its line, pc, registers, frames and
output so far; the output grows, step by step, to the program's exact output;
the recording stays under 1 MB. Then against a debugger run here, apart from
the recorder: 05-try's long loop is folded to its first three passes and its
last, with the number of passes between them and the values at its ends as
gdb finds them; 04-fib's deepest step has as many frames of fib as gdb's
deepest backtrace; 07-array's stores show one by one, and its last step's
bytes of array are those gdb reads when func has returned. A build that runs
under an emulator gdb cannot follow (Wine) has no recording, and says why.

    recording.py BUILD
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source folder

import harness
from harness import check

build = sys.argv[1]
facts = harness.read_facts(build)
suffix = facts['exe_suffix']
LIMIT = 1 << 20


def embedded(program):
    """The page's recording, or the sentence that says why it has none."""
    return harness.embedded_recording(os.path.join(facts['book'], program + '.html'))


def exact_output(program):
    """The program's output, run here as the tour runs it, with its input."""
    given = harness.input_file(facts, program)
    # As under gdb, without address space randomisation: the addresses printed are the same.
    setarch = shutil.which('setarch')
    same = [setarch, os.uname().machine, '-R'] if setarch and not emulated() else []
    with open(given or os.devnull, 'rb') as stdin:
        done = subprocess.run(same + facts['launcher'] + [os.path.join(facts['bin'], program + suffix)],
                              stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=facts['build'])
    return done.stdout.decode(errors='replace')


def emulated():
    return bool(facts['crosscompiling'])


def gdb(program, commands):
    """gdb's output for commands, given after the program is started and stopped at
    its first instruction: natively, or under QEMU through its gdb stub."""
    given = harness.input_file(facts, program) or os.devnull
    executable = os.path.join(facts['bin'], program + suffix)
    with tempfile.TemporaryDirectory(prefix='recording check ') as folder:
        if not emulated():
            # gdb starts the program through the shell, which reads the redirection.
            start = ['-ex', 'starti < %s > /dev/null' % shlex.quote(given)]
            tool, emulator = facts['gdb'], None
        else:
            launcher = facts['launcher']
            socket = os.path.join(folder, 'stub')
            with open(given, 'rb') as stdin:
                emulator = subprocess.Popen(launcher + ['-g', socket, executable], stdin=stdin,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder)
            for _ in range(500):
                if os.path.exists(socket):
                    break
                time.sleep(0.01)
            sysroot = launcher[launcher.index('-L') + 1] if '-L' in launcher else '/'
            start = ['-ex', 'set sysroot ' + sysroot, '-ex', 'target remote ' + socket]
            tool = facts.get('gdb_multiarch') or shutil.which('gdb-multiarch')
        arguments = [tool, '-q', '-batch', '-nx', '-ex', 'set pagination off', '-ex', 'set confirm off'] + start
        for command in commands:
            arguments += ['-ex', command]
        done = subprocess.run(arguments + [executable], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, cwd=folder, universal_newlines=True, timeout=300)
        if emulator:
            emulator.kill()
            emulator.wait()
        return done.stdout


def check_steps(program, recording):
    steps = recording['steps']
    if not check(steps, '%s: no steps' % program):
        return
    hexadecimal = re.compile(r'0x[0-9a-f]+$')
    for number, step in enumerate(steps, 1):
        where = '%s#S%d' % (program, number)
        check(isinstance(step.get('line'), int) and step['line'] > 0, '%s: no line' % where)
        check(hexadecimal.match(step.get('pc', '')), '%s: pc %r' % (where, step.get('pc')))
        registers = step.get('registers', {})
        check(registers and all(hexadecimal.match(value) for value in registers.values())
              and list(registers) == recording['registers'], '%s: registers %s' % (where, registers))
        frames = step.get('frames')
        check(frames and all(isinstance(frame.get('function'), str) and isinstance(frame.get('locals'), dict)
                             and all(isinstance(v, str) for v in frame['locals'].values()) for frame in frames),
              '%s: frames %s' % (where, frames))
        check(frames and frames[-1]['function'] == 'main', '%s: the outermost frame is not main' % where)
        check(isinstance(step.get('stdout'), str), '%s: no stdout' % where)
        if number > 1:
            check(step['stdout'].startswith(steps[number - 2]['stdout']),
                  '%s: the output so far does not grow from the step before\'s' % where)
    check(steps[0]['frames'] and steps[0]['frames'][0]['function'] == 'main' and steps[0]['line'],
          '%s: the first step is not main\'s first line' % program)
    exact = exact_output(program)
    check(recording['end']['stdout'] == exact and exact.startswith(steps[-1]['stdout']),
          '%s: the output recorded, %r (%r at the last step), is not the program\'s, %r'
          % (program, recording['end']['stdout'], steps[-1]['stdout'], exact))
    # A line of output links to the step that wrote it: not there at that step,
    # there at the step after.
    for line in recording.get('output_lines', []):
        if line['step']:
            check(len(steps[line['step'] - 1]['stdout']) < len(exact), '%s: output line %r linked to step %d, '
                  'which already shows all' % (program, line['text'], line['step']))
    # gdb ran no code in the program: the run recorded is the run unwatched.
    check(recording.get('calls_into_program') == 0, '%s: gdb called into the program %s times'
          % (program, recording.get('calls_into_program')))
    status = harness.exit_status(facts, program)
    check(recording['end']['status'] == status, '%s: exit status %s, not %s'
          % (program, recording['end']['status'], status))


def instructions_in(recording, function):
    """Each instruction run in function (its innermost frame), in order, with its
    frame as the recording has it there: [(pc, frame)]."""
    found, frames = [], None
    for step in recording['steps']:
        for instruction in step['instructions']:
            frames = instruction.get('frames', frames)
            if frames and frames[0]['function'] == function:
                found.append((instruction['pc'], frames[0]))
    return found


# The locals whose lines set them: (program, function, local, its declaration's
# text in the source).
DECLARED = [
    ('05-try', 'readint', 'buf', 'char buf[63];'),
    ('05-try', 'check_password', 'addend', 'volatile std::uint32_t addend ='),
    ('05-try', 'check_password', 'sum', 'std::uint32_t sum = 0;'),
    ('local-array', 'func', 'x', 'long long x[3] ='),
]


def check_not_set(program, recording):
    """A local is "not set yet" at the steps of its call before one at its
    declaration's line has finished (or, where that line has no byte of code,
    one after it, or one after it has written it); set from then on."""
    with open(os.path.join(facts['source'], 'programs', program + '.cpp'), encoding='utf-8') as source:
        lines = source.read().split('\n')
    if not any(case[0] == program for case in DECLARED):
        return
    # The lines with at least one byte of code: an entry followed by one at a
    # higher address.
    table = gdb(program, ['python entries = list(gdb.lookup_global_symbol("main").symtab.linetable())',
                          'python print("LINES", sorted({e.line for e, f in zip(entries, entries[1:]) '
                          'if e.line and f.pc > e.pc}))'])
    found = re.search(r'^LINES \[([\d, ]*)\]$', table, re.M)
    if not check(found, '%s: no line table from gdb: %s' % (program, table[-300:])):
        return
    code = {int(n) for n in found.group(1).split(',') if n.strip()}
    for case_program, function, name, text in DECLARED:
        if case_program != program:
            continue
        declared = next(n for n, line in enumerate(lines, 1) if text in line)
        finished, current, seen = set(), None, 0
        last, written = None, False  # its (address, value) at the step before; whether a later line wrote it
        for number, step in enumerate(recording['steps'], 1):
            frame = step['frames'][0] if step['frames'] else {}
            if frame.get('function') != function or name not in frame.get('locals', {}):
                continue
            seen += 1
            if current is not None and current != step['line']:
                finished.add(current)
            current = step['line']
            ran = declared in finished if declared in code else any(line >= declared for line in finished)
            # A declaration without code (05-try's buf) is set once a later line
            # writes it: its bytes changed at the same address (a prologue's debug
            # information may place it elsewhere first).
            here = (frame.get('addresses', {}).get(name), frame['locals'][name])
            if declared not in code and here[0] is not None and last is not None and last[0] == here[0] \
                    and last[1] != here[1] and step['line'] > declared:
                written = True
            last = here
            ran = ran or written
            shown = 'set' if name not in frame.get('not_set', []) + frame.get('set_early', []) else \
                'set early' if name in frame.get('set_early', []) else 'not set'
            # Not set by its line: leftovers if in memory; in a register, a value the
            # compiler set before its line, or one its line is making (a call's result).
            in_memory = name in frame.get('addresses', {})
            check(shown == 'set' if ran else shown == 'not set' if in_memory
                  else shown != 'set' or step['line'] == declared,
                  '%s#S%d: %s (line %d) is %s, with lines %s of %s finished'
                  % (program, number, name, declared, shown, sorted(finished), function))
            labels = [label for label in step['memory']['labels'] if label[2] == name]
            check(all((label[3] == 'leftover') == (shown == 'not set') for label in labels),
                  '%s#S%d: %s\'s bytes are labelled %s while it is %s' % (program, number, name, labels, shown))
        check(seen, '%s: %s is in none of %s\'s steps' % (program, name, function))


def check_locals(recording):
    """local-array's func, an instruction at a time, as gdb prints value, x and i
    at the same instruction of a run of its own (the innermost i, where there are
    two): the same, but where the recording says a local is not set yet; value is
    a constant of the debug information, in func's frame at every instruction."""
    names = ('value', 'x', 'i')
    script = ("import gdb\n"
              "gdb.execute('break func')\n"
              "gdb.execute('continue')\n"
              "while gdb.selected_inferior().pid and gdb.newest_frame().name() == 'func':\n"
              "    pc = gdb.newest_frame().pc()\n"
              "    shown = []\n"
              "    for name in %r:\n"
              "        try:\n"
              "            shown.append(name + '=' + str(gdb.parse_and_eval(name)))\n"
              "        except gdb.error:\n"
              "            pass\n"
              "    print('AT 0x%%x %%s' %% (pc, '|'.join(shown)))\n"
              "    call = gdb.newest_frame().architecture().disassemble(pc)[0]['asm'].split()[0] in ('call', 'bl')\n"
              "    gdb.execute('nexti' if call else 'stepi', to_string=True)\n" % (names,))
    with tempfile.TemporaryDirectory(prefix='locals check ') as folder:
        path = os.path.join(folder, 'locals.py')
        with open(path, 'w') as out:
            out.write(script)
        shown = gdb('local-array', ['set may-call-functions off', 'source ' + path])
    seen = [(pc, dict(item.split('=', 1) for item in values.split('|') if item))
            for pc, values in re.findall(r'^AT (0x[0-9a-f]+) ?(.*)$', shown, re.M)]
    recorded = instructions_in(recording, 'func')
    # gdb's breakpoint at func is past its prologue, where the recording begins
    # at its first instruction.
    pcs = [pc for pc, _ in recorded]
    if seen and seen[0][0] in pcs:
        recorded = recorded[pcs.index(seen[0][0]):]
    if not check(seen and [pc for pc, _ in seen] == [pc for pc, _ in recorded],
                 'local-array: func runs %s under gdb, %s in the recording'
                 % ([pc for pc, _ in seen] or shown[-400:], [pc for pc, _ in recorded])):
        return
    for (pc, values), (_, frame) in zip(seen, recorded):
        check('value' in frame['locals'] and 'value' in frame.get('constants', []),
              'local-array at %s: value is not shown as a constant: %s' % (pc, frame))
        for name in names:
            if name in frame.get('not_set', []):
                continue
            check(frame['locals'].get(name) == values.get(name),
                  'local-array at %s: %s is %r in the recording, %r as gdb prints it'
                  % (pc, name, frame['locals'].get(name), values.get(name)))


CALLS_FOLLOWED = '''
import gdb

# Each call of the program's own functions, followed by breakpoints: at a
# function's first instruction, the call is pushed with its return address (on
# the stack on x86-64, in the link register on ARM) and its caller's stack
# pointer; at that return address with that stack pointer, it is popped. After
# each, where the program stands and the chain of calls: the innermost function,
# then each caller with where it goes on.
arm = 'aarch64' in gdb.newest_frame().architecture().name()
calls, returns = [], {}


def sp():
    return int(gdb.parse_and_eval('(unsigned long)$sp'))


def show():
    print('CHAIN 0x%x ' % int(gdb.parse_and_eval('(unsigned long)$pc')) + ' '.join([calls[-1][0]] + ['%s@0x%x' % (calls[k - 1][0], calls[k][1])
                                               for k in range(len(calls) - 1, 0, -1)]))


class Return(gdb.Breakpoint):
    def stop(self):
        pc = int(gdb.parse_and_eval('(unsigned long)$pc'))
        if len(calls) > 1 and calls[-1][1] == pc and calls[-1][2] == sp():
            calls.pop()
            show()
        return False


class Entry(gdb.Breakpoint):
    def stop(self):
        if arm:
            call = (self.function, int(gdb.parse_and_eval('(unsigned long)$x30')), sp())
        else:
            call = (self.function, int(gdb.parse_and_eval('*(unsigned long *)$sp')), sp() + 8)
        calls.append(call)
        if len(calls) > 1 and call[1] not in returns:
            returns[call[1]] = Return('*0x%x' % call[1], internal=True)
        show()
        return False


unit = gdb.lookup_global_symbol('main').symtab
for block in (unit.global_block(), unit.static_block()):
    for symbol in block:
        if symbol.is_function:
            try:
                address = int(symbol.value().address)
            except (gdb.error, TypeError):
                continue
            Entry('*0x%x' % address, internal=True).function = symbol.name.split('(')[0]
'''


def chain_of(frames):
    """The innermost function, then each caller with the pc it goes on at; code
    inlined into a frame (at its pc, in another function) is that frame's."""
    real = [frame for k, frame in enumerate(frames)
            if not (k + 1 < len(frames) and frames[k + 1]['pc'] == frame['pc']
                    and frames[k + 1]['function'] != frame['function'])]
    if not real:
        return ''
    return ' '.join([real[0]['function'].split('(')[0]] + ['%s@%s' % (frame['function'].split('(')[0], frame['pc'])
                                                         for frame in real[1:]])


def check_chains(program, recording):
    """At every instruction recorded, the chain of frames is the chain of calls
    a separate gdb run followed by breakpoints on the functions' entries and
    their return addresses: from one instruction to the next, the same or the
    next the calls went through, changing at the instruction where they did
    (a function's entry, a return address); across a fold, one further on."""
    with tempfile.TemporaryDirectory(prefix='calls check ') as folder:
        path = os.path.join(folder, 'calls.py')
        with open(path, 'w') as out:
            out.write(CALLS_FOLLOWED)
        shown = gdb(program, ['source ' + path, 'continue'])
    followed = re.findall(r'^CHAIN (0x[0-9a-f]+) (.*)$', shown, re.M)
    if not check(followed, '%s: the calls were not followed: %s' % (program, shown[-400:])):
        return
    folded = {fold['after'] for fold in recording['folds']}
    folded |= {fold['after'] for fold in (recording.get('calls') or {}).get('folded', []) if 'after' in fold}
    position, current, free, frames = None, None, False, None
    for number, step in enumerate(recording['steps'], 1):
        free = free or number - 1 in folded
        for index, instruction in enumerate(step['instructions']):
            frames = step['frames'] if index == 0 else instruction.get('frames', frames)
            chain = chain_of(frames)
            if chain == current:
                continue
            pc = instruction['pc'] if index else step['pc']
            where = '%s#S%d (%s)' % (program, number, pc)
            if position is None:
                found = 0 if (pc, chain) == followed[0] else None
            elif free:
                found = next((k for k in range(position + 1, len(followed)) if followed[k] == (pc, chain)), None)
            else:
                found = position + 1 if followed[position + 1:position + 2] == [(pc, chain)] else None
            if not check(found is not None, '%s: the frames are %r; the calls followed %s'
                         % (where, chain, 'go from %r to %r' % (followed[position], followed[position + 1])
                            if position is not None and position + 1 < len(followed) else 'begin %r' % (followed[0],))):
                return
            position, current, free = found, chain, False
    check(recording.get('cut_short') or position == len(followed) - 1,
          '%s: the recording ends at the calls\' %r, not at their last, %r'
          % (program, followed[position] if position is not None else None, followed[-1],))


def check_try(recording):
    """The loop of additions: 1337 passes, the first three and the last recorded."""
    passes = int(harness.given_input(facts, '05-try'))
    folds = recording['folds']
    if not check(len(folds) == 1, '05-try: %d folds, not one' % len(folds)):
        return
    fold = folds[0]
    check(fold['passes'] == passes - 4, '05-try: the fold skips %d passes, not %d' % (fold['passes'], passes - 4))
    # gdb, below, finds the step after the fold at the last pass: the fold
    # holds those after the three recorded and before the last (what the page
    # says of them, stepper.py checks).
    check((fold.get('first_pass'), fold.get('last_pass')) == (4, passes - 1),
          '05-try: the fold has passes %s to %s, not 4 to %d' % (fold.get('first_pass'), fold.get('last_pass'), passes - 1))
    steps = recording['steps']
    resumed = steps[fold['after']]
    start = resumed['pc']  # where a pass starts: the last pass resumes there
    starts = [n for n, step in enumerate(steps) if step['pc'] == start]
    check(len(starts) == 4 and starts[-1] == fold['after'],
          '05-try: passes recorded at steps %s, not the first three and the last' % [n + 1 for n in starts])
    # gdb, stopped at the start of the second and of the last pass
    shown = gdb('05-try', ['break *%s' % start, 'continue', 'continue',
                           'printf "SECOND %u %u 0x%lx\\n", sum, i, $pc',
                           'continue %d' % (passes - 2), 'printf "LAST %u %u 0x%lx\\n", sum, i, $pc'])
    for label, step in (('SECOND', steps[starts[1]]), ('LAST', resumed)):
        found = re.search(r'%s (\d+) (\d+) (0x[0-9a-f]+)' % label, shown)
        locals_ = step['frames'][0]['locals']
        check(found and (found.group(1), found.group(2), found.group(3)) == (locals_.get('sum'), locals_.get('i'), step['pc']),
              '05-try: at the %s pass, the recording has sum %s, i %s at %s; gdb: %s'
              % (label.lower(), locals_.get('sum'), locals_.get('i'), step['pc'],
                 found.group(0) if found else shown[-400:]))
    before = steps[fold['after'] - 1]['frames'][0]['locals']
    check(fold['before'] == before and fold['resumed'] == resumed['frames'][0]['locals'],
          '05-try: the fold\'s ends are not the steps beside it')


def check_fib(recording):
    deepest = max(sum(frame['function'].startswith('fib') for frame in step['frames'])
                  for step in recording['steps'])
    counter = ("class Depth(gdb.Breakpoint):\n"
               "    def stop(self):\n"
               "        frame, depth = gdb.newest_frame(), 0\n"
               "        while frame is not None:\n"
               "            depth += (frame.name() or '').startswith('fib')\n"
               "            frame = frame.older()\n"
               "        print('DEPTH %d' % depth)\n"
               "        return False\n"
               "Depth('fib')")
    shown = gdb('04-fib', ['python exec(%r)' % counter, 'continue'])
    depths = [int(depth) for depth in re.findall(r'^DEPTH (\d+)$', shown, re.M)]
    check(depths and deepest == max(depths),
          '04-fib: the deepest step has %d frames of fib; gdb\'s deepest backtrace %s'
          % (deepest, max(depths) if depths else shown[-400:]))


def check_array(recording):
    """Every store into array shows as a step of its own: one element changes at a time."""
    states = []
    for step in recording['steps']:
        for instruction in step['instructions']:
            data = (instruction.get('globals') or {}).get('array', {}).get('bytes')
            if data and (not states or states[-1] != data):
                states.append(data)
    first = recording['steps'][0]['globals']['array']['bytes']
    if states and states[0] != first:
        states.insert(0, first)
    values = [[int.from_bytes(bytes.fromhex(s[k:k + 16]), 'little', signed=True) for k in range(0, len(s), 16)]
              for s in states]
    for before, after in zip(values, values[1:]):
        changed = [k for k in range(len(before)) if before[k] != after[k]]
        check(len(changed) == 1, '07-array: a step changes elements %s of array at once' % changed)
    printed = [int(v) for v in re.findall(r'= (-?\d+)', recording['end']['stdout'])]
    check(values and values[-1][:len(printed)] == printed,
          '07-array: array ends as %s, but the program printed %s' % (values[-1] if values else None, printed))
    shown = gdb('07-array', ['break func', 'continue', 'finish', 'output/x array'])
    found = re.search(r'\{(0x[0-9a-f]+(?:, 0x[0-9a-f]+)*)\}\s*$', shown.strip())
    got = [int(v, 16) for v in found.group(1).split(', ')] if found else None
    recorded = [v & 0xffffffffffffffff for v in values[-1]] if values else None
    check(got == recorded, '07-array: the recording ends with array %s, gdb reads %s' % (recorded, got or shown[-300:]))


sizes = []
def check_own_frames(program, recording):
    """Every frame a step shows is of a function the program's source defines:
    code inlined from a library header (05-try's strchr) is shown as the line
    and frame it was inlined into, whose locals keep their names in memory."""
    with open(os.path.join(facts['source'], 'programs', program + '.cpp'), encoding='utf-8') as text:
        source = text.read()
    defined = set(re.findall(r'^[A-Za-z_][\w:<>*& ]*?\b(\w+)\s*\([^;]*$', source, re.M))
    for number, step in enumerate(recording['steps'], 1):
        frames = step['frames']
        for instruction in step['instructions']:
            frames = instruction.get('frames', frames)
            names = {frame['function'].split('(')[0] for frame in frames}
            if not check(names <= defined, '%s, step %d: frames of %s, which the source does not define'
                         % (program, number, sorted(names - defined))):
                return
        memory = step['memory']
        start, size = int(memory['start'], 16), len(memory['bytes']) // 2
        labelled = {label[2] for label in memory['labels']}
        for name, address in step['frames'][0].get('addresses', {}).items():
            check(name in labelled or not start <= int(address, 16) < start + size,
                  '%s, step %d: %s lies in the memory shown, unlabelled' % (program, number, name))


for program in facts['programs']:
    text, why = embedded(program)
    if facts['system'] == 'Windows':
        check(text is None and why and 'native' in why,
              '%s: a page for Wine without a recording says why not: %r' % (program, why))
        continue
    listing = os.path.join(facts['build'], 'listings', program + '.s')
    if os.path.exists(listing) and 'Built without debug info' in open(listing, encoding='utf-8').read():
        # A build without debug info (Release): no recording, and the page says why.
        check(text is None and why and 'no debug info' in why,
              '%s: without debug info, the page says %r' % (program, why))
        continue
    if not check(text is not None, '%s: no recording (%s)' % (program, why)):
        continue
    recording = json.loads(text)
    size = len(text.encode())
    sizes.append('%s %d kB' % (program, size // 1024))
    check(size < LIMIT, '%s: the recording is %d bytes, not under 1 MB' % (program, size))
    check_steps(program, recording)
    check_chains(program, recording)
    check_not_set(program, recording)
    check_own_frames(program, recording)
    checks = {'05-try': check_try, '04-fib': check_fib, '07-array': check_array, 'local-array': check_locals}
    if program in checks:
        checks[program](recording)
harness.finish('Recordings: ' + ', '.join(sizes))
