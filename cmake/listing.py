"""Writes a program's assembly listing: the machine code of the functions defined
in its own source, each instruction under the source line it comes from, read
back from the built executable with objdump. x86 code is shown in Intel syntax
(mov destination, source), ARM's in its own, A64.

    listing.py OBJDUMP EXECUTABLE SOURCE OUTPUT
"""
import os
import re
import subprocess
import sys

objdump, executable, source, output = sys.argv[1:]


def run(*arguments):
    return subprocess.run([objdump] + list(arguments) + [executable], check=True,
                          stdout=subprocess.PIPE, universal_newlines=True).stdout


x86 = re.search(r'architecture: i386', run('--file-headers'))
syntax = 'Intel' if x86 else 'A64'
disassembly = run('--disassemble', '--source', '--line-numbers', '--demangle',
                  '--no-show-raw-insn', *(['-M', 'intel'] if x86 else []))

# Functions begin with a heading such as "0000000000001129 <fib(int)>:"; the
# program's own are those whose line numbers point into its source.
functions = re.split(r'\n(?=[0-9a-f]+ <[^>]+>:\n)', disassembly)
source = os.path.realpath(source)
shown = os.path.join('programs', os.path.basename(source))
own = [function.split('\nDisassembly of section')[0].replace(source + ':', shown + ':').rstrip('\n')
       for function in functions
       if re.match(r'[0-9a-f]+ <', function) and source + ':' in function]
if not own:
    sys.exit('%s: no function of %s found; was it built with debug info (-g)?'
             % (executable, source))

os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
with open(output, 'w') as listing:
    listing.write('# The machine code of %s, in %s syntax, under the source\n'
                  '# lines it comes from (file:line, then the lines).\n\n' % (shown, syntax))
    listing.write('\n\n'.join(own) + '\n')
