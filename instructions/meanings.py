"""What each instruction of a listing means, from the project's own tables:
x86-64.json for x86-64 (listings in Intel syntax) and aarch64.json for A64,
each {"mnemonics": {name: meaning}, "prefixes": {name: meaning}}.

    meanings.py LISTING_OR_FOLDER...

checks listings (<build>/listings/<program>.json, or every one in a folder):
it names each mnemonic (and x86 prefix) that the table of its architecture
lacks, with the listing and an instruction that uses it, and exits with 1; or
says how many it found, all with a meaning. The book imports it to put each
instruction's meaning in its listing. Standard library only (the tests run it
with python -S).
"""
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = {'Intel': 'x86-64.json', 'A64': 'aarch64.json'}
# x86 prefixes that objdump writes as words of their own before the mnemonic
# ("cs nop", "rep stos", "lock ss add", "notrack jmp").
X86_PREFIXES = {'rep', 'repz', 'repe', 'repnz', 'repne', 'lock', 'bnd', 'notrack',
                'data16', 'addr32', 'cs', 'ds', 'es', 'fs', 'gs', 'ss'}

# What reading a run of each architecture takes, the one table of it (the
# recorder, the pictures' probes and pictures, and the page's scripts read
# it): its listings' syntax; the registers a recording keeps, in its order;
# the names of the program counter, the flags, a function's result, the
# stack pointer and the register a call leaves its return address in (A64's
# link register; x86-64's call pushes it); and the registers of a function's
# first arguments, by system (Windows' calling convention, or the others').
ARCHITECTURES = {
    'x86-64': {'syntax': 'Intel',
               'registers': ['rax', 'rbx', 'rcx', 'rdx', 'rsi', 'rdi', 'rbp', 'rsp', 'r8', 'r9', 'r10', 'r11',
                             'r12', 'r13', 'r14', 'r15', 'rip', 'eflags'],
               'pc': 'rip', 'flags': 'eflags', 'result': 'rax', 'stack': 'rsp', 'link': None,
               'arguments': {'Windows': ['rcx', 'rdx', 'r8', 'r9'], 'other': ['rdi', 'rsi', 'rdx', 'rcx']}},
    'aarch64': {'syntax': 'A64',
                'registers': ['x%d' % n for n in range(31)] + ['sp', 'pc', 'nzcv'],
                'pc': 'pc', 'flags': 'nzcv', 'result': 'x0', 'stack': 'sp', 'link': 'x30',
                'arguments': {'other': ['x0', 'x1', 'x2', 'x3']}},
}


def table(syntax):
    """The table for a listing's syntax ('Intel' or 'A64')."""
    with open(os.path.join(HERE, TABLES[syntax]), encoding='utf-8') as text:
        return json.load(text)


def parts(instruction, syntax):
    """An instruction's prefixes and mnemonic: 'cs nop WORD PTR [rax]' ->
    (['cs'], 'nop'); 'b.ne\t984 <func()+0x30>' -> ([], 'b.ne')."""
    words = instruction.split()
    prefixes = []
    while syntax == 'Intel' and len(words) > 1 and words[0] in X86_PREFIXES:
        prefixes.append(words.pop(0))
    return prefixes, words[0] if words else ''


def meaning(known, instruction, syntax):
    """The instruction's meaning as one text (its prefixes' after its
    mnemonic's), or None where the table lacks any of them."""
    prefixes, mnemonic = parts(instruction, syntax)
    texts = [known['mnemonics'].get(mnemonic)] + [known['prefixes'].get(p) for p in prefixes]
    return '; '.join(texts) if all(texts) else None


def operands(instruction, syntax):
    """An instruction's operands as written, split at the commas outside
    brackets, without its prefixes and mnemonic, objdump's symbol
    (<main+0x1c>) or its note: 'mov DWORD PTR [rbp-0x14],edi' ->
    ['DWORD PTR [rbp-0x14]', 'edi']; 'stp x29, x30, [sp, #-16]!' -> ['x29',
    'x30', '[sp, #-16]!']."""
    code = re.sub(r'\s+(#|//) .*$', '', re.sub(r'\s+<.*$', '', ' '.join(instruction.split())))
    prefixes, _ = parts(code, syntax)
    rest = ' '.join(code.split(' ')[len(prefixes) + 1:])
    found, depth, start = [], 0, 0
    for k, letter in enumerate(rest):
        depth += {'[': 1, ']': -1}.get(letter, 0)
        if letter == ',' and depth == 0:
            found.append(rest[start:k].strip())
            start = k + 1
    if rest.strip():
        found.append(rest[start:].strip())
    return found


def architecture(syntax):
    """The facts of the architecture whose listings have this syntax ('Intel'
    or 'A64'): its name and its row of ARCHITECTURES; the names an instruction
    gives a register or a part of one (name -> [register, bits, lowest bit]:
    x86's eax, ah, r8d, A64's w0; A64's zero register is 'zero'); and the
    prefixes objdump writes as words."""
    name = next(name for name, facts in ARCHITECTURES.items() if facts['syntax'] == syntax)
    found = dict(ARCHITECTURES[name], name=name, prefixes=sorted(X86_PREFIXES) if syntax == 'Intel' else [])
    parts = found['parts'] = {}
    if syntax == 'A64':
        for n in range(31):
            parts['x%d' % n], parts['w%d' % n] = ['x%d' % n, 64, 0], ['x%d' % n, 32, 0]
        parts.update(sp=['sp', 64, 0], wsp=['sp', 32, 0], xzr=['zero', 64, 0], wzr=['zero', 32, 0])
        return found
    for letter in 'abcd':
        full = 'r%sx' % letter
        parts.update({full: [full, 64, 0], 'e%sx' % letter: [full, 32, 0], '%sx' % letter: [full, 16, 0],
                      '%sl' % letter: [full, 8, 0], '%sh' % letter: [full, 8, 8]})
    for base in ('si', 'di', 'bp', 'sp'):
        full = 'r' + base
        parts.update({full: [full, 64, 0], 'e' + base: [full, 32, 0], base: [full, 16, 0], base + 'l': [full, 8, 0]})
    for n in range(8, 16):
        full = 'r%d' % n
        parts.update({full: [full, 64, 0], full + 'd': [full, 32, 0], full + 'w': [full, 16, 0], full + 'b': [full, 8, 0]})
    return found


def named(name):
    """The facts of the architecture of this name ('x86-64', 'aarch64'), as
    architecture() gives them."""
    return architecture(ARCHITECTURES[name]['syntax'])


def part_name(facts, register, bits):
    """The name an instruction gives a register's low bits (facts: an
    architecture(); eax for 32 of rax, w0 for 32 of x0), or the register's own
    where it has no such part."""
    return next((name for name, part in facts['parts'].items() if part == [register, bits, 0]), register)


def unexplained(known, listing):
    """{name: an instruction using it} for each mnemonic or prefix of the
    listing (its rows, as listing/listing.py writes them) that the table lacks."""
    lacking = {}
    for row in listing['rows']:
        if row['kind'] == 'instruction':
            prefixes, mnemonic = parts(row['instruction'], listing['syntax'])
            names = [(mnemonic, 'mnemonics')] + [(p, 'prefixes') for p in prefixes]
            for name, kind in names:
                if name not in known[kind]:
                    lacking.setdefault(name, row['instruction'].expandtabs(8).strip())
    return lacking


def main(paths):
    listings = []
    for path in paths:
        if os.path.isdir(path):
            listings += sorted(os.path.join(path, name) for name in os.listdir(path) if name.endswith('.json'))
        else:
            listings.append(path)
    tables, lacking, seen = {}, {}, set()
    for path in listings:
        with open(path, encoding='utf-8') as text:
            listing = json.load(text)
        syntax = listing['syntax']
        known = tables.setdefault(syntax, table(syntax))
        for name, example in unexplained(known, listing).items():
            lacking.setdefault((TABLES[syntax], name), (os.path.basename(path), example))
        seen |= {(syntax, parts(row['instruction'], syntax)[1])
                 for row in listing['rows'] if row['kind'] == 'instruction'}
    if lacking:
        for file_name in sorted({file_name for file_name, _ in lacking}):
            names = sorted(name for table_file, name in lacking if table_file == file_name)
            print('instructions/%s has no meaning for %d of the listings\' mnemonics:' % (file_name, len(names)))
            for name in names:
                print('  %s (%s: %s)' % ((name,) + lacking[file_name, name]))
        return 1
    print('%d mnemonics in %d listings, each with a meaning' % (len(seen), len(listings)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
