"""Checks, for every instruction of every page's recording, what the stepper
says it did against what the recording itself shows, worked out here with
code of this test's own (not the book's): the registers whose values changed,
the bytes written, the next pc (a conditional branch taken or not), and the
flags before a branch, read with the architectures' condition codes
(tests/all-programs/condition_codes.py).

- #effect, after each instruction: the instruction's text; each changed
  register as old → new (and no other register), and a part of one written
  (eax, al, w0) with the value the register holds there; each byte written, in a run
  whose bytes are the memory's and whose value (← n), read little-endian as
  both architectures order bytes, is the one gdb gives the variable; a
  conditional branch taken or not as the next pc says, the flags agreeing,
  and its reason (where it gives one, and it must after a cmp or test of
  registers or numbers) the condition's own comparison when taken and its
  exact opposite when not, signed or unsigned as the condition reads them, the
  numbers the registers' at the comparison; a compare's flags; a return's
  value, all of rax (x0) where it does not fit in 32 bits;
- predict mode (stepPredict.question): a conditional branch asked as taken or
  not as the next pc says; a value asked about is the register part's or the
  variable's new value in the recording, the destination register where it
  changed; an instruction that changed a register other than the pc and the
  flags is asked about (but calls);
- the watch: for every register, global and local offered, a point at each
  step whose value the recording gives as a number, with that value, a tick
  (no point) where the local is not set yet, and a diamond for each sample
  of a folded loop (a value that is never one number, an array, has no plot).

    each-instruction.py BUILD
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'all-programs'))

import browser
import condition_codes
import harness
from browser import load
from harness import check

facts = harness.read_facts(sys.argv[1])
programs, book = facts['programs'], harness.book_as_made(facts)

PARTS = harness.REGISTER_PARTS

# Each condition's comparison: (relation when it holds, whether it reads the numbers unsigned).
RELATION = {'e': ('==', False), 'z': ('==', False), 'ne': ('!=', False), 'nz': ('!=', False),
            'eq': ('==', False),
            'l': ('<', False), 'lt': ('<', False), 'ge': ('>=', False), 'le': ('<=', False), 'g': ('>', False),
            'gt': ('>', False), 'b': ('<', True), 'lo': ('<', True), 'cc': ('<', True), 'ae': ('>=', True),
            'hs': ('>=', True), 'cs': ('>=', True), 'be': ('<=', True), 'ls': ('<=', True), 'a': ('>', True),
            'hi': ('>', True)}
NOT = {'==': '!=', '!=': '==', '<': '>=', '>=': '<', '<=': '>', '>': '<='}
COMPARE = {'==': lambda a, b: a == b, '!=': lambda a, b: a != b, '<': lambda a, b: a < b,
           '<=': lambda a, b: a <= b, '>': lambda a, b: a > b, '>=': lambda a, b: a >= b}
PREFIXES = {'rep', 'repz', 'repe', 'repnz', 'repne', 'lock', 'bnd', 'notrack', 'data16', 'addr32',
            'cs', 'ds', 'es', 'fs', 'gs', 'ss'}
# A number the watch can plot, as gdb prints values: decimal, hex (with a type
# in parentheses before), a char's code ("65 'A'"), a bool.
PLOTTED = re.compile(r'^(?:\([^()]*\)\s*)?-?(?:0x[0-9a-f]+|\d+(?:\.\d+)?(?:e[-+]?\d+)?)(?:\s|$)', re.I)


class Run:
    def __init__(self, recording):
        self.recording = recording
        self.arm = recording['arch'] == 'aarch64'
        self.arch = 'aarch64' if self.arm else 'x86-64'
        self.pc_name, self.flags_name = ('pc', 'nzcv') if self.arm else ('rip', 'eflags')
        self.result = 'x0' if self.arm else 'rax'
        self.offset = int(recording['load_offset'], 16)
        self.folded = {fold['after'] for fold in recording['folds'] + (recording.get('calls') or {}).get('folded', [])}
        self.places, self.states = [], []
        for i, step in enumerate(recording['steps']):
            registers, memory, globals_ = dict(step['registers']), step['memory'], step['globals']
            frames, stdout = step['frames'], step['stdout']
            for j, instruction in enumerate(step['instructions']):
                if j:
                    registers.update(instruction['registers'])
                    memory = instruction.get('memory', memory)
                    globals_ = instruction.get('globals', globals_)
                    frames = instruction.get('frames', frames)
                    stdout = instruction.get('stdout', stdout)
                self.places.append((i, j))
                self.states.append({'registers': dict(registers), 'memory': memory, 'globals': globals_ or {},
                                    'frames': frames, 'stdout': stdout, 'pc': int(instruction['pc'], 16),
                                    'pc_text': instruction['pc']})

    def pairs(self):
        """(place, state before, the next place, state after) for each instruction run."""
        for k in range(len(self.places) - 1):
            following = self.places[k + 1]
            if not (following[1] == 0 and following[0] in self.folded):
                yield self.places[k], self.states[k], following, self.states[k + 1], k


def memory_of(state):
    found = {}
    regions = [(state['memory']['start'], state['memory']['bytes'])] if state['memory'] else []
    regions += [(g['address'], g['bytes']) for g in state['globals'].values() if g.get('bytes')]
    for start, data in regions:
        for k in range(len(data) // 2):
            found[int(start, 16) + k] = data[2 * k:2 * k + 2]
    return found


def mnemonic_of(text):
    words = text.split()
    while len(words) > 1 and words[0] in PREFIXES:
        words.pop(0)
    return words[0] if words else ''


def operands_of(text):
    rest = re.sub(r'\s*(<.*|#\s.*|//.*)$', '', text.split(None, 1)[1] if len(text.split(None, 1)) > 1 else '')
    found, depth, start = [], 0, 0
    for k, char in enumerate(rest):
        depth += char == '['
        depth -= char == ']'
        if char == ',' and not depth:
            found.append(rest[start:k].strip())
            start = k + 1
    if rest.strip():
        found.append(rest[start:].strip())
    return found


def part_value(registers, name):
    register, bits, low = PARTS[name]
    return int(registers[register], 16) >> low & (1 << bits) - 1, bits


def signed(value, bits):
    return value - (1 << bits) if value >> (bits - 1) & 1 else value


def number_text(text):
    """A number as the effect writes it: decimal, or hex for an address."""
    return int(text, 16) if text.startswith(('0x', '-0x')) else int(text)


def gdb_value(state, label):
    """gdb's value of a variable the memory pane names ('sum', 'a[1]'), as an
    integer, or None where gdb gives no integer for it."""
    found = re.fullmatch(r'(\w+)(?:\[(\d+)\])?', label or '')
    if not found:
        return None
    name, element = found.groups()
    frame = state['frames'][0] if state['frames'] else {'locals': {}}
    value = None
    if name in frame['locals'] and name not in frame.get('not_set', []):
        value = frame['locals'][name]
    elif name in state['globals']:
        value = state['globals'][name]['value']
    if value is None:
        return None
    if element is not None:
        items = re.fullmatch(r'\{(.*)\}', value)
        if not items:
            return None
        parts = items.group(1).split(', ')
        value = parts[int(element)] if int(element) < len(parts) else ''
    number = re.match(r'-?\d+(?=\s|$)', value)
    return int(number.group(0)) if number else None


def check_effect(run, listing, where, before, after, text, mnemonic, insn_text, following_address, back):
    check(text.startswith('Just run: ' + re.sub(r'\s+(#|//) .*$', '', insn_text)),
          '%s: #effect does not start with the instruction: %r' % (where, text))
    changed = [name for name in run.recording['registers'] if name not in (run.pc_name, run.flags_name)
               and int(before['registers'][name], 16) != int(after['registers'][name], 16)]
    for name in changed:
        told = re.search(r'\b%s (0x[0-9a-f]+)(?: \((-?\d+)\))? → (0x[0-9a-f]+)(?: \((-?\d+)\))?' % name, text)
        check(told and int(told.group(1), 16) == int(before['registers'][name], 16)
              and int(told.group(3), 16) == int(after['registers'][name], 16)
              and (told.group(2) is None or int(told.group(2)) == int(told.group(1), 16))
              and (told.group(4) is None or int(told.group(4)) == int(told.group(3), 16)),
              '%s: #effect does not give %s %s → %s: %r' % (where, name, before['registers'][name],
                                                           after['registers'][name], text))
    # A part of a register written (eax, al, w0): its value as the register now holds it.
    for part, value, negative in re.findall(r', so (\w+) = (\d+)(?: \((-\d+) signed\))?', text):
        if check(part in PARTS and PARTS[part][0] in changed, '%s: #effect names %s, not a part of a changed register: %r'
                 % (where, part, text)):
            held, bits = part_value(after['registers'], part)
            check(int(value) == held and (negative == '' or int(negative) == signed(held, bits)),
                  '%s: #effect gives %s = %s (%s), the register holds %d: %r' % (where, part, value, negative, held, text))
    named = re.findall(r'\b(\w+) 0x[0-9a-f]+(?: \(-?\d+\))? → 0x', text)
    check(set(named) <= set(changed), '%s: #effect names %s as changed, the recording %s: %r'
          % (where, named, changed, text))
    # The bytes written: each in a run that #effect gives, with the memory's bytes.
    was, now = memory_of(before), memory_of(after)
    written = sorted(a for a in now if a in was and was[a] != now[a])
    runs = []
    for segment in text.rstrip('.').split('; '):
        found = re.fullmatch(r'(?:This run: )?(?:.*?: )?(?:wrote )?(\d+) bytes? at (0x[0-9a-f]+) \(([^)]*)\)'
                             r'(?:, (.*?))?(?: ← (-?\d+))?', segment)
        if found:
            runs.append(found.groups())
    for address in written:
        check(any(int(start, 16) <= address < int(start, 16) + int(size) for size, start, _, _, _ in runs),
              '%s: #effect does not say the byte at 0x%x was written: %r' % (where, address, text))
    for size, start, shown, label, value in runs:
        start, size, shown = int(start, 16), int(size), shown.replace(' …', '').split()
        check(all(now.get(start + k) == byte for k, byte in enumerate(shown)),
              '%s: #effect gives the bytes at 0x%x as %s, the memory holds %s'
              % (where, start, shown, [now.get(start + k) for k in range(len(shown))]))
        if value is not None:
            whole = bytes(int(now[start + k], 16) for k in range(size))
            check(int(value) == int.from_bytes(whole, 'little', signed=True),
                  '%s: #effect gives %s ← %s, but its bytes %s read little-endian are %d'
                  % (where, label, value, whole.hex(' '), int.from_bytes(whole, 'little', signed=True)))
            gdb = gdb_value(after, label)
            if gdb is not None:
                check(int(value) == gdb, '%s: #effect gives %s ← %s, gdb %d' % (where, label, value, gdb))
    # A load: the value read is gdb's value of the variable.
    read = re.search(r'\bread (\S+) = (-?\d+) from 0x', text)
    if read and gdb_value(before, read.group(1)) is not None:
        check(int(read.group(2)) == gdb_value(before, read.group(1)),
              '%s: #effect reads %s = %s, gdb %d' % (where, read.group(1), read.group(2), gdb_value(before, read.group(1))))
    # Where the run went on.
    conditional = re.fullmatch(r'b\.\w+|cbn?z|tbn?z' if run.arm else r'j(?!mp)\w+', mnemonic)
    if conditional:
        taken = after['pc'] != following_address
        said = ('taken: jumped to ' + after['pc_text']) if taken else 'not taken: went on with the next instruction'
        check(said in text and (taken or 'not taken' in text) and (not taken or 'not taken' not in text),
              '%s: the branch was %s, #effect says %r' % (where, 'taken' if taken else 'not taken', text))
        condition = condition_codes.condition_of(run.arch, mnemonic)
        if condition:
            flags = condition_codes.flags_of(run.arch, before['registers'][run.flags_name])
            check(condition_codes.holds(run.arch, condition, flags) == taken,
                  '%s: the flags before it (%s) say %s, the next pc %s'
                  % (where, flags, 'taken' if not taken else 'not taken', after['pc_text']))
        check_reason(run, where, text, mnemonic, condition, taken, before, back)
    if mnemonic in ('cmp', 'test', 'tst', 'cmn'):
        flags = condition_codes.flags_of(run.arch, after['registers'][run.flags_name])
        for name in (('N', 'Z', 'C', 'V') if run.arm else ('ZF', 'SF', 'CF', 'OF')):
            check('%s = %d' % (name, flags[name]) in text, '%s: #effect does not give %s = %d: %r'
                  % (where, name, flags[name], text))
    if mnemonic == 'ret':
        value = int(before['registers'][run.result], 16)
        if value < 1 << 32:
            wanted = '%s = %d' % ('w0' if run.arm else 'eax', signed(value, 32))
        else:
            wanted = '%s = 0x%x' % (run.result, value)
        check('returned' in text and wanted in text, '%s: #effect does not give the value returned, %s: %r'
              % (where, wanted, text))
    return changed


def check_reason(run, where, text, mnemonic, condition, taken, before, back):
    """The branch's reason: the condition's comparison when taken, its exact
    opposite when not, on the numbers the comparison just before it compared."""
    if mnemonic in ('cbz', 'cbnz'):
        found = re.search(r', as (.+?) = (\S+) is (not )?0\.$', text)
        if check(found, '%s: #effect gives no reason for %s: %r' % (where, mnemonic, text)):
            zero = found.group(3) is None
            check(zero == (number_text(found.group(2)) == 0) and taken == (zero == (mnemonic == 'cbz')),
                  '%s: #effect\'s reason does not bear out %s: %r' % (where, mnemonic, text))
        return
    if condition not in RELATION:
        return
    relation, unsigned = RELATION[condition]
    found = re.search(r', as (.+?) = (\S+) (==|!=|<=|>=|<|>) (?:(.+?) = )?(\S+?)(, unsigned)?\.$', text)
    compare = back[0] if back else None
    operands = operands_of(compare[1]) if compare else []
    mine = compare and compare[0] in ('cmp', 'test', 'tst', 'subs') and len(operands) >= 2 and all(
        o in PARTS or re.fullmatch(r'#?-?(0x[0-9a-f]+|\d+)', o) for o in operands)
    if not found:
        check(not mine, '%s: #effect gives no reason after %s: %r' % (where, compare and compare[1], text))
        return
    a, shown_relation, b = number_text(found.group(2)), found.group(3), number_text(found.group(5))
    wanted = relation if taken else NOT[relation]
    check(shown_relation == wanted and bool(found.group(6)) == unsigned,
          '%s: %s %s: the reason must read %s%s: %r' % (where, mnemonic, 'taken' if taken else 'not taken', wanted,
                                                        ', unsigned' if unsigned else ', signed', text))
    check(COMPARE[shown_relation](a, b), '%s: #effect\'s reason does not hold: %r' % (where, text))
    if mine:
        state = compare[2]
        first, second = (operands[1], operands[2]) if compare[0] == 'subs' and run.arm else (operands[0], operands[1])
        va, bits = part_value(state['registers'], first)
        if compare[0] in ('test', 'tst'):
            vb = 0
        elif second in PARTS:
            vb = part_value(state['registers'], second)[0]
        else:
            vb = int(second.lstrip('#'), 0) & (1 << bits) - 1
        if not unsigned:
            va, vb = signed(va, bits), signed(vb, bits)
        check((a, b) == (va, vb), '%s: #effect compares %d with %d, %s compared %d with %d: %r'
              % (where, a, b, compare[1], va, vb, text))


def check_question(run, where, question, mnemonic, insn_text, taken, before, after, changed):
    conditional = re.fullmatch(r'b\.\w+|cbn?z|tbn?z' if run.arm else r'(j(?!mp)\w+|loop\w*)', mnemonic)
    if conditional:
        check(question and question['kind'] == 'branch' and question['taken'] == taken,
              '%s: predict mode asks %r, the branch was %s' % (where, question, 'taken' if taken else 'not taken'))
        return
    if re.fullmatch(r'b|br' if run.arm else r'jmp', mnemonic):
        check(question is None, '%s: predict mode asks about a jump always taken: %r' % (where, question))
        return
    if question is None:
        check(not changed or mnemonic in ('call', 'bl', 'blr'),
              '%s: %s changed %s, predict mode asks nothing' % (where, insn_text, changed))
        return
    if question['variable']:
        name, element = re.fullmatch(r'(\w+)(?:\[(\d+)\])?', question['name']).groups()
        value = after['frames'][0]['locals'].get(name)
        old = before['frames'][0]['locals'].get(name)
        if element is not None:
            value = value.strip('{}').split(', ')[int(element)]
            old = old.strip('{}').split(', ')[int(element)]
        check(question['truth'] == value and old != value,
              '%s: predict mode\'s truth for %s is %r, the recording has %r (was %r)'
              % (where, question['name'], question['truth'], value, old))
        return
    if not check(question['name'] in PARTS, '%s: predict mode asks about %r' % (where, question['name'])):
        return
    register, bits, low = PARTS[question['name']]
    truth = int(after['registers'][register], 16) >> low & (1 << bits) - 1
    check(register in changed and int(question['truth']) == truth,
          '%s: predict mode\'s truth for %s is %s, the recording 0x%x (changed: %s)'
          % (where, question['name'], question['truth'], truth, changed))
    operands = operands_of(insn_text)
    if operands and operands[0] in PARTS and PARTS[operands[0]][0] in changed and mnemonic not in ('call', 'bl', 'blr'):
        check(question['name'] == operands[0], '%s: %s wrote %s, predict mode asks about %s'
              % (where, insn_text, operands[0], question['name']))


def derived_points(run, key):
    """The points the watch should draw for a choice ('register rax', 'local
    main i', 'global expected'), in the run's order: (class, value, pass,
    href); and the steps (hrefs) where it draws a tick."""
    kind, rest = key.split(' ', 1)
    function, name = rest.rsplit(' ', 1) if kind == 'local' else (None, rest)
    points, ticks = [], []
    folds = {fold['after']: fold for fold in run.recording['folds']}
    for i, step in enumerate(run.recording['steps']):
        fold = folds.get(i)
        if fold and fold.get('samples') and kind != 'global' and (kind == 'register' or fold['function'] == function):
            samples = fold['samples']
            values = []
            for value, count in (samples['locals' if kind == 'local' else 'registers'].get(name) or []):
                values += [value] * count
            for m, value in enumerate(values):
                if PLOTTED.match(value.strip()) or value in ('true', 'false'):
                    points.append(('watch-pass', value, samples['first'] + m * samples['every'], '#S%d' % (i + 1)))
        if kind == 'register':
            value = step['registers'][name]
        elif kind == 'global':
            value = (step['globals'].get(name) or {}).get('value')
        else:
            frame = next((f for f in step['frames'] if f['function'] == function), None)
            value = frame['locals'].get(name) if frame else None
            if frame and name in frame.get('not_set', []) and value is not None:
                ticks.append('#S%d' % (i + 1))
                continue
        if value is not None and (PLOTTED.match(value.strip()) or value in ('true', 'false')):
            points.append(('watch-step', value, None, '#S%d' % (i + 1)))
    # No plot at all for a value that is never one number (an array, a string).
    return points, ticks if points else []


def check_watch(driver, run, page):
    drawn = driver.execute_script("""
        var select = document.getElementById('watch'), found = {};
        Array.from(select.options).forEach(function (option) {
          if (!option.value) { return; }
          select.value = option.value;
          select.dispatchEvent(new Event('change'));
          found[option.value] = {
            points: Array.from(document.querySelectorAll('#watch-plot a.watch-step, #watch-plot a.watch-pass'),
              a => [a.getAttribute('class'), a.dataset.value, a.dataset.pass ? Number(a.dataset.pass) : null,
                    a.getAttribute('href')]),
            ticks: Array.from(document.querySelectorAll('#watch-plot a.watch-unset'), a => a.getAttribute('href'))};
        });
        return found;""")
    for key, shown in drawn.items():
        points, ticks = derived_points(run, key)
        check([tuple(p) for p in shown['points']] == points,
              '%s: the watch of %s draws %s, the recording gives %s' % (page, key, shown['points'][:6], points[:6]))
        check(shown['ticks'] == ticks, '%s: the watch of %s ticks %s as not set, the recording %s'
              % (page, key, shown['ticks'], ticks))
    return len(drawn)


checked = {'instructions': 0, 'branches': 0, 'questions': 0, 'choices': 0}
driver = browser.start(book)
try:
    for program in programs:
        page = program + '.html'
        recording = harness.recording(os.path.join(book, page))
        if not recording:
            continue
        load(driver, page)
        run = Run(recording)
        order = driver.execute_script("""
            return Array.from(document.querySelectorAll('#code .insn'), function (insn) {
              return [insn.querySelector('.address').textContent.replace(':', '').trim(),
                      insn.querySelector('code').textContent.replace(/\\s+/g, ' ').trim()];
            });""")
        listing = {int(address, 16): text for address, text in order}
        after_address = {int(a, 16): int(b, 16) for (a, _), (b, _) in zip(order, order[1:])}
        shown = driver.execute_script("""
            var steps = stepper.recording.steps, found = [];
            for (var i = 0; i < steps.length; i++) {
              for (var j = 0; j < steps[i].instructions.length; j++) {
                stepper.show(i, j, null);
                var q = window.stepPredict.question(i, j);
                found.push({effect: document.getElementById('effect').textContent,
                            question: q && {kind: q.kind, taken: q.kind === 'branch' ? q.taken : null,
                                            name: q.name || null, truth: q.truth === undefined ? null : String(q.truth),
                                            variable: !!q.variable}});
              }
            }
            return found;""")
        back = []  # the instructions run before, latest first: (mnemonic, text, state before it)
        for place, before, following, after, k in run.pairs():
            address = before['pc'] - run.offset
            insn_text = listing.get(address)
            where = '%s step %d instruction %d' % (program, place[0] + 1, place[1] + 1)
            if insn_text is None:
                back = []
                continue
            mnemonic = mnemonic_of(insn_text)
            following_address = after_address.get(address, -1) + run.offset
            changed = check_effect(run, listing, where + ', after ' + insn_text, before, after, shown[k + 1]['effect'],
                                   mnemonic, insn_text, following_address, back)
            taken = after['pc'] != following_address
            check_question(run, where + ', ' + insn_text, shown[k]['question'], mnemonic, insn_text, taken,
                           before, after, changed)
            checked['instructions'] += 1
            checked['branches'] += shown[k]['question'] is not None and shown[k]['question']['kind'] == 'branch'
            checked['questions'] += shown[k]['question'] is not None
            back = [(mnemonic, insn_text, before)] + back[:5]
            if mnemonic in ('call', 'bl', 'blr', 'ret'):
                back = []
        checked['choices'] += check_watch(driver, run, page)
finally:
    browser.stop(driver)
harness.finish('%(instructions)d instructions checked (%(branches)d conditional branches, %(questions)d predict '
               'questions), %(choices)d values watched' % checked)
