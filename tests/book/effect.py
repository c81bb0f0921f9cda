"""Checks what the book says each instruction is and did, in headless Chromium:
every instruction of each page's listing carries its meaning (a non-empty
data-explain, from the project's table in instructions/), in its title and,
once tapped, under the code; and the stepper's #effect, after an add, a store,
a compare, a conditional branch, a call and a return (the first of each kind
in each page's recording; each kind in some page), names what the recording
shows that instruction changing: each register as old → new, the address of
the bytes written, the flags a compare set, whether a branch was taken (and a
reason that its numbers bear out), the function a call goes to and the value
a return leaves in eax/rax (w0/x0), and stepEffect.diff, for other scripts,
the same registers. Where the recorder folded a stretch, or at the first step,
#effect says so. No console error.

    effect.py BUILD
"""
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder

import browser
import harness
from browser import load
from harness import check

facts = harness.read_facts(sys.argv[1])
programs, book = facts['programs'], harness.book_as_made(facts)
arm = facts['arch'] == 'aarch64'
PC, FLAGS, RESULT = ('pc', 'nzcv', 'x0') if arm else ('rip', 'eflags', 'rax')

# The kinds of instruction the effect must tell, by mnemonic.
KINDS = {
    'add': lambda m, text: m == 'add',
    'store': lambda m, text: (m.startswith(('str', 'stur', 'stp')) if arm
                              else m == 'push' or m == 'mov' and 'PTR [' in text.split(',')[0]),
    'compare': lambda m, text: m in ('cmp', 'test', 'tst', 'cmn'),
    'branch': lambda m, text: m.startswith('b.') or m in ('cbz', 'cbnz') if arm
    else m.startswith('j') and m != 'jmp',
    'call': lambda m, text: m in ('bl', 'call'),
    'return': lambda m, text: m == 'ret',
}


def states(recording):
    """The state at each place (step, instruction) as the stepper builds it:
    the step's own, then each instruction's changes, in the order of the run."""
    for i, step in enumerate(recording['steps']):
        registers = dict(step['registers'])
        memory, glob, stdout = step['memory'], step['globals'], step['stdout']
        for j, instruction in enumerate(step['instructions']):
            if j:
                registers.update(instruction['registers'])
                memory = instruction.get('memory', memory)
                glob = instruction.get('globals', glob)
                stdout = instruction.get('stdout', stdout)
            yield (i, j), {'registers': dict(registers), 'memory': memory, 'globals': glob, 'stdout': stdout,
                           'pc': instruction['pc'], 'frames': instruction.get('frames', step['frames'])}


def memory_bytes(state):
    """{address: byte as hex} of the innermost frame's memory and the globals."""
    found = {}
    regions = [(state['memory']['start'], state['memory']['bytes'])] if state['memory'] else []
    regions += [(g['address'], g['bytes']) for g in state['globals'].values() if g.get('bytes')]
    for start, data in regions:
        for k in range(len(data) // 2):
            found[int(start, 16) + k] = data[2 * k:2 * k + 2]
    return found


def effect_at(driver, place):
    return driver.execute_script('stepper.go(arguments[0], arguments[1], false);'
                                 'return document.getElementById("effect").textContent;', *place)


def check_effect(driver, page, kind, before, after, place, instruction):
    """#effect after the instruction that ran from before to after."""
    text = effect_at(driver, place)
    where = '%s, step %d instruction %d, after %s (%s)' % (page, place[0] + 1, place[1], instruction['text'], kind)
    check(instruction['text'].split()[0] in text and instruction['explain'] in text,
          '%s: #effect names the instruction and its meaning: %r' % (where, text))
    for name, value in after['registers'].items():
        old = before['registers'].get(name)
        if name not in (PC, FLAGS) and old != value:
            # "rsp 0x7ffe8 → 0x7ffe0", each value with its decimal where that is small
            told = re.search(r'\b%s %s(?: \(-?\d+\))? → %s\b' % (name, re.escape(old), re.escape(value)), text)
            check(told, '%s: #effect gives %s %s → %s: %r' % (where, name, old, value, text))
    # The same diff, as other scripts of the page read it (window.stepEffect.diff).
    told = driver.execute_script('var from = stepEffect.previous(arguments[0], arguments[1]);'
                                 'return stepEffect.diff(stepper.state(from.step, from.insn),'
                                 '                       stepper.state(arguments[0], arguments[1]));', *place)
    changed = sorted(name for name, value in after['registers'].items()
                     if name not in (PC, FLAGS) and before['registers'].get(name) != value)
    check(sorted(r['name'] for r in told['registers']) == changed,
          '%s: stepEffect.diff gives the registers %s, not %s' % (where, [r['name'] for r in told['registers']], changed))
    was, now = memory_bytes(before), memory_bytes(after)
    written = sorted(a for a in now if a in was and was[a] != now[a])
    if written:
        check(any('0x%x' % a in text for a in range(written[0] - 7, written[0] + 1)),
              '%s: #effect names where bytes were written (0x%x): %r' % (where, written[0], text))
    if kind == 'store':
        check('wrote' in text, '%s: #effect says what was written: %r' % (where, text))
    if kind == 'compare':
        bits = int(after['registers'][FLAGS], 16)
        flags = ([('N', 31), ('Z', 30), ('C', 29), ('V', 28)] if arm
                 else [('ZF', 6), ('SF', 7), ('CF', 0), ('OF', 11)])
        for flag, bit in flags:
            check('%s = %d' % (flag, bits >> bit & 1) in text, '%s: #effect gives %s: %r' % (where, flag, text))
    if kind == 'branch':
        taken = int(after['pc'], 16) != int(before['pc'], 16) + instruction['length']
        check(text.count('not taken') == (0 if taken else 1) and 'taken' in text,
              '%s: #effect says the branch was %s: %r' % (where, 'taken' if taken else 'not taken', text))
        # Where it says why ("as eax (the value of `i`) = 2 < esi (the value of `input`) = 1337"), the numbers bear it out.
        why = re.search(r', as .*? = (-?\d+) (<=|>=|==|!=|<|>) (?:.* = )?(-?\d+)(, unsigned)?\.$', text)
        if why:
            a, relation, b = int(why.group(1)), why.group(2), int(why.group(3))
            check({'<': a < b, '<=': a <= b, '>': a > b, '>=': a >= b, '==': a == b, '!=': a != b}[relation],
                  '%s: #effect\'s reason does not hold: %r' % (where, text))
    if kind == 'call':
        callee = instruction['text'].split('<')[-1].split('(')[0].rstrip('>')
        check(callee in text, '%s: #effect names the function called, %s: %r' % (where, callee, text))
    if kind == 'return':
        # An int in eax (w0); a value that needs all 64 bits, a pointer say, as rax (x0) in hex.
        value = int(before['registers'][RESULT], 16)
        if value < 1 << 32:
            value = value - (1 << 32) if value >= 1 << 31 else value
            wanted = '= %d' % value
        else:
            wanted = '%s = 0x%x' % (RESULT, value)
        check('returned' in text and wanted in text,
              '%s: #effect gives the value returned, %s: %r' % (where, wanted, text))


found = set()
driver = browser.start(book)
try:
    for program in programs:
        page = program + '.html'
        load(driver, page)
        listing = driver.execute_script("""
            var all = Array.from(document.querySelectorAll('#code .insn'));
            return all.map(function (insn, k) {
              var next = all[k + 1];
              var address = parseInt(insn.querySelector('.address').textContent, 16);
              return {address: address, text: insn.querySelector('code').textContent.trim(),
                      mnemonic: insn.dataset.mnemonic, explain: insn.dataset.explain,
                      length: next ? parseInt(next.querySelector('.address').textContent, 16) - address : 0};
            });""")
        check(listing, '%s: no instructions in the listing' % page)
        for instruction in listing:
            check(instruction['explain'] and instruction['mnemonic'],
                  '%s: %x %s has no data-explain' % (page, instruction['address'], instruction['text']))
        # Pointing at an instruction shows its meaning (its title); a tap shows it under the code.
        tapped = driver.execute_script("""
            var insn = document.querySelectorAll('#code .insn')[arguments[0]];
            insn.click();
            var shown = document.getElementById('insn-meaning');
            return {title: insn.title, explain: insn.dataset.explain,
                    shown: shown && !shown.hidden ? shown.textContent : ''};""", len(listing) // 2)
        check(tapped['explain'] and tapped['explain'] in tapped['title'] and tapped['explain'] in tapped['shown'],
              '%s: a tapped instruction\'s meaning is not shown: %r' % (page, tapped))
        recording = harness.recording('%s/%s' % (book, page))
        if not recording:
            continue
        check(effect_at(driver, (0, 0)).startswith('Nothing has run yet'),
              '%s: #effect at the first step says nothing has run' % page)
        folded = {fold['after'] for fold in recording['folds'] + (recording.get('calls') or {}).get('folded', [])}
        for after in sorted(folded):
            check('not recorded' in effect_at(driver, (after, 0)),
                  '%s: #effect at step %d, after a fold, says what ran last is not recorded' % (page, after + 1))
        by_address = {instruction['address']: instruction for instruction in listing}
        offset = int(recording['load_offset'], 16)
        previous, here = None, set()
        for place, state in states(recording):
            if previous and not (place[1] == 0 and place[0] in folded):
                instruction = by_address.get(int(previous['pc'], 16) - offset)
                if instruction:
                    for kind, matches in KINDS.items():
                        if kind not in here and matches(instruction['mnemonic'], instruction['text']):
                            here.add(kind)
                            check_effect(driver, page, kind, previous, state, place, instruction)
            previous = state
        found |= here
    recorded = any(harness.recording('%s/%s.html' % (book, p)) for p in programs)
    if recorded:
        check(found == set(KINDS), 'the recordings ran no %s' % ', '.join(sorted(set(KINDS) - found)))
finally:
    browser.stop(driver)
harness.finish('%d kinds of instruction checked: %s' % (len(found), ', '.join(sorted(found))))
