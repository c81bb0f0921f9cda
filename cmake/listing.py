"""Writes a program's assembly listing: the machine code of the functions defined
in its own source, read back from the built executable with objdump. x86 code
is shown in Intel syntax (mov destination, source), ARM's in its own, A64.

Where the build has debug info, each run of instructions stands under the one
source line it comes from ("programs/04-fib.cpp:6: <the line>"); without it (a
Release build) the functions are found by their names and shown alone. An
address of a string literal is named by the literal's text.

    listing.py OBJDUMP EXECUTABLE SOURCE OUTPUT
"""
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder
from objdump import section_bytes  # noqa: E402 (cmake/objdump.py)

objdump, executable, source, output = sys.argv[1:]


def run(*arguments):
    return subprocess.run([objdump] + list(arguments) + [executable], check=True,
                          stdout=subprocess.PIPE, universal_newlines=True).stdout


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


x86 = re.search(r'architecture: i386', run('--file-headers'))
syntax = 'Intel' if x86 else 'A64'
disassembly = run('--disassemble', '--line-numbers', '--demangle', '--no-show-raw-insn',
                  *(['-M', 'intel'] if x86 else []))

source = os.path.realpath(source)
shown = os.path.join('programs', os.path.basename(source))
with open(source) as text:
    source_lines = text.read().splitlines()
# The functions the source defines: a line at the left margin with a name and
# an opening parenthesis, and no semicolon ("int fib(int n)").
defined = set(re.findall(r'^(?!if\b|for\b|while\b|return\b)[A-Za-z_][\w:<>*& ]*?\b(\w+)\([^;]*$',
                         '\n'.join(source_lines), re.MULTILINE))
literals = section_bytes(objdump, executable, ('.rodata', '.rdata'))
# objdump's note of a source location: "/path/file.cpp:6", perhaps with
# " (discriminator 1)" after it (C:\... on Windows).
LOCATION = re.compile(r'^(/.*|[A-Za-z]:\\.*):(\d+)(?: \(discriminator \d+\))?$', re.MULTILINE)


def function_name(heading):
    """fib from "fib(int)" or "fib(int) [clone .part.0]", main from "main"."""
    return re.sub(r'\s*\[clone [^]]*\]$', '', heading).split('(')[0]


def render(block):
    """One function's disassembly, with each file:line note replaced by the
    source line itself and each string literal named by its text."""
    heading = re.match(r'[0-9a-f]+ <(.+)>:', block).group(1)
    lines, current = [block.splitlines()[0]], heading
    pages = {}  # A64: the page that adrp put in each register
    last_note = None
    for line in block.splitlines()[1:]:
        location = LOCATION.match(line)
        inlined = re.match(r'(\S.*\)):$', line)
        if location:
            path, number = location.group(1), int(location.group(2))
            if os.path.realpath(path) == source and number <= len(source_lines):
                note = '%s:%d: %s' % (shown, number, source_lines[number - 1])
            else:
                note = '%s:%d' % (path, number)
            # The same line again (objdump notes each discriminator apart) continues the run.
            if note != last_note:
                lines.append(note)
                last_note = note
        elif inlined:
            # objdump names the function a run of code belongs to where it
            # changes: code inlined from another function, and back.
            name = inlined.group(1)
            if function_name(name) != function_name(current):
                back = function_name(name) == function_name(heading)
                lines.append('(%s %s)' % ('back in' if back else 'inlined from', name))
                current = name
                last_note = None
        else:
            # x86 addresses data relative to rip, and objdump notes the address
            # reached; A64 builds it in two steps, adrp (its 4 KiB page) and
            # add (the offset in the page), and the sum is noted here.
            address = re.search(r'# ([0-9a-f]+) <[^>]+>$', line)
            page = re.search(r'\tadrp\t(x\d+), ([0-9a-f]+)', line)
            offset = re.search(r'\tadd\t(x\d+), (x\d+), #0x([0-9a-f]+)$', line)
            if address:
                text = literal_at(int(address.group(1), 16), literals)
                if text:
                    line = line[:address.start()] + '# ' + text
            elif page:
                pages[page.group(1)] = int(page.group(2), 16)
            elif offset and offset.group(2) in pages:
                text = literal_at(pages[offset.group(2)] + int(offset.group(3), 16), literals)
                if text:
                    line += '\t// ' + text
            lines.append(line)
    return '\n'.join(lines)


# Functions begin with a heading such as "0000000000001129 <fib(int)>:"; the
# program's own are those whose line numbers point into its source, or, in a
# build without debug info, those with the name of one it defines.
functions = re.split(r'\n(?=[0-9a-f]+ <[^>]+>:\n)', disassembly)
own, with_lines = [], False
for function in functions:
    heading = re.match(r'[0-9a-f]+ <(.+)>:\n', function)
    if not heading:
        continue
    function = function.split('\nDisassembly of section')[0].rstrip('\n')
    paths = [os.path.realpath(path) for path, _ in LOCATION.findall(function)]
    if source in paths or (not paths and function_name(heading.group(1)) in defined):
        own.append(render(function))
        with_lines = with_lines or source in paths
if not own:
    sys.exit('%s: no function of %s found' % (executable, source))

os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
with open(output, 'w') as listing:
    listing.write('# The machine code of %s, in %s syntax.\n' % (shown, syntax))
    if with_lines:
        listing.write('# Each run of instructions stands under the source line it comes from\n'
                      '# (file:line: the line); a line can come back as the compiler moves code.\n')
    else:
        listing.write('# Built without debug info: the functions alone, found by their names.\n')
    listing.write('\n' + '\n\n'.join(own) + '\n')
