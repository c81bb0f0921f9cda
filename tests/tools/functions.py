"""Keeps, of objdump's disassembly (read from standard input), the named functions.

    objdump -d -C ... | functions.py NAME...

A function is named as in the source (check_password matches "check_password(int)").
The output is each one's heading line and instructions, in the order of the names.
"""
import re
import sys

names = sys.argv[1:]
functions = {}
current = None
for line in sys.stdin:
    heading = re.match(r'^[0-9a-f]+ <([^>(]+)(\([^>]*\))?>:$', line.strip())
    if heading:
        name = heading.group(1)
        if name.startswith('_') and name[1:] in names:
            name = name[1:]  # Mach-O (macOS) writes main as _main
        current = name if name in names else None
        if current:
            functions[current] = []
    elif not line.strip():
        current = None
    if current:
        functions[current].append(line)
missing = [name for name in names if name not in functions]
if missing:
    sys.exit('not in the disassembly: ' + ', '.join(missing))
for name in names:
    sys.stdout.writelines(functions[name])
