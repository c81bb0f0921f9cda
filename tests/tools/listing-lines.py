"""Checks the listings' source lines, in the rows of <name>.json: every row of a
line of the program carries line n of that source exactly, and is followed by
an instruction; and the people's listing, <name>.s, shows the same rows, a
line each, in the same order (functions apart by a blank line).

    listing-lines.py LISTINGS_DIR PROGRAMS_DIR NAME...
"""
import json
import os
import sys

listings, programs, names = sys.argv[1], sys.argv[2], sys.argv[3:]
failures = []
for name in names:
    with open(os.path.join(programs, name + '.cpp'), encoding='utf-8') as source:
        source_lines = source.read().splitlines()
    with open(os.path.join(listings, name + '.json'), encoding='utf-8') as listing:
        rows = json.load(listing)['rows']
    with open(os.path.join(listings, name + '.s'), encoding='utf-8') as listing:
        text = [line for line in listing.read().splitlines() if line and not line.startswith('#')]
    if text != [row['text'] for row in rows if row['text']]:
        failures.append('%s.s does not show the rows of %s.json' % (name, name))
    lines = [(index, row) for index, row in enumerate(rows) if row['kind'] == 'source' and row['own']]
    for index, row in lines:
        number = row['line']
        shown = 'programs/%s.cpp:%d: %s' % (name, number, source_lines[number - 1])
        if row['code'] != source_lines[number - 1] or row['text'] != shown:
            failures.append('%s.json: line %d shown as %r' % (name, number, row['text']))
        following = rows[index + 1] if index + 1 < len(rows) else {'kind': 'nothing'}
        if following['kind'] != 'instruction':
            failures.append('%s.json: %r is followed by a row of kind %s, not an instruction'
                            % (name, row['text'], following['kind']))
    if not lines:
        failures.append('%s.json: no source line shown' % name)
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
