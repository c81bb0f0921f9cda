"""What the book shows of a program, read from this build: the executable's
symbols and initial data (objdump), its runs (through the emulator, if any)
and the debugger's view (a walk-through, and a probe for the pictures)."""
import json
import os
import re
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


class Image:
    """An executable's global symbols and the bytes its data sections start with,
    at the addresses the linker gave them (ELF and PE alike)."""

    def __init__(self, objdump, executable):
        def dump(*arguments):
            return subprocess.run([objdump] + list(arguments) + [executable], check=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  universal_newlines=True).stdout

        sections = {}  # objdump's index -> (name, start address)
        self.sections = {}  # name -> (start address, size)
        for match in re.finditer(r'^\s*(\d+) (\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)', dump('-h'), re.M):
            sections[int(match.group(1))] = (match.group(2), int(match.group(4), 16))
            self.sections[match.group(2)] = (int(match.group(4), 16), int(match.group(3), 16))
        self.symbols = {}  # name -> (address, size or None)
        for line in dump('-t').splitlines():
            # ELF: "0000000000004010 g     O .data	0000000000000018              array"
            elf = re.match(r'([0-9a-f]+) .{7} (\S+)\t([0-9a-f]+)\s+(\S.*)$', line)
            # PE: "[1918](sec  2)(fl 0x00)(ty    0)(scl   2) (nx 0) 0x0000000000000010 array",
            # the value counted from the start of the section (numbered from 1).
            pe = re.match(r'\[\s*\d+\]\(sec\s+(\d+)\).* 0x([0-9a-f]+) (\S.*)$', line)
            if elf:
                self.symbols.setdefault(elf.group(4), (int(elf.group(1), 16), int(elf.group(3), 16)))
            elif pe and int(pe.group(1)) - 1 in sections:
                start = sections[int(pe.group(1)) - 1][1]
                self.symbols.setdefault(pe.group(3), (start + int(pe.group(2), 16), None))
        self.data = []  # (start address, bytes)
        contents = dump('--full-contents', '-j', '.data', '-j', '.rodata', '-j', '.rdata')
        for section in contents.split('Contents of section ')[1:]:
            start, data = None, bytearray()
            for line in section.splitlines()[1:]:
                match = re.match(r' ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?){1,4})', line)
                if match:
                    start = int(match.group(1), 16) if start is None else start
                    data += bytes.fromhex(match.group(2).replace(' ', ''))
            if start is not None:
                self.data.append((start, bytes(data)))

    def size(self, name):
        """A global's size: the symbol's, or (PE keeps none) the distance to the
        next symbol."""
        address, size = self.symbols.get(name, (None, None))
        if address is None or size:
            return size
        later = [other for other, _ in self.symbols.values() if other > address]
        return min(later) - address if later else None

    def read(self, name, size=None):
        """The initial bytes of a global, by name, or None where it has none."""
        if name not in self.symbols:
            return None
        address = self.symbols[name][0]
        size = size or self.size(name)
        for start, data in self.data:
            if size and start <= address and address + size <= start + len(data):
                return data[address - start:address + size - start]
        return None


# What the book's runs, walk-throughs and probes keep of the environment it is
# made in: what finds the tools and the system's settings. Nothing else: a
# TRY_EXPECTED would change 05-try's verdict, and every variable shifts the
# stack's addresses, which the walk-through and the picture must share.
KEPT = ('PATH', 'HOME', 'LANG', 'LC_ALL', 'LC_CTYPE', 'LC_MESSAGES', 'TMPDIR', 'TEMP', 'TMP',
        'WINEPREFIX', 'QEMU_LD_PREFIX',
        # Windows cannot start a program without these
        'SYSTEMROOT', 'SystemRoot', 'WINDIR', 'windir', 'COMSPEC', 'PATHEXT', 'SYSTEMDRIVE')


def environment(config):
    """The environment the book's runs, walk-throughs and probes have."""
    kept = {name: value for name, value in os.environ.items() if name in KEPT}
    if any('wine' in part for part in config['launcher']):
        kept['WINEDEBUG'] = '-all'  # Wine's own notes would mix with the output
    return kept


def left_out(config):
    """The names of the variables of this environment that the runs do not get."""
    return sorted(name for name in os.environ if name not in environment(config))


def run(config, program, stdin=b''):
    """Runs the program once, as the tour does; its output, exactly, and its exit status."""
    command = config['launcher'] + [os.path.join(config['bin'], program + config['suffix'])]
    done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=environment(config), cwd=config['build'])
    return {'input': stdin.decode(errors='replace'),
            'stdout': done.stdout.decode(errors='replace'), 'raw': done.stdout,
            'stderr': done.stderr.decode(errors='replace'),
            'status': done.returncode}


def debugger(config):
    """Which debugger can watch this build's programs: ('gdb', path), ('lldb', path),
    or (None, why not)."""
    if config['crosscompiling']:
        return None, ('The %s build runs under %s, which no debugger here follows: '
                      'build natively (the tour preset) to see the machine state.'
                      % (config['system'] + ' ' + config['processor'],
                         os.path.basename(config['launcher'][0]) if config['launcher']
                         else 'another system'))
    if config['gdb']:
        return 'gdb', config['gdb']
    if config['lldb']:
        return 'lldb', config['lldb']
    return None, ('No debugger was found when this build was configured. Install gdb '
                  '(Debian and Ubuntu: sudo apt install gdb; macOS: xcode-select --install '
                  'for lldb), then configure the build again and make the book.')


def walkthrough(config, program):
    """The walk-through's transcript, run by cmake/walkthroughs.cmake as the
    gdb-tour and lldb-tour targets run it, and the command that runs it by
    hand, as the walk-through's own second line gives it."""
    kind, path = debugger(config)
    done = subprocess.run([config['cmake'], '-D', 'debugger=' + path, '-D', 'kind=' + kind,
                           '-D', 'bin=' + config['bin'], '-D', 'programs=' + program,
                           '-D', 'source=' + config['source'],
                           '-P', os.path.join(config['source'], 'cmake', 'walkthroughs.cmake')],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          env=environment(config), cwd=config['source'])
    # The script's heading ("=== <program> under gdb ===") is the page's own,
    # and so is the word on a failure: the debugger's own error is what to show.
    transcript = re.sub(r'^\n?=== .* ===\n', '', done.stdout.decode(errors='replace'))
    transcript = re.sub(r'\nCMake Error.*', '\n', transcript, flags=re.S).rstrip('\n') + '\n'
    error = None
    if done.returncode:
        # gdb: "<file>:<line>: Error in sourced command file:" and the error;
        # lldb: "error: ..."; else the last thing said.
        found = re.search(r'Error in sourced command file:\n(.+)|^error: (.+)$', transcript, re.M)
        said = [line for line in transcript.splitlines() if line.strip()]
        error = ((found.group(1) or found.group(2)) if found
                 else said[-1] if said else 'it printed nothing')
    with open(os.path.join(config['source'], 'walkthroughs', '%s.%s' % (program, kind)),
              encoding='utf-8') as text:
        command = text.read().splitlines()[1].lstrip('#').strip()
    return {'kind': kind, 'command': command, 'transcript': transcript, 'status': done.returncode,
            'error': error}


def probe(config, program):
    """The values of this run that only a debugger sees (book/probe_gdb.py), or None
    where gdb cannot run the program."""
    kind, path = debugger(config)
    if kind != 'gdb':
        return None
    with tempfile.TemporaryDirectory() as folder:
        result = os.path.join(folder, 'probe.json')
        # As the walk-through runs: the same environment and folder, so that the
        # program's stack lies where the walk-through's does. The probe's own
        # settings reach the probe, not the program (probe_gdb.py unsets them).
        settings = dict(environment(config), BOOK_PROGRAM=program, BOOK_RESULT=result,
                        BOOK_FOLDER=folder,
                        BOOK_SOURCE=os.path.join(config['source'], 'programs', program + '.cpp'))
        subprocess.run([path, '-q', '-batch', '-nx', '-x', os.path.join(HERE, 'probe_gdb.py'),
                        os.path.join(config['bin'], program)],
                       env=settings, cwd=config['source'], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with open(result) as text:
                return json.load(text)
        except (OSError, ValueError):
            return None
