"""The condition codes as the architectures define them, written apart from
the book and the instruction tables: which flags make each condition hold
(Intel's manual, "EFLAGS condition codes"; Arm's, "condition codes" of A64),
and the flags a comparison sets, worked out from the two numbers. The book's
tests import it; run as a script, it checks the instruction tables
(instructions/*.json): each conditional mnemonic's sentence (jcc, setcc,
cmovcc; b.cond) says what its flags say, for every pair of 4-bit numbers
compared (all 256: every case of sign, borrow and overflow arises) and for
every setting of the flags its sentence names.

    condition_codes.py INSTRUCTIONS_FOLDER

Standard library only.
"""
import itertools
import json
import os
import re
import sys

# Each condition: the flags (a dict of 0s and 1s) -> whether it holds.
X86 = {
    'o': lambda f: f['OF'] == 1, 'no': lambda f: f['OF'] == 0,
    'b': lambda f: f['CF'] == 1, 'ae': lambda f: f['CF'] == 0,
    'e': lambda f: f['ZF'] == 1, 'ne': lambda f: f['ZF'] == 0,
    'be': lambda f: f['CF'] == 1 or f['ZF'] == 1, 'a': lambda f: f['CF'] == 0 and f['ZF'] == 0,
    's': lambda f: f['SF'] == 1, 'ns': lambda f: f['SF'] == 0,
    'p': lambda f: f['PF'] == 1, 'np': lambda f: f['PF'] == 0,
    'l': lambda f: f['SF'] != f['OF'], 'ge': lambda f: f['SF'] == f['OF'],
    'le': lambda f: f['ZF'] == 1 or f['SF'] != f['OF'], 'g': lambda f: f['ZF'] == 0 and f['SF'] == f['OF'],
}
# The other names of the same conditions.
for other, same in (('c', 'b'), ('nae', 'b'), ('nb', 'ae'), ('nc', 'ae'), ('z', 'e'), ('nz', 'ne'),
                    ('na', 'be'), ('nbe', 'a'), ('pe', 'p'), ('po', 'np'), ('nge', 'l'), ('nl', 'ge'),
                    ('ng', 'le'), ('nle', 'g')):
    X86[other] = X86[same]

A64 = {
    'eq': lambda f: f['Z'] == 1, 'ne': lambda f: f['Z'] == 0,
    'cs': lambda f: f['C'] == 1, 'cc': lambda f: f['C'] == 0,
    'mi': lambda f: f['N'] == 1, 'pl': lambda f: f['N'] == 0,
    'vs': lambda f: f['V'] == 1, 'vc': lambda f: f['V'] == 0,
    'hi': lambda f: f['C'] == 1 and f['Z'] == 0, 'ls': lambda f: not (f['C'] == 1 and f['Z'] == 0),
    'ge': lambda f: f['N'] == f['V'], 'lt': lambda f: f['N'] != f['V'],
    'gt': lambda f: f['Z'] == 0 and f['N'] == f['V'], 'le': lambda f: not (f['Z'] == 0 and f['N'] == f['V']),
    'al': lambda f: True,
}
A64['hs'], A64['lo'] = A64['cs'], A64['cc']

CONDITIONS = {'x86-64': X86, 'aarch64': A64}
# Where each flag is in eflags and in nzcv.
BITS = {'x86-64': {'CF': 0, 'PF': 2, 'ZF': 6, 'SF': 7, 'OF': 11},
        'aarch64': {'N': 31, 'Z': 30, 'C': 29, 'V': 28}}


def flags_of(arch, register):
    """The flags in the value of eflags or nzcv (an int or a hex text)."""
    value = int(register, 16) if isinstance(register, str) else register
    return {name: value >> bit & 1 for name, bit in BITS[arch].items()}


def register_of(arch, flags):
    """The value of eflags or nzcv that holds the flags (x86's bit 1 is always set)."""
    return sum(flags[name] << bit for name, bit in BITS[arch].items()) | (2 if arch == 'x86-64' else 0)


def compared(arch, a, b, bits):
    """The flags `cmp a, b` sets on numbers of the given size: the difference
    a - b, its zero and sign, the borrow (x86's carry) or its absence (A64's
    carry, set when a >= b unsigned) and the signed overflow."""
    mask = (1 << bits) - 1
    a, b = a & mask, b & mask
    difference = (a - b) & mask
    sign = difference >> (bits - 1)
    signed_a = a - (1 << bits) if a >> (bits - 1) else a
    signed_b = b - (1 << bits) if b >> (bits - 1) else b
    overflow = int(not -(1 << (bits - 1)) <= signed_a - signed_b < 1 << (bits - 1))
    if arch == 'x86-64':
        parity = int(bin(difference & 0xff).count('1') % 2 == 0)
        return {'CF': int(a < b), 'PF': parity, 'ZF': int(difference == 0), 'SF': sign, 'OF': overflow}
    return {'N': sign, 'Z': int(difference == 0), 'C': int(a >= b), 'V': overflow}


def holds(arch, condition, flags):
    return CONDITIONS[arch][condition](flags)


def condition_of(arch, mnemonic):
    """The condition a conditional mnemonic names ('jle' -> 'le', 'b.hi' ->
    'hi'), or None."""
    found = re.fullmatch(r'b\.(\w+)' if arch == 'aarch64' else r'(?:j|set|cmov)(\w+)', mnemonic)
    return found.group(1) if found and found.group(1) in CONDITIONS[arch] else None


# What a sentence says of the comparison: its words for the relation.
RELATIONS = [('greater or equal', '>='), ('above or equal', '>='), ('higher or the same', '>='),
             ('less or equal', '<='), ('below or equal', '<='), ('lower or the same', '<='),
             ('greater', '>'), ('above', '>'), ('higher', '>'), ('less', '<'), ('below', '<'), ('lower', '<'),
             ('different', '!='), ('not equal', '!='), ('equal', '==')]
FLAG_WORDS = {'carry': ('CF', 'C'), 'zero': ('ZF', 'Z'), 'sign': ('SF', 'N'), 'overflow': ('OF', 'V'),
              'parity': ('PF', None), 'c': (None, 'C'), 'z': (None, 'Z'), 'n': (None, 'N'), 'v': (None, 'V')}


def said_relation(sentence):
    """What the sentence says the condition is, as a test on the numbers compared
    (a, b, the difference, the overflow): a function, or None where it says
    nothing of them."""
    after = re.search(r'found (?:it|the first operand|its operands|them) (.*)', sentence)
    if after:
        words = after.group(1)
        relation = next(sign for phrase, sign in RELATIONS if words.startswith(phrase))
        kind = 'unsigned' if re.search(r'\bunsigned\b', sentence) else 'signed' if re.search(r'\bsigned\b', sentence) else None
        return relation, kind
    if re.search(r'negative|sign bit was', sentence):
        negative = re.search(r'was negative|sign bit was set', sentence) is not None
        return ('negative' if negative else 'not negative'), None
    if re.search(r'did not fit|fitted', sentence):
        return ('overflow' if 'did not fit' in sentence else 'no overflow'), None
    return None


def relation_holds(said, a, b, bits, flags_v):
    relation, kind = said
    top = 1 << (bits - 1)
    signed = (lambda n: n - (1 << bits) if n >= top else n)
    difference = signed((a - b) & ((1 << bits) - 1))
    if relation == 'negative':
        return difference < 0
    if relation == 'not negative':
        return difference >= 0
    if relation == 'overflow':
        return flags_v == 1
    if relation == 'no overflow':
        return flags_v == 0
    if kind == 'signed':
        a, b = signed(a), signed(b)
    elif kind is None and relation not in ('==', '!='):
        raise ValueError('says neither signed nor unsigned')
    return {'<': a < b, '<=': a <= b, '>': a > b, '>=': a >= b, '==': a == b, '!=': a != b}[relation]


def said_flags(arch, sentence):
    """What the sentence's note on the flags says, as a function of the flags,
    or None where it names none: "(carry and zero flags clear)", "(sign flag =
    overflow flag)", "(Z flag set)", "the zero flag is set"."""
    column = 0 if arch == 'x86-64' else 1

    def flag(word):
        name = FLAG_WORDS[word.lower()][column]
        if name is None:
            raise ValueError('no %s flag on %s' % (word, arch))
        return name
    found = re.search(r'\((?:the )?(\w+) flag differs from (?:the )?(\w+) flag\)', sentence)
    if found:
        x, y = flag(found.group(1)), flag(found.group(2))
        return lambda f: f[x] != f[y]
    found = re.search(r'\((?:the )?(\w+) flag = (?:the )?(\w+) flag\)', sentence)
    if found:
        x, y = flag(found.group(1)), flag(found.group(2))
        return lambda f: f[x] == f[y]
    found = re.search(r'\((?:the )?(\w+) (?:(and|or) (\w+) )?flags? (?:is )?(set|clear)\)'
                      r'|\((\w+) (set)\)', sentence)
    if found:
        if found.group(5):
            names, join, value = [flag(found.group(5))], None, 1
        else:
            names = [flag(found.group(1))] + ([flag(found.group(3))] if found.group(3) else [])
            join, value = found.group(2), int(found.group(4) == 'set')
        if join == 'or':
            return lambda f: any(f[n] == value for n in names)
        return lambda f: all(f[n] == value for n in names)
    return None


def check_table(arch, table):
    """The failures of one instruction table, as sentences."""
    failures, checked = [], 0
    for mnemonic, sentence in sorted(table['mnemonics'].items()):
        condition = condition_of(arch, mnemonic)
        if condition is None:
            if re.fullmatch(r'b\.\w+' if arch == 'aarch64' else r'(j(?!mp)|set|cmov)\w+', mnemonic):
                failures.append('%s: a condition the architecture does not define' % mnemonic)
            continue
        checked += 1
        try:
            said = said_relation(sentence)
            flags_said = said_flags(arch, sentence)
        except (StopIteration, ValueError) as error:
            failures.append('%s: its sentence cannot be read as a condition (%s): %r' % (mnemonic, error, sentence))
            continue
        if said is None and flags_said is None:
            failures.append('%s: its sentence names neither a comparison nor flags: %r' % (mnemonic, sentence))
            continue
        if said:
            wrong = None
            try:
                for a, b in itertools.product(range(16), repeat=2):
                    flags = compared(arch, a, b, 4)
                    overflow = flags['OF' if arch == 'x86-64' else 'V']
                    if relation_holds(said, a, b, 4, overflow) != holds(arch, condition, flags):
                        wrong = (a, b)
                        break
            except ValueError as error:
                failures.append('%s: %s: %r' % (mnemonic, error, sentence))
                continue
            if wrong:
                failures.append('%s: its sentence says %s%s, but after cmp %d, %d (4 bits) the flags say %s: %r'
                                % (mnemonic, said[0], ', ' + said[1] if said[1] else '', wrong[0], wrong[1],
                                   'it holds' if holds(arch, condition, compared(arch, *wrong, 4)) else 'it does not',
                                   sentence))
        if flags_said:
            names = sorted(BITS[arch])
            for values in itertools.product((0, 1), repeat=len(names)):
                flags = dict(zip(names, values))
                if flags_said(flags) != holds(arch, condition, flags):
                    failures.append('%s: its note on the flags disagrees with the architecture at %s: %r'
                                    % (mnemonic, flags, sentence))
                    break
    return checked, failures


def main(folder):
    failures, checked = [], 0
    for arch, name in (('x86-64', 'x86-64.json'), ('aarch64', 'aarch64.json')):
        with open(os.path.join(folder, name), encoding='utf-8') as text:
            count, found = check_table(arch, json.load(text))
        checked += count
        failures += ['%s %s' % (name, failure) for failure in found]
    for failure in failures:
        print(failure)
    print('%d conditional mnemonics checked against the flags, %d disagree' % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
