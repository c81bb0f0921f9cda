"""An executable as objdump shows it, read with one run of objdump: the machine
code of the functions defined in the program's own source, as the rows of its
listing, and the executable's global symbols, sections and the bytes its data
sections start with (ELF and PE alike).

x86 code is shown in Intel syntax (mov destination, source), ARM's in its own,
A64. Where the build has debug info, each run of instructions stands under the
one source line it comes from ("programs/04-fib.cpp:6: <the line>"); without it
(a Release build) the functions are found by their names and shown alone. An
address of a string literal is named by the literal's text.

The listing's rows, in order; each has its kind and its text, the line that
people read in the listing:
  heading      a function: its address (in hex, as an instruction's) and its
               name as objdump gives it ("fib(int)", "main")
  source       where the following instructions come from: file and line, and
               own (a line of the program's source, with its code) or not (a
               line of another file, a header's inline function)
  mark         code inlined from another function, or back in the function:
               inlined (true or false) and function
  instruction  address, instruction (operation, operands, the symbol objdump
               names and its note), note (the note's text, after "# " or
               "// ") and literal (whether the note is the text of the string
               literal at the address the instruction reaches)
  other        another line of objdump's ("...", bytes of zeros left out)

As a command, it writes the listing twice from the same rows: TEXT for people
(<build>/listings/<program>.s) and JSON for programs (<build>/listings/
<program>.json: the rows, the symbols and the data; the book and the tests read
it with load()).

    listing.py OBJDUMP EXECUTABLE SOURCE TEXT JSON
"""
import json
import os
import re
import subprocess
import sys

# objdump's note of a source location: "/path/file.cpp:6", perhaps with
# " (discriminator 1)" after it (C:\... on Windows).
LOCATION = re.compile(r'^(/.*|[A-Za-z]:\\.*):(\d+)(?: \(discriminator \d+\))?$', re.MULTILINE)
# The sections whose bytes are kept: initialized globals and read-only data
# (ELF's .rodata, PE's .rdata), where the string literals are.
DATA_SECTIONS = ('.data', '.rodata', '.rdata')
LITERAL_SECTIONS = ('.rodata', '.rdata')


class Executable:
    """An executable's listing (syntax, rows; see above), global symbols and
    the bytes its data sections start with, at the addresses the linker gave
    them. One that objdump could not read, or that has no listing, has none."""

    def __init__(self, program=None, syntax=None, debug_lines=False, rows=None,
                 symbols=None, sections=None, data=None):
        self.program = program  # the source as the listing names it, programs/<name>.cpp
        self.syntax = syntax  # 'Intel' or 'A64'
        self.debug_lines = debug_lines  # whether the rows have source lines
        self.rows = rows or []
        self.symbols = symbols or {}  # name -> (address, size or None)
        self.sections = sections or {}  # name -> (start address, size)
        self.data = data or []  # (start address, bytes) of each data section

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

    def text(self):
        """The listing as people read it (<build>/listings/<program>.s)."""
        lines = []
        for row in self.rows:
            if row['kind'] == 'heading' and lines:
                lines.append('')  # a blank line between functions
            lines.append(row['text'])
        if self.debug_lines:
            about = ('# Each run of instructions stands under the source line it comes from\n'
                     '# (file:line: the line); a line can come back as the compiler moves code.\n')
        else:
            about = '# Built without debug info: the functions alone, found by their names.\n'
        return ('# The machine code of %s, in %s syntax.\n' % (self.program, self.syntax) + about
                + '\n' + '\n'.join(lines) + '\n')

    def json(self):
        """The listing, symbols and data as JSON, a row to a line."""
        fields = [('program', self.program), ('syntax', self.syntax), ('debug_lines', self.debug_lines),
                  ('symbols', self.symbols), ('sections', self.sections),
                  ('data', [[start, data.hex()] for start, data in self.data])]
        return ('{\n' + ''.join(' %s: %s,\n' % (json.dumps(key), json.dumps(value)) for key, value in fields)
                + ' "rows": [\n' + ',\n'.join('  ' + json.dumps(row) for row in self.rows) + '\n ]\n}\n')


def load(path):
    """The Executable that a listing's JSON holds (<build>/listings/<program>.json),
    or an empty one where there is none (no objdump, or MSVC's build)."""
    try:
        with open(path, encoding='utf-8') as text:
            found = json.load(text)
    except (OSError, ValueError):
        return Executable()
    return Executable(found['program'], found['syntax'], found['debug_lines'], found['rows'],
                      {name: tuple(value) for name, value in found['symbols'].items()},
                      {name: tuple(value) for name, value in found['sections'].items()},
                      [(start, bytes.fromhex(data)) for start, data in found['data']])


def is_x86(executable):
    """Whether the executable holds x86 code (x86-64 or i386), as its file
    header says: ELF's e_machine, PE's machine (after the DOS stub), Mach-O's
    CPU type. Read here, as objdump is asked for Intel syntax before it runs."""
    with open(executable, 'rb') as binary:
        header = binary.read(4096)
    if header[:4] == b'\x7fELF':
        order = 'little' if header[5] == 1 else 'big'
        return int.from_bytes(header[18:20], order) in (3, 62)  # EM_386, EM_X86_64
    if header[:2] == b'MZ':
        pe = int.from_bytes(header[0x3c:0x40], 'little')
        return header[pe:pe + 4] == b'PE\0\0' and int.from_bytes(header[pe + 4:pe + 6], 'little') in (0x14c, 0x8664)
    if header[:4] in (b'\xcf\xfa\xed\xfe', b'\xce\xfa\xed\xfe'):
        return int.from_bytes(header[4:8], 'little') & 0xffffff == 7  # CPU_TYPE_X86(_64)
    return False


def dump(objdump, executable, x86):
    """objdump's output for the executable, in one run, in its parts: the
    section headers, the symbol table, the sections' hex dumps and the
    disassembly (with line numbers, names demangled), by name."""
    output = subprocess.run([objdump, '--section-headers', '--syms', '--full-contents',
                             '--disassemble', '--line-numbers', '--demangle', '--no-show-raw-insn']
                            + (['-M', 'intel'] if x86 else []) + [executable],
                            check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout
    # Each part starts at the left margin with its heading, in this order; the
    # hex dumps' lines start with a blank, so no text in a section is taken for one.
    headings = (('sections', 'Sections:'), ('symbols', 'SYMBOL TABLE:'),
                ('contents', 'Contents of section '), ('disassembly', 'Disassembly of section '))
    starts = {}
    for name, heading in headings:
        found = re.search('^' + re.escape(heading), output, re.MULTILINE)
        starts[name] = found.start() if found else None
    ends = sorted(start for start in starts.values() if start is not None) + [len(output)]
    return {name: '' if start is None else output[start:min(end for end in ends if end > start)]
            for name, start in starts.items()}


def section_bytes(contents):
    """Each section's bytes from objdump's hex dumps (--full-contents), as
    name -> (start address, bytes), in the executable's order."""
    sections = {}
    for section in contents.split('Contents of section ')[1:]:
        name = section.split(':', 1)[0]
        start, data = None, bytearray()
        for line in section.splitlines()[1:]:
            # " 2000 01000200 48656c6c 6f2c2057 6f726c64  ....Hello, World"
            match = re.match(r' ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?){1,4})', line)
            if match:
                start = int(match.group(1), 16) if start is None else start
                data += bytes.fromhex(match.group(2).replace(' ', ''))
        if start is not None:
            sections[name] = (start, bytes(data))
    return sections


def symbols_of(part):
    """The section headers and the global symbols, from objdump's -h and -t parts."""
    numbered = {}  # objdump's index -> (name, start address)
    sections = {}  # name -> (start address, size)
    for match in re.finditer(r'^\s*(\d+) (\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)', part['sections'], re.M):
        numbered[int(match.group(1))] = (match.group(2), int(match.group(4), 16))
        sections[match.group(2)] = (int(match.group(4), 16), int(match.group(3), 16))
    symbols = {}  # name -> (address, size or None)
    for line in part['symbols'].splitlines():
        # ELF: "0000000000004010 g     O .data	0000000000000018              array"
        elf = re.match(r'([0-9a-f]+) .{7} (\S+)\t([0-9a-f]+)\s+(\S.*)$', line)
        # PE: "[1918](sec  2)(fl 0x00)(ty    0)(scl   2) (nx 0) 0x0000000000000010 array",
        # the value counted from the start of the section (numbered from 1).
        pe = re.match(r'\[\s*\d+\]\(sec\s+(\d+)\).* 0x([0-9a-f]+) (\S.*)$', line)
        if elf:
            symbols.setdefault(elf.group(4), (int(elf.group(1), 16), int(elf.group(3), 16)))
        elif pe and int(pe.group(1)) - 1 in numbered:
            start = numbered[int(pe.group(1)) - 1][1]
            symbols.setdefault(pe.group(3), (start + int(pe.group(2), 16), None))
    return sections, symbols


def literal_at(address, sections):
    """The string literal that starts at address, written as in C, or None."""
    for start, data in sections:
        if start <= address < start + len(data):
            end = data.find(b'\0', address - start)
            text = data[address - start:end] if end >= 0 else b''
            if text and all(32 <= byte < 127 or byte in b'\n\t' for byte in text):
                return '"%s"' % text.decode('ascii').replace('\\', '\\\\').replace(
                    '"', '\\"').replace('\n', '\\n').replace('\t', '\\t')
    return None


def function_name(heading):
    """fib from "fib(int)" or "fib(int) [clone .part.0]", main from "main"."""
    return re.sub(r'\s*\[clone [^]]*\]$', '', heading).split('(')[0]


def instruction_row(line, syntax, literal):
    """An instruction's row from its line, or another line's ("...")."""
    found = re.match(r'\s*([0-9a-f]+):\t(.*)$', line)
    if not found:
        return {'kind': 'other', 'text': line}
    note = re.search(r'\s(?:# |// )(.*)$' if syntax == 'Intel' else r'\s// (.*)$', found.group(2))
    return {'kind': 'instruction', 'text': line, 'address': found.group(1), 'instruction': found.group(2),
            'note': note.group(1) if note else None, 'literal': literal}


def function_rows(block, source, shown, source_lines, literals, syntax):
    """One function's rows from its disassembly: each file:line note becomes the
    source line itself, and each string literal is named by its text."""
    address, heading = re.match(r'([0-9a-f]+) <(.+)>:', block).groups()
    rows, current = [{'kind': 'heading', 'text': block.splitlines()[0], 'address': '%x' % int(address, 16),
                      'function': heading}], heading
    pages = {}  # A64: the page that adrp put in each register
    last_note = None
    for line in block.splitlines()[1:]:
        location = LOCATION.match(line)
        inlined = re.match(r'(\S.*\)):$', line)
        if location:
            path, number = location.group(1), int(location.group(2))
            own = os.path.realpath(path) == source and number <= len(source_lines)
            if own:
                row = {'kind': 'source', 'text': '%s:%d: %s' % (shown, number, source_lines[number - 1]),
                       'file': shown, 'line': number, 'own': True, 'code': source_lines[number - 1]}
            else:
                row = {'kind': 'source', 'text': '%s:%d' % (path, number), 'file': path, 'line': number,
                       'own': False}
            # The same line again (objdump notes each discriminator apart) continues the run.
            if row['text'] != last_note:
                rows.append(row)
                last_note = row['text']
        elif inlined:
            # objdump names the function a run of code belongs to where it
            # changes: code inlined from another function, and back.
            name = inlined.group(1)
            if function_name(name) != function_name(current):
                back = function_name(name) == function_name(heading)
                rows.append({'kind': 'mark', 'text': '(%s %s)' % ('back in' if back else 'inlined from', name),
                             'inlined': not back, 'function': name})
                current = name
                last_note = None
        else:
            # x86 addresses data relative to rip, and objdump notes the address
            # reached; A64 builds it in two steps, adrp (its 4 KiB page) and
            # add (the offset in the page), and the sum is noted here.
            reached = re.search(r'# ([0-9a-f]+) <[^>]+>$', line)
            page = re.search(r'\tadrp\t(x\d+), ([0-9a-f]+)', line)
            offset = re.search(r'\tadd\t(x\d+), (x\d+), #0x([0-9a-f]+)$', line)
            text = None
            if reached:
                text = literal_at(int(reached.group(1), 16), literals)
                if text:
                    line = line[:reached.start()] + '# ' + text
            elif page:
                pages[page.group(1)] = int(page.group(2), 16)
            elif offset and offset.group(2) in pages:
                text = literal_at(pages[offset.group(2)] + int(offset.group(3), 16), literals)
                if text:
                    line += '\t// ' + text
            rows.append(instruction_row(line, syntax, bool(text)))
    return rows


def read(objdump, executable, source):
    """The Executable, read with one run of objdump: the listing of the
    functions that source defines, the symbols and the data."""
    x86 = is_x86(executable)
    part = dump(objdump, executable, x86)
    syntax = 'Intel' if x86 else 'A64'
    source = os.path.realpath(source)
    shown = os.path.join('programs', os.path.basename(source))
    with open(source) as text:
        source_lines = text.read().splitlines()
    # The functions the source defines: a line at the left margin with a name and
    # an opening parenthesis, and no semicolon ("int fib(int n)").
    defined = set(re.findall(r'^(?!if\b|for\b|while\b|return\b)[A-Za-z_][\w:<>*& ]*?\b(\w+)\([^;]*$',
                             '\n'.join(source_lines), re.MULTILINE))
    contents = section_bytes(part['contents'])
    literals = [contents[name] for name in contents if name in LITERAL_SECTIONS]
    # Functions begin with a heading such as "0000000000001129 <fib(int)>:"; the
    # program's own are those whose line numbers point into its source, or, in a
    # build without debug info, those with the name of one it defines.
    rows, debug_lines = [], False
    for function in re.split(r'\n(?=[0-9a-f]+ <[^>]+>:\n)', part['disassembly']):
        heading = re.match(r'[0-9a-f]+ <(.+)>:\n', function)
        if not heading:
            continue
        function = function.split('\nDisassembly of section')[0].rstrip('\n')
        paths = [os.path.realpath(path) for path, _ in LOCATION.findall(function)]
        if source in paths or (not paths and function_name(heading.group(1)) in defined):
            rows += function_rows(function, source, shown, source_lines, literals, syntax)
            debug_lines = debug_lines or source in paths
    sections, symbols = symbols_of(part)
    return Executable(shown, syntax, debug_lines, rows, symbols, sections,
                      [contents[name] for name in contents if name in DATA_SECTIONS])


def main():
    objdump, executable, source, text_path, json_path = sys.argv[1:]
    found = read(objdump, executable, source)
    if not found.rows:
        sys.exit('%s: no function of %s found' % (executable, source))
    for path, text in ((text_path, found.text()), (json_path, found.json())):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as out:
            out.write(text)


if __name__ == '__main__':
    main()
