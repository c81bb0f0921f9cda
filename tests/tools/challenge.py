"""Makes the challenge tests' class, and checks a challenge build
(build/challenge/) against its answers.txt.

    challenge.py class FOLDER CONFIGURE ...
        Makes, once per run of the tests, in FOLDER, what a teacher does: a
        trial without a key for the name "example" (configure, build), a
        configure of a class without a key after it (to be refused), another
        with the switch in the cache as an option of an earlier build left it
        (to be refused), a copy
        of the trial's challenge/ in FOLDER/trial, and a class of Ada and Grace
        with a key (FOLDER/key) in the same build folder, FOLDER/build, built
        with --verbose. Each step's output is in FOLDER/<step>.log. The first
        test to ask makes it; the others wait for it (lit.local.cfg removes
        FOLDER as the tests start). Fails, naming the step, where a step ends
        otherwise than a teacher would expect.

    challenge.py runs CHALLENGE EXE_SUFFIX SOURCE [LAUNCHER ...]
        For each learner: whether the secret is odd, from 1001 to 46339, and the
        passwords are the secret and 2147483648 minus it; whether the square is
        among the executable's printable strings (as `strings` finds them: runs
        of 4 or more) in decimal, or the name of the setting, or the source
        folder; and what 05-try says, and its exit status, given each password,
        the secret plus one, and 0 with TRY_EXPECTED=0 in the environment.
    challenge.py walk CHALLENGE EXE_SUFFIX OBJDUMP [GDB]
        For each learner, the challenge page's way to the password, with objdump
        (and gdb, if given): where "Good password!" is, the instruction that
        chooses it (a jump to the code that prints it, or a conditional move),
        the compare before it and the value it reads from .data, and what that
        value is.
    challenge.py private BUILD LOG
        Who may read what holds the learners' expected values (the squares of
        the secrets in BUILD/challenge/answers.txt): the modes of the build
        folder, challenge/, the headers and answers.txt; the files in BUILD
        that others than the owner may read and that hold a square in decimal;
        and whether the build's output LOG (cmake --build --verbose) names the
        headers and holds a square.
    challenge.py piped TEXT COMMAND ...
        Runs COMMAND with {} standing for a pipe that holds TEXT, as bash's
        <(...) gives: /dev/fd/<n>.
    challenge.py learners COUNT COMMAND ...
        Runs COMMAND with -D CHALLENGE_FOR=Learner 1;...;Learner COUNT after its
        first word.
    challenge.py draws KEY_FILE
        Reads answers.txt on standard input and checks each secret against
        the rule, worked out here (an empty KEY_FILE for none): the first draw
        of a name whose secret no earlier name has; names those on a later draw.
    challenge.py apart CHALLENGE EXE_SUFFIX OBJDUMP [LAUNCHER ...]
        Whether one learner's addresses and passwords work on another's: each
        learner's compare and expected value, whether two learners share their
        addresses, what each executable holds at the others' address of the
        value, and what each says to everyone's secrets.
"""
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import time


def learners(challenge):
    with open(os.path.join(challenge, 'answers.txt'), encoding='utf-8') as text:
        for line in text.read().splitlines():
            if line and not line.startswith('#'):
                name, folder, secret, passwords = line.split('\t')
                yield name, folder, int(secret), [int(p) for p in passwords.split()]


KEY = "the challenge tests' own phrase"


def make_class(folder, configure):
    build = os.path.join(folder, 'build')
    key = os.path.join(folder, 'key')
    with open(key, 'w', encoding='utf-8') as text:
        text.write(KEY + '\n')
    os.chmod(key, 0o600)
    with open(os.path.join(folder, 'leftover.cmake'), 'w', encoding='utf-8') as text:
        text.write('set(CHALLENGE_WITHOUT_KEY ON CACHE BOOL "Make the challenges without a key: '
                   'anyone with the source can work out the secrets from the names")\n')
    cmake = configure[0]
    release = ['-B', build, '-D', 'CMAKE_BUILD_TYPE=Release']
    steps = (
        ('trial', configure + release + ['-D', 'CHALLENGE_FOR=example',
                                         '-D', 'CHALLENGE_WITHOUT_KEY=ON'], True),
        ('trial-build', [cmake, '--build', build, '--target', 'challenge'], True),
        ('refused', configure + release + ['-D', 'CHALLENGE_FOR=Ada;Grace'], False),
        # The switch as a build made before kept it, an option, in the cache.
        ('leftover', configure + release + ['-C', os.path.join(folder, 'leftover.cmake'),
                                            '-D', 'CHALLENGE_FOR=Ada;Grace'], False),
        ('copy', None, True),
        ('class', configure + release + ['-D', 'CHALLENGE_FOR=Ada;Grace',
                                         '-D', 'CHALLENGE_KEY_FILE=' + key], True),
        ('class-build', [cmake, '--build', build, '--target', 'challenge', '--verbose'], True))
    for step, command, succeeds in steps:
        if command is None:
            shutil.copytree(os.path.join(build, 'challenge'), os.path.join(folder, 'trial'))
            continue
        log = os.path.join(folder, step + '.log')
        with open(log, 'wb') as output:
            status = subprocess.run(command, stdout=output, stderr=subprocess.STDOUT).returncode
        if (status == 0) != succeeds:
            with open(log, encoding='utf-8', errors='replace') as text:
                return 'the class\'s step %s exited %d (%s): %s\n%s' % (
                    step, status, 'refused' if status else 'not refused', log, text.read()[-3000:])
    return ''


def shared_class(folder, *configure):
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    done = os.path.join(folder, 'done')
    try:
        os.mkdir(folder)
    except FileExistsError:
        while not os.path.exists(done):
            time.sleep(0.2)
    else:
        try:
            failure = make_class(folder, list(configure))
        except Exception as error:
            failure = 'the class was not made: %r' % error
        with open(done + '.new', 'w', encoding='utf-8') as text:
            text.write(failure)
        os.replace(done + '.new', done)
    with open(done, encoding='utf-8') as text:
        failure = text.read()
    if failure:
        sys.exit(failure)


def mode(path):
    return stat.filemode(os.stat(path).st_mode)


def private(build, log):
    squares = [str(secret * secret).encode() for _, _, secret, _ in
               learners(os.path.join(build, 'challenge'))]
    print('the build folder: %s' % mode(build))
    for part in ('challenge', 'challenge/answers.txt', 'challenge-expected'):
        print('%s: %s' % (part, mode(os.path.join(build, part))))
    headers = sorted(os.listdir(os.path.join(build, 'challenge-expected')))
    for header in headers:
        path = os.path.join(build, 'challenge-expected', header)
        with open(path, 'rb') as text:
            content = text.read()
        held = sum(square in content for square in squares)
        print('challenge-expected/%s: %s, %d square' % (header, mode(path), held))
    readable = []
    for folder, _, files in os.walk(build):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.stat(path).st_mode & (stat.S_IRGRP | stat.S_IROTH):
                continue
            with open(path, 'rb') as data:
                content = data.read()
            if any(square in content for square in squares):
                readable.append(os.path.relpath(path, build))
    print('files that others may read, holding a square in decimal: %s' % (
        ', '.join(sorted(readable)) or 'none'))
    with open(log, 'rb') as text:
        output = text.read()
    named = [header for header in headers
             if os.path.join(build, 'challenge-expected', header).encode() in output]
    print('the build\'s output: the headers named: %d; squares: %s' % (
        len(named), 'some' if any(square in output for square in squares) else 'none'))


def piped(text, *command):
    """Runs command with {} standing for a pipe that holds text, as bash's
    <(...) gives: /dev/fd/<n>."""
    read, write = os.pipe()
    os.write(write, text.encode())
    os.close(write)
    command = [part.replace('{}', '/dev/fd/%d' % read) for part in command]
    sys.exit(subprocess.run(command, pass_fds=(read,)).returncode)


def class_of(count, command, *arguments):
    names = ';'.join('Learner %d' % n for n in range(1, int(count) + 1))
    sys.exit(subprocess.run([command, '-D', 'CHALLENGE_FOR=' + names] + list(arguments)).returncode)


def draws(key_file):
    key = ''
    if key_file:
        with open(key_file, encoding='utf-8') as text:
            key = text.read().strip()
    taken = {}
    later = []
    answers = [line.split('\t') for line in sys.stdin.read().splitlines()
               if '\t' in line and not line.startswith('#')]
    for name, folder, secret, passwords in answers:
        draw = 1
        while True:
            text = '%s\n%s' % (key, name) + ('\n%d' % draw if draw > 1 else '')
            bits = int(hashlib.sha256(text.encode()).hexdigest()[:8], 16)
            drawn = 1001 + 2 * (bits % 22670)
            if drawn not in taken:
                break
            draw += 1
        if drawn != int(secret):
            print('%s: %s, where the rule draws %d' % (name, secret, drawn))
        if draw > 1:
            first = 1001 + 2 * (int(hashlib.sha256(('%s\n%s' % (key, name)).encode())
                                    .hexdigest()[:8], 16) % 22670)
            later.append('%s (draw %d: %s has %d)' % (name, draw, taken[first], first))
        taken[drawn] = name
    print('%d learners, %d different secrets, %d different folders' % (
        len(answers), len(taken), len({folder.lower() for _, folder, _, _ in answers})))
    print('on a later draw: %s' % ('; '.join(later) or 'none'))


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


def choice(lines, use, a64):
    """Where the code chooses the text taken at lines[use]: (the choosing
    instruction's index, the index of the compare before it), or None. GCC
    jumps to the block that takes it (je, b.eq: a conditional jump to at most
    four instructions before); Clang takes both texts and picks one (cmove,
    csel, up to three instructions after)."""
    targets = {re.match(r'\s*([0-9a-f]+):', lines[i]).group(1)
               for i in range(max(0, use - 4), use + 1)}
    chosen = [i for i, line in enumerate(lines)
              if re.search(r'\t(j(?!mp)[a-z]+|b\.[a-z]+)\s+(0x)?([0-9a-f]+)', line) and
              re.search(r'\t(j[a-z]+|b\.[a-z]+)\s+(0x)?([0-9a-f]+)', line).group(3) in targets]
    chosen += [i for i in range(use + 1, min(len(lines), use + 4))
               if re.search(r'\t(cmov[a-z]+|csel)\s', lines[i])]
    for pick in chosen:
        compares = [i for i in range(max(0, pick - 8), pick)
                    if re.search(r'\tcmp\s', lines[i])]
        if compares:
            return pick, compares[-1]
    return None


def value_address(lines, compare, a64):
    """The address of the value that the compare reads from memory: x86-64's
    cmp with a [rip+...] operand, which objdump works out after "#"; on A64,
    the ldr before the cmp, from a page set by adrp, plus an offset."""
    if not a64:
        read = re.search(r'DWORD PTR \[rip\+0x[0-9a-f]+\].*# (0x)?([0-9a-f]+)', lines[compare])
        return (int(read.group(2), 16), [compare]) if read else (None, [compare])
    for load in range(compare - 1, max(0, compare - 6), -1):
        read = re.search(r'\tldr\tw\d+, \[x(\d+), #(\d+)\]', lines[load])
        if read:
            for page in range(load - 1, max(0, load - 6), -1):
                set_page = re.search(r'\tadrp\tx%s, ([0-9a-f]+)' % read.group(1), lines[page])
                if set_page:
                    return (int(set_page.group(1), 16) + int(read.group(2)),
                            [page, load, compare])
    return None, [compare]


class Way:
    """The challenge page's way through one executable, with objdump: where
    "Good password!" is (text_at, in strings_section), the instructions that
    take its address (uses), the one that chooses it (pick) and the compare
    before it (compare), the instructions that read the value compared with
    (reading), and that value's address (value_at), each None where the way
    ends early; lines and address are objdump's instructions and their
    addresses."""

    def __init__(self, tool, executable):
        self.tool, self.executable, self.data = tool, executable, None
        headers = objdump(tool, '-h', executable)
        self.strings_section = '.rdata' if ' .rdata ' in headers else '.rodata'
        constants = section_bytes(tool, executable, self.strings_section)
        start = bytes(constants[a] for a in sorted(constants))
        self.text_at = min(constants) + start.index(b'Good password!\0')
        a64 = 'aarch64' in headers
        code = objdump(tool, '-d', executable) if a64 else objdump(tool, '-d', '-M', 'intel',
                                                                    executable)
        lines = [line for line in code.splitlines() if re.match(r'\s+[0-9a-f]+:\t', line)]
        self.lines = lines
        self.address = [int(line.split(':')[0], 16) for line in lines]
        if a64:
            # adrp xN, <page> ... add xN, xN, #<offset>
            self.uses = [i for i, line in enumerate(lines) if re.search(
                r'\tadd\tx(\d+), x\1, #0x%x$' % (self.text_at & 0xfff), line) and re.search(
                r'\tadrp\tx\d+, %x ' % (self.text_at & ~0xfff),
                ' '.join(lines[max(0, i - 3):i]) + ' ')]
        else:
            self.uses = [i for i, line in enumerate(lines)
                         if re.search(r'# (0x)?%x\b' % self.text_at, line)]
        # The first place that chooses it (where the compiler made two copies of
        # the check, one inlined, they are alike).
        found = next((found for found in (choice(lines, use, a64) for use in self.uses)
                      if found), None)
        self.pick, self.compare = found or (None, None)
        self.value_at, self.reading = value_address(lines, self.compare, a64) if found else \
            (None, [])

    def value(self, at):
        """The 4 bytes at an address of .data, and the number they make."""
        if self.data is None:
            self.data = section_bytes(self.tool, self.executable, '.data')
        data = self.data
        value = bytes(data.get(at + k, 0) for k in range(4))
        return value, int.from_bytes(value, 'little')


def walk(challenge, suffix, tool, gdb=None):
    for name, folder, secret, passwords in learners(challenge):
        executable = os.path.join(challenge, folder, '05-try' + suffix)
        way = Way(tool, executable)
        print('%s: "Good password!" is at %x, in %s' % (name, way.text_at, way.strings_section))
        print('%s: the code that takes its address: %s' % (
            name, ', '.join('%x' % way.address[i] for i in way.uses) or 'none'))
        if way.pick is None:
            print('%s: nothing chooses it' % name)
            continue
        print('%s: the choice: %s at %x' % (name, instruction(way.lines[way.pick]),
                                            way.address[way.pick]))
        print('%s: before it: %s' % (name, '; '.join(instruction(way.lines[i])
                                                     for i in way.reading)))
        if way.value_at is None:
            continue
        value, number = way.value(way.value_at)
        print('%s: the value at %x, in .data: %s, %d, %s' % (
            name, way.value_at, ' '.join('%02x' % b for b in value), number,
            'the square of the secret' if number == secret * secret else
            'not the square of the secret'))
        if gdb:
            shown = subprocess.run([gdb, '-batch', '-ex', 'x/wd 0x%x' % way.value_at, executable],
                                   stdout=subprocess.PIPE, universal_newlines=True).stdout
            print('%s: gdb: %s' % (name, ' '.join(shown.split())))


def apart(challenge, suffix, tool, *launcher):
    found = list(learners(challenge))
    ways = {name: Way(tool, os.path.join(challenge, folder, '05-try' + suffix))
            for name, folder, _, _ in found}
    for name, folder, secret, passwords in found:
        way = ways[name]
        if way.value_at is None:
            print('%s: the way ends before the expected value' % name)
            return
        number = way.value(way.value_at)[1]
        print('%s: the compare at %x, the expected value at %x, %s' % (
            name, way.address[way.compare], way.value_at,
            'the square of the secret' if number == secret * secret else
            'not the square of the secret'))
    for what, where in (('compare', lambda way: way.address[way.compare]),
                        ('expected value', lambda way: way.value_at)):
        places = [where(way) for way in ways.values()]
        print("the %ss' addresses: %s" % (what, 'all different' if len(set(places)) ==
                                           len(places) else 'some the same'))
    for name, folder, secret, passwords in found:
        way = ways[name]
        for other in ways:
            if other != name:
                number = way.value(ways[other].value_at)[1]
                print("%s: at %s's address, %s" % (
                    name, other, 'its square' if number == secret * secret else
                    'not its square'))
        command = list(launcher) + [os.path.join(challenge, folder, '05-try' + suffix)]
        # The secrets alone: the other passwords take 2^31 additions each
        # (under an emulator, long), and the runs above try each one's own.
        for other, _, other_secret, _ in found:
            print("%s, %s's secret: %s" % (name, other, run(command, '%d\n' % other_secret)))


if __name__ == '__main__':
    {'class': shared_class, 'private': private, 'piped': piped, 'learners': class_of,
     'draws': draws, 'runs': runs, 'walk': walk, 'apart': apart}[sys.argv[1]](*sys.argv[2:])
