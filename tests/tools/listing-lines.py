"""Checks the listings' source notes: every "programs/<name>.cpp:<n>: <text>"
line carries line n of that source exactly, and is followed by an instruction.

    listing-lines.py LISTINGS_DIR PROGRAMS_DIR NAME...
"""
import os
import re
import sys

listings, programs, names = sys.argv[1], sys.argv[2], sys.argv[3:]
failures = []
for name in names:
    with open(os.path.join(programs, name + '.cpp')) as source:
        source_lines = source.read().splitlines()
    with open(os.path.join(listings, name + '.s')) as listing:
        lines = listing.read().splitlines()
    notes = 0
    for index, line in enumerate(lines):
        note = re.match(r'programs/%s\.cpp:(\d+): (.*)$' % re.escape(name), line)
        if not note:
            continue
        notes += 1
        number = int(note.group(1))
        if source_lines[number - 1] != note.group(2):
            failures.append('%s.s: line %d shown as %r' % (name, number, note.group(2)))
        following = lines[index + 1] if index + 1 < len(lines) else ''
        if not re.match(r' +[0-9a-f]+:\t', following):
            failures.append('%s.s: %r is followed by %r, not an instruction' % (name, line, following))
    if notes == 0:
        failures.append('%s.s: no source line shown' % name)
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
