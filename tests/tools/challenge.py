"""Checks a challenge build (build/challenge/) against its answers.txt.

    challenge.py runs CHALLENGE EXE_SUFFIX SOURCE [LAUNCHER ...]
        For each learner: whether the secret is odd, from 1001 to 46339, and the
        passwords are the secret and 2147483648 minus it; whether the square is
        among the executable's printable strings (as `strings` finds them: runs
        of 4 or more) in decimal, or the name of the setting, or the source
        folder; and what 05-try says, and its exit status, given each password,
        the secret plus one, and 0 with TRY_EXPECTED=0 in the environment.
    challenge.py walk CHALLENGE EXE_SUFFIX OBJDUMP [GDB]
        For each learner, the challenge page's way to the password, with objdump
        (and gdb, if given): where "Good password!" is, the jump to the code
        that prints it, the compare before the jump and the value it reads from
        .data, and what that value is.
"""
import os
import re
import subprocess
import sys


def learners(challenge):
    with open(os.path.join(challenge, 'answers.txt'), encoding='utf-8') as text:
        for line in text.read().splitlines():
            if line and not line.startswith('#'):
                name, folder, secret, passwords = line.split('\t')
                yield name, folder, int(secret), [int(p) for p in passwords.split()]


def run(command, answer, environment=None):
    program = subprocess.run(command, input=answer.encode(), stdout=subprocess.PIPE,
                             env=dict(os.environ, **(environment or {})))
    said = program.stdout.decode(errors='replace').splitlines()
    return '%s, exit %d' % (said[-1] if said else 'nothing', program.returncode)


def runs(challenge, suffix, source, *launcher):
    for name, folder, secret, passwords in learners(challenge):
        executable = os.path.join(challenge, folder, '05-try' + suffix)
        good = secret % 2 == 1 and 1001 <= secret <= 46339 and \
            passwords == [secret, 2147483648 - secret]
        print('%s: %s' % (name, 'the secret odd, from 1001 to 46339, the passwords it and '
                          '2147483648 minus it' if good else 'the answers are not as promised'))
        with open(executable, 'rb') as binary:
            strings = re.findall(rb'[\x20-\x7e\t]{4,}', binary.read())
        for what, text in (('the square', str(secret * secret)), ('TRY_EXPECTED', 'TRY_EXPECTED'),
                           ('the source folder', source)):
            found = any(text.encode() in string for string in strings)
            print('%s: %s %s among its strings' % (name, what, 'is' if found else 'is not'))
        command = list(launcher) + [executable]
        for what, answer, environment in (
                ('the secret', secret, None), ('the other password', passwords[1], None),
                ('the secret plus one', secret + 1, None), ('0 with TRY_EXPECTED=0', 0,
                                                            {'TRY_EXPECTED': '0'})):
            print('%s, %s: %s' % (name, what, run(command, '%d\n' % answer, environment)))


def instruction(line):
    """An instruction of objdump -d, without its address, bytes and notes."""
    text = ' '.join(' '.join(line.split('\t')[2:]).split())
    return re.sub(r' (<[^>]*>|// .*)', '', text)


def objdump(tool, *arguments):
    return subprocess.run([tool] + list(arguments), stdout=subprocess.PIPE, check=True,
                          universal_newlines=True).stdout


def section_bytes(tool, executable, section):
    """{address: byte} of a section, from objdump -s."""
    found = {}
    for line in objdump(tool, '-s', '-j', section, executable).splitlines():
        row = re.match(r' ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?)+) ', line + ' ')
        if row and not line.startswith('Contents'):
            data = bytes.fromhex(''.join(row.group(2).split())[:32])
            address = int(row.group(1), 16)
            for offset, byte in enumerate(data):
                found[address + offset] = byte
    return found


def walk(challenge, suffix, tool, gdb=None):
    for name, folder, secret, passwords in learners(challenge):
        executable = os.path.join(challenge, folder, '05-try' + suffix)
        headers = objdump(tool, '-h', executable)
        strings_section = '.rdata' if ' .rdata ' in headers else '.rodata'
        constants = section_bytes(tool, executable, strings_section)
        start = bytes(constants[a] for a in sorted(constants))
        base = min(constants)
        text_at = base + start.index(b'Good password!\0')
        print('%s: "Good password!" is at %x, in %s' % (name, text_at, strings_section))
        a64 = 'aarch64' in headers
        code = objdump(tool, '-d', executable) if a64 else objdump(tool, '-d', '-M', 'intel',
                                                                    executable)
        lines = [line for line in code.splitlines() if re.match(r'\s+[0-9a-f]+:\t', line)]
        address = [int(line.split(':')[0], 16) for line in lines]
        if a64:
            # adrp x0, <page> ... add x0, x0, #<offset>
            uses = [i for i, line in enumerate(lines) if re.search(
                r'\tadd\tx0, x0, #0x%x$' % (text_at & 0xfff), line) and re.search(
                r'\tadrp\tx0, %x ' % (text_at & ~0xfff), ' '.join(lines[max(0, i - 3):i]) + ' ')]
        else:
            uses = [i for i, line in enumerate(lines) if re.search(r'# (0x)?%x\b' % text_at, line)]
        print('%s: the code that takes its address: %s' % (
            name, ', '.join('%x' % address[i] for i in uses) or 'none'))
        for use in uses:
            # The jump to the block that holds it: a conditional jump (je, jne,
            # b.eq, b.ne) whose target is at most four instructions before.
            block = [address[i] for i in range(max(0, use - 4), use + 1)]
            jumps = [i for i, line in enumerate(lines) if re.search(
                r'\t(j[a-z]+|b\.[a-z]+)\s+(0x)?(%s)\b' % '|'.join('%x' % b for b in block), line)
                and not re.search(r'\t(jmp|b)\s', line)]
            for jump in jumps:
                print('%s: %s at %x' % (name, instruction(lines[jump]), address[jump]))
                compare = lines[jump - 1]
                if a64:
                    # adrp x0, <page>; ldr w0, [x0, #<offset>]; cmp w0, w19
                    page = re.search(r'\tadrp\tx0, ([0-9a-f]+) ', lines[jump - 3])
                    load = re.search(r'\tldr\tw0, \[x0, #(\d+)\]', lines[jump - 2])
                    value_at = int(page.group(1), 16) + int(load.group(1)) if page and load else None
                    print('%s: before it: %s' % (name, '; '.join(
                        instruction(lines[jump - k]) for k in (3, 2, 1))))
                else:
                    read = re.search(r'\tcmp\s+DWORD PTR \[rip\+0x[0-9a-f]+\],\w+\s+# (0x)?([0-9a-f]+)',
                                     compare)
                    value_at = int(read.group(2), 16) if read else None
                    print('%s: before it: %s' % (name, instruction(compare)))
                if value_at is None:
                    continue
                data = section_bytes(tool, executable, '.data')
                value = bytes(data.get(value_at + k, 0) for k in range(4))
                number = int.from_bytes(value, 'little')
                print('%s: the value at %x, in .data: %s, %d, %s' % (
                    name, value_at, ' '.join('%02x' % b for b in value), number,
                    'the square of the secret' if number == secret * secret else
                    'not the square of the secret'))
                if gdb:
                    shown = subprocess.run([gdb, '-batch', '-ex', 'x/wd 0x%x' % value_at, executable],
                                           stdout=subprocess.PIPE, universal_newlines=True).stdout
                    print('%s: gdb: %s' % (name, ' '.join(shown.split())))


if __name__ == '__main__':
    {'runs': runs, 'walk': walk}[sys.argv[1]](*sys.argv[2:])
