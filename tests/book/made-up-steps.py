"""Checks #effect, predict mode and the watch on made-up recordings, in headless
Chromium: what the programs' own runs happen not to contain, on x86-64 and on
A64. A page per architecture is made here from the book's stepper template
and scripts (as the build copied them into the book), with a listing and a
recording of this test's own, each case a line step: the instructions run
and the state after each.

- a conditional branch after `cmp` of two registers, for every condition
  objdump writes (x86's jcc, A64's b.cond) and pairs of numbers with every
  sign, borrow and overflow: taken or not as the architecture's condition
  codes say of the flags the comparison set (condition_codes.py, written
  apart), and its reason exactly the condition's comparison when taken, its
  opposite when not, on the numbers read signed or unsigned as the condition
  reads them; predict mode's truth the same;
- comparisons with negative numbers, a not-taken `jne`, an address tested
  against 0 (shown in hex), a `cbnz` of a pointer;
- stores and loads of 4 bytes (little-endian on both), negative and not;
  32-, 16- and 8-bit registers (eax, ax, al, w0), what #effect says they hold
  after the whole register's change, and what predict mode takes
  as a right guess of one (its value signed or unsigned, in decimal or hex;
  not a number wider than the register);
- a `ret` of an int and of a pointer (rax, x0: all 64 bits);
- the watch: a local not set yet is a tick at its steps, never a point.

    made-up-steps.py BUILD
"""
import html
import json
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'all-programs'))
sys.path.insert(0, os.path.join(HERE, '..', '..'))  # the project's folder: its instructions/

import jinja2

import browser
import condition_codes
import harness
from instructions import meanings
from browser import load
from harness import check

facts = harness.read_facts(sys.argv[1])
SOURCE = os.path.join(HERE, '..', '..')
STACK = 0x7fffffffe0c0  # the stack pointer in f, where the memory shown starts
X = STACK + 0x1c        # the local x: 4 bytes
POINTER = 0x7fffffffe0e0
RELATION = {'e': '==', 'ne': '!=', 'eq': '==', 'l': '<', 'lt': '<', 'ge': '>=', 'le': '<=', 'g': '>', 'gt': '>',
            'b': '<', 'lo': '<', 'cc': '<', 'ae': '>=', 'hs': '>=', 'cs': '>=', 'be': '<=', 'ls': '<=',
            'a': '>', 'hi': '>'}
UNSIGNED = {'b', 'lo', 'cc', 'ae', 'hs', 'cs', 'be', 'ls', 'a', 'hi'}
NOT = {'==': '!=', '!=': '==', '<': '>=', '>=': '<', '<=': '>', '>': '<='}
# The conditions objdump writes, and pairs of 32-bit numbers compared: equal,
# less signed but not unsigned, the other way, plainly greater, a subtraction
# that overflows, and the most negative number against 1 and 0 against it.
WRITTEN = {'x86-64': ['o', 'no', 'b', 'ae', 'e', 'ne', 'be', 'a', 's', 'ns', 'p', 'np', 'l', 'ge', 'le', 'g'],
           'aarch64': ['eq', 'ne', 'cs', 'hs', 'cc', 'lo', 'mi', 'pl', 'vs', 'vc', 'hi', 'ls', 'ge', 'lt', 'gt', 'le']}
PAIRS = [(5, 5), (-3, 2), (2, -3), (7, 3), (0x7fffffff, -1), (-0x80000000, 1), (0, -0x80000000)]


def signed(value, bits):
    value &= (1 << bits) - 1
    return value - (1 << bits) if value >> (bits - 1) else value


def hex_le(value, size):
    return (value & (1 << 8 * size) - 1).to_bytes(size, 'little').hex()


class Page:
    """A made-up recording and its listing, a case (a line step) at a time."""

    def __init__(self, arch):
        self.arch = arch
        self.arm = arch == 'aarch64'
        self.syntax = 'A64' if self.arm else 'Intel'
        self.table = meanings.table(self.syntax)
        if self.arm:
            self.names = ['x%d' % n for n in range(31)] + ['sp', 'pc', 'nzcv']
            self.pc, self.flags, self.sp = 'pc', 'nzcv', 'sp'
        else:
            self.names = ['rax', 'rbx', 'rcx', 'rdx', 'rsi', 'rdi', 'rbp', 'rsp'] + ['r%d' % n for n in range(8, 16)]
            self.names += ['rip', 'eflags']
            self.pc, self.flags, self.sp = 'rip', 'eflags', 'rsp'
        self.listing = []   # (address, text)
        self.steps = []
        self.checks = []    # (step, instruction after, what to check)
        self.base = 0x1000
        # main, where a return goes back to
        self.main = 0x8000
        self.listing += [(self.main, 'mov edi,eax' if not self.arm else 'mov w1, w0'),
                         (self.main + 4, 'nop')]

    def registers(self, values):
        found = {name: '0x0' for name in self.names}
        found[self.sp] = hex(STACK)
        if not self.arm:
            found['rbp'] = hex(STACK + 0x20)
            found['eflags'] = '0x202'
        else:
            found['x29'] = hex(STACK)
        found.update({name: hex(value & (1 << 64) - 1) for name, value in values.items()})
        return found

    def case(self, texts, start, changes, land='next', x=1000, x_set=True, returns=False):
        """A line step that runs the instructions texts from the registers
        start (and x's 4 bytes), each instruction's changes a dict:
        registers {name: value}, 'x' (its new value, stored), 'flags'
        (compared: the two numbers and their bits); land: where the last goes
        on ('next', 'target', or main's address for a return). Returns the step's number."""
        address = self.base
        self.base += 0x40
        addresses = [address + 4 * k for k in range(len(texts))]
        after, target = address + 4 * len(texts), address + 4 * (len(texts) + 1)
        self.listing += [(a, t.replace('TARGET', '%x <f+0x%x>' % (target, target - 0x1000)))
                         for a, t in zip(addresses, texts)]
        self.listing += [(after, 'nop'), (target, 'nop')]
        registers = self.registers(start)
        memory_bytes = '00' * 0x30
        memory_bytes = memory_bytes[:0x1c * 2] + hex_le(x, 4) + memory_bytes[0x20 * 2:]

        def frames(x_value, pc, in_f=True):
            f = {'function': 'f', 'pc': hex(pc), 'args': {}, 'locals': {'x': str(x_value)},
                 'addresses': {'x': hex(X)}}
            if not x_set:
                f['not_set'] = ['x']
            main = {'function': 'main', 'pc': hex(self.main), 'args': {}, 'locals': {}, 'addresses': {}}
            return [f, main] if in_f else [main]

        def memory(data):
            return {'start': hex(STACK), 'bytes': data,
                    'labels': [[0x1c, 4, 'x', 'leftover' if not x_set else 'local'],
                               [0x28, 8, 'return address', 'return']]}
        pcs = addresses + [{'next': after, 'target': target}.get(land, land)]
        step = {'pc': hex(pcs[0]), 'registers': dict(registers, **{self.pc: hex(pcs[0])}),
                'frames': frames(signed(x, 32), pcs[0]), 'memory': memory(memory_bytes), 'globals': {},
                'stdout': '', 'line': 10 + len(self.steps), 'function': 'f', 'changed': [], 'instructions': []}
        step['instructions'].append({'pc': hex(pcs[0]), 'changed': [], 'registers': {}})
        value = signed(x, 32)
        for k, change in enumerate(changes):
            delta = {name: hex(v & (1 << 64) - 1) for name, v in change.get('registers', {}).items()}
            if 'compare' in change:
                a, b, bits = change['compare']
                delta[self.flags] = hex(condition_codes.register_of(
                    self.arch, condition_codes.compared(self.arch, a, b, bits)))
            delta[self.pc] = hex(pcs[k + 1])
            entry = {'pc': hex(pcs[k + 1]), 'changed': sorted(delta), 'registers': delta}
            if 'x' in change:
                value = change['x']
                memory_bytes = memory_bytes[:0x1c * 2] + hex_le(value, 4) + memory_bytes[0x20 * 2:]
                entry['memory'] = memory(memory_bytes)
            entry['frames'] = frames(value, pcs[k + 1], not (returns and k == len(changes) - 1))
            step['instructions'].append(entry)
        self.steps.append(step)
        return len(self.steps) - 1

    def recording(self):
        return {'arch': self.arch, 'registers': self.names, 'load_offset': '0x0', 'steps': self.steps,
                'folds': [], 'instructions': sum(len(s['instructions']) for s in self.steps), 'cut_short': False,
                'end': {'status': 0, 'stdout': '', 'stderr': ''}, 'calls': None, 'output_lines': [],
                'input': '', 'runs': 1, 'calls_into_program': 0}

    def write(self, folder):
        rows, instructions = [], []
        for address, text in sorted(self.listing):
            _, mnemonic = meanings.parts(text, self.syntax)
            explain = meanings.meaning(self.table, text, self.syntax) or ''
            rows.append('<li class="insn" data-address="%x" data-mnemonic="%s" data-explain="%s"><span class="address">%x:</span> '
                        '<code>%s</code></li>' % (address, html.escape(mnemonic), html.escape(explain), address, html.escape(text)))
            # the listing as the book embeds it for the stepper's scripts (book/make.py's listing_data)
            instructions.append({'address': '%x' % address, 'text': ' '.join(text.split()), 'mnemonic': mnemonic,
                                 'operands': meanings.operands(text, self.syntax), 'line': None, 'explain': explain})
        listing_data = json.dumps({'architecture': meanings.architecture(self.syntax), 'instructions': instructions})
        recording = self.recording()
        environment = jinja2.Environment(loader=jinja2.FileSystemLoader(os.path.join(SOURCE, 'book', 'templates')),
                                         autoescape=True, trim_blocks=True, lstrip_blocks=True)
        stepper = environment.get_template('stepper.html').render(page={'recording': {
            'recording': recording, 'steps': len(self.steps), 'json': json.dumps(recording), 'load_offset': 0}})
        name = self.arch + '.html'
        with open(os.path.join(folder, name), 'w', encoding='utf-8') as page:
            page.write('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>made up</title>'
                       '<meta name="viewport" content="width=device-width, initial-scale=1">'
                       '<link rel="stylesheet" href="book.css"></head><body><main>'
                       '<div id="code" class="code"><ol class="asm">%s</ol></div>'
                       '<script type="application/json" id="listing-data">%s</script>%s</main></body></html>'
                       % ('\n'.join(rows), listing_data.replace('</', '<\\/'), stepper))
        return name


def conditions(page):
    """Every condition after cmp of two registers, for each pair: the step, and
    what #effect and predict mode must say of the branch."""
    first, second = ('w0', 'w1') if page.arm else ('eax', 'edx')
    wide = ('x0', 'x1') if page.arm else ('rax', 'rdx')
    for condition in WRITTEN[page.arch]:
        for a, b in PAIRS:
            flags = condition_codes.compared(page.arch, a, b, 32)
            taken = condition_codes.holds(page.arch, condition, flags)
            branch = ('b.%s\tTARGET' if page.arm else 'j%s   TARGET') % condition
            cmp = 'cmp %s, %s' % (first, second) if page.arm else 'cmp %s,%s' % (first, second)
            step = page.case([cmp, branch], {wide[0]: a & 0xffffffff, wide[1]: b & 0xffffffff},
                             [{'compare': (a, b, 32)}, {}], land='target' if taken else 'next')
            target = page.steps[step]['instructions'][2]['pc']
            said = 'taken: jumped to %s' % target if taken else 'not taken: went on with the next instruction'
            if condition in RELATION:
                unsigned = condition in UNSIGNED
                shown_a, shown_b = (a & 0xffffffff, b & 0xffffffff) if unsigned else (a, b)
                relation = RELATION[condition] if taken else NOT[RELATION[condition]]
                said += ', as %s = %d %s %s = %d%s.' % (first, shown_a, relation, second, shown_b,
                                                      ', unsigned' if unsigned else '')
            else:
                said += ' (the flags: %s).' % ', '.join('%s = %d' % (name, flags[name]) for name in (
                    ('N', 'Z', 'C', 'V') if page.arm else ('ZF', 'SF', 'CF', 'OF') + (('PF',) if condition in ('p', 'np') else ())))
            page.checks.append((step, 2, 'This run: ' + said, {'kind': 'branch', 'taken': taken},
                                '%s after cmp %d, %d' % (branch.split()[0], a, b)))


def cases_x86(page):
    """The other cases on x86-64: (step, instruction after, #effect's last sentence, predict's question, name)."""
    step = page.case(['cmp eax,0x5', 'jne    TARGET'], {'rax': 5}, [{'compare': (5, 5, 32)}, {}])
    page.checks.append((step, 1, 'This run: compared eax = 5 with 5: the flags are now ZF = 1, SF = 0, CF = 0, OF = 0.',
                        None, 'cmp eax,0x5'))
    page.checks.append((step, 2, 'This run: not taken: went on with the next instruction, as eax = 5 == 5.',
                        {'kind': 'branch', 'taken': False}, 'jne not taken'))
    step = page.case(['cmp eax,edx', 'jl     TARGET'], {'rax': 0xfffffffd, 'rdx': 2}, [{'compare': (-3, 2, 32)}, {}],
                     land='target')
    page.checks.append((step, 1, 'This run: compared eax = -3 with edx = 2: the flags are now ZF = 0, SF = 1, CF = 0, '
                        'OF = 0.', None, 'cmp of a negative number'))
    step = page.case(['test rax,rax', 'jne    TARGET'], {'rax': POINTER}, [{'compare': (POINTER, 0, 64)}, {}],
                     land='target')
    page.checks.append((step, 2, 'This run: taken: jumped to 0x%x, as rax = 0x%x != 0.' % (page.base - 0x40 + 12, POINTER),
                        {'kind': 'branch', 'taken': True}, 'test of an address'))
    step = page.case(['mov    DWORD PTR [rbp-0x4],eax'], {'rax': 0x12345678}, [{'x': 0x12345678}])
    page.checks.append((step, 1, 'This run: wrote 4 bytes at 0x%x (78 56 34 12), x ← 305419896.' % X,
                        {'kind': 'value', 'name': 'x', 'truth': '305419896', 'variable': True}, 'a store'))
    step = page.case(['mov    DWORD PTR [rbp-0x4],eax'], {'rax': 0xfffffffe}, [{'x': -2}], x=7)
    page.checks.append((step, 1, 'This run: wrote 4 bytes at 0x%x (fe ff ff ff), x ← -2.' % X,
                        {'kind': 'value', 'name': 'x', 'truth': '-2', 'variable': True}, 'a store of -2'))
    step = page.case(['mov    eax,DWORD PTR [rbp-0x4]'], {'rax': 0}, [{'registers': {'rax': 0xfffffffe}}], x=-2)
    page.checks.append((step, 1, 'This run: read x = -2 from 0x%x; rax 0x0 → 0xfffffffe, so eax = 4294967294 (-2 signed).' % X,
                        {'kind': 'value', 'name': 'eax', 'truth': str(0xfffffffe), 'variable': False,
                         'right': ['-2', '4294967294', '0xfffffffe', '0xFFFFFFFE'],
                         'wrong': ['-3', '0x1fffffffe', '-4294967298', '18446744073709551614']}, 'a load of -2'))
    step = page.case(['mov    al,0x80'], {'rax': 0x1200}, [{'registers': {'rax': 0x1280}}])
    page.checks.append((step, 1, 'This run: rax 0x1200 (4608) → 0x1280 (4736), so al = 128 (-128 signed).',
                        {'kind': 'value', 'name': 'al', 'truth': '128', 'variable': False,
                         'right': ['-128', '128', '0x80'], 'wrong': ['4736', '0x1280', '-129', '256', '127']}, 'al'))
    step = page.case(['mov    ax,0xffff'], {'rax': 0x12340000}, [{'registers': {'rax': 0x1234ffff}}])
    page.checks.append((step, 1, 'This run: rax 0x12340000 (305397760) → 0x1234ffff (305463295), so ax = 65535 (-1 signed).',
                        {'kind': 'value', 'name': 'ax', 'truth': '65535', 'variable': False,
                         'right': ['-1', '65535', '0xffff'], 'wrong': ['305463295', '0x1ffff', '-65537']}, 'ax'))
    step = page.case(['ret'], {'rax': POINTER, 'rsp': STACK + 0x28}, [{'registers': {'rsp': STACK + 0x30}}],
                     land=page.main + 4, returns=True)
    page.checks.append((step, 1, 'This run: f returned to main, at 0x%x, with rax = 0x%x (all 64 bits: an address, '
                        'or a 64-bit number); rsp 0x%x → 0x%x.' % (page.main + 4, POINTER, STACK + 0x28, STACK + 0x30),
                        None, 'ret of a pointer'))
    step = page.case(['ret'], {'rax': 0xfffffffe, 'rsp': STACK + 0x28}, [{'registers': {'rsp': STACK + 0x30}}],
                     land=page.main + 4, returns=True)
    page.checks.append((step, 1, 'This run: f returned to main, at 0x%x, with eax = -2 (its value, if it returns one); '
                        'rsp 0x%x → 0x%x.' % (page.main + 4, STACK + 0x28, STACK + 0x30), None, 'ret of -2'))


def cases_a64(page):
    step = page.case(['cmp\tw0, #0x5', 'b.ne\tTARGET'], {'x0': 5}, [{'compare': (5, 5, 32)}, {}])
    page.checks.append((step, 1, 'This run: compared w0 = 5 with 5: the flags are now N = 0, Z = 1, C = 1, V = 0.',
                        None, 'cmp w0, #0x5'))
    page.checks.append((step, 2, 'This run: not taken: went on with the next instruction, as w0 = 5 == 5.',
                        {'kind': 'branch', 'taken': False}, 'b.ne not taken'))
    step = page.case(['cbnz\tx0, TARGET'], {'x0': POINTER}, [{}], land='target')
    page.checks.append((step, 1, 'This run: taken: jumped to 0x%x, as x0 = 0x%x is not 0.' % (page.base - 0x40 + 8, POINTER),
                        {'kind': 'branch', 'taken': True}, 'cbnz of an address'))
    step = page.case(['str\tw0, [x29, #28]'], {'x0': 0x12345678}, [{'x': 0x12345678}])
    page.checks.append((step, 1, 'This run: wrote 4 bytes at 0x%x (78 56 34 12), x ← 305419896.' % X,
                        {'kind': 'value', 'name': 'x', 'truth': '305419896', 'variable': True}, 'a store'))
    step = page.case(['str\tw0, [x29, #28]'], {'x0': 0xfffffffe}, [{'x': -2}], x=7)
    page.checks.append((step, 1, 'This run: wrote 4 bytes at 0x%x (fe ff ff ff), x ← -2.' % X,
                        {'kind': 'value', 'name': 'x', 'truth': '-2', 'variable': True}, 'a store of -2'))
    step = page.case(['ldr\tw0, [sp, #28]'], {'x0': 0}, [{'registers': {'x0': 0xfffffffe}}], x=-2)
    page.checks.append((step, 1, 'This run: read x = -2 from 0x%x; x0 0x0 → 0xfffffffe, so w0 = 4294967294 (-2 signed).' % X,
                        {'kind': 'value', 'name': 'w0', 'truth': str(0xfffffffe), 'variable': False,
                         'right': ['-2', '4294967294', '0xfffffffe'], 'wrong': ['-3', '0x1fffffffe']}, 'a load of -2'))
    step = page.case(['mov\tw0, #0xffffffff'], {'x0': 5}, [{'registers': {'x0': 0xffffffff}}])
    page.checks.append((step, 1, 'This run: x0 0x5 → 0xffffffff, so w0 = 4294967295 (-1 signed).',
                        {'kind': 'value', 'name': 'w0', 'truth': str(0xffffffff), 'variable': False,
                         'right': ['-1', '4294967295', '0xffffffff'], 'wrong': ['0xffffffffffffffff', '-4294967297']},
                        'w0 = -1'))
    step = page.case(['ret'], {'x0': POINTER, 'x30': page.main + 4}, [{}], land=page.main + 4, returns=True)
    page.checks.append((step, 1, 'This run: f returned to main, at 0x%x, with x0 = 0x%x (all 64 bits: an address, '
                        'or a 64-bit number).' % (page.main + 4, POINTER), None, 'ret of a pointer'))
    step = page.case(['ret'], {'x0': 0xfffffffe, 'x30': page.main + 4}, [{}], land=page.main + 4, returns=True)
    page.checks.append((step, 1, 'This run: f returned to main, at 0x%x, with w0 = -2 (its value, if it returns one).'
                        % (page.main + 4), None, 'ret of -2'))


def watch_case(page):
    """Steps where x is not set yet, its leftover bytes a number, then set."""
    unset = [page.case(['mov    ecx,0x1' if not page.arm else 'mov\tw2, #0x1'], {'x2' if page.arm else 'rcx': 0},
                       [{'registers': {'x2' if page.arm else 'rcx': 1}}], x=-12345, x_set=False) for _ in range(2)]
    page.case(['nop'], {}, [{}], x=42)
    return unset


def check_page(driver, folder, page, unset):
    name = page.write(folder)
    load(driver, name)
    shown = driver.execute_script("""
        var found = [];
        arguments[0].forEach(function (c) {
          stepper.show(c[0], c[1], null);
          var text = document.getElementById('effect').textContent;
          var q = window.stepPredict.question(c[0], c[1] - 1);
          var judged = {};
          (c[2] || []).forEach(function (typed) { judged[typed] = q ? window.stepPredict.judge(q, typed) : null; });
          found.push({text: text, question: q && {kind: q.kind, taken: q.kind === 'branch' ? q.taken : null,
                                                  name: q.name || null, truth: q.truth === undefined ? null : String(q.truth),
                                                  variable: !!q.variable}, judged: judged});
        });
        return found;""", [[step, after, (question or {}).get('right', []) + (question or {}).get('wrong', [])]
                           for step, after, _, question, _ in page.checks])
    for (step, after, wanted, question, what), got in zip(page.checks, shown):
        where = '%s, %s (step %d)' % (page.arch, what, step + 1)
        sentence = got['text'][got['text'].find('This run: '):]
        check(sentence == wanted, '%s: #effect says\n  %r\nnot\n  %r' % (where, sentence, wanted))
        if question is None:
            continue
        asked = got['question'] or {}
        for key in ('kind', 'taken', 'name', 'truth', 'variable'):
            if key in question:
                check(asked.get(key) == question[key], '%s: predict mode\'s %s is %r, not %r'
                      % (where, key, asked.get(key), question[key]))
        for typed in question.get('right', []):
            check(got['judged'][typed] is True, '%s: the guess %s for %s is not judged right' % (where, typed, question['name']))
        for typed in question.get('wrong', []):
            check(got['judged'][typed] is False, '%s: the guess %s for %s is not judged wrong' % (where, typed, question['name']))
    # The watch: x at the steps where it is not set yet is a tick, not its leftover value.
    drawn = driver.execute_script("""
        var select = document.getElementById('watch');
        select.value = 'local f x';
        select.dispatchEvent(new Event('change'));
        return [Array.from(document.querySelectorAll('#watch-plot a.watch-step'), a => [a.getAttribute('href'), a.dataset.value]),
                Array.from(document.querySelectorAll('#watch-plot a.watch-unset'), a => a.getAttribute('href'))];""")
    ticks = ['#S%d' % (step + 1) for step in unset]
    check(drawn[1] == ticks, '%s: the watch ticks %s as not set, not %s' % (page.arch, drawn[1], ticks))
    check(not [p for p in drawn[0] if p[0] in ticks] and '-12345' not in [p[1] for p in drawn[0]],
          '%s: the watch draws x where it is not set yet: %s' % (page.arch, [p for p in drawn[0] if p[0] in ticks]))
    check(['#S%d' % (unset[-1] + 2), '42'] in drawn[0], '%s: the watch does not draw x = 42 once set: %s'
          % (page.arch, drawn[0][-3:]))
    return len(page.checks)


folder = tempfile.mkdtemp(prefix='made up steps ')
try:
    for name in ('run-model.js', 'folds.js', 'stepper.js', 'effect.js', 'predict.js', 'watch.js', 'book.css',
                 'stepper.css', 'watch.css', 'predict.css'):
        shutil.copy(os.path.join(facts['book'], name), folder)
    driver = browser.start(folder)
    counted = 0
    try:
        for arch, cases in (('x86-64', cases_x86), ('aarch64', cases_a64)):
            page = Page(arch)
            unset = watch_case(page)
            cases(page)
            conditions(page)
            counted += check_page(driver, folder, page, unset)
    finally:
        browser.stop(driver)
finally:
    shutil.rmtree(folder, ignore_errors=True)
harness.finish('%d made-up instructions checked on x86-64 and A64' % counted)
