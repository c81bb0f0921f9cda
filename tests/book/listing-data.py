"""Checks the listing that each program's page embeds as data for its stepper's
scripts (#listing-data, read by book/run-model.js), against what the build and
the page say apart from it:

- its instructions are the build's listing's (<build>/listings/<program>.json),
  in order: each address, and its text with the spaces squeezed;
- each instruction's mnemonic and operands, put back together, are its text
  (without objdump's symbol and note), a prefix only where the architecture
  lists it; its line and meaning are the shown row's (data-line, data-explain),
  and every shown row has its data-address;
- the architecture is the recording's, and its registers (the pc, the flags,
  the result, the stack pointer, every part's register) are the recording's;
- no script of the book reads an instruction back from the shown rows (its
  address text, or every row of #code), the stepper's only to mark one.

    listing-data.py BUILD
"""
import html
import json
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder

import harness
from harness import check

facts = harness.read_facts(sys.argv[1])
book = harness.book_as_made(facts)
DATA = re.compile(r'<script type="application/json" id="listing-data">(.*?)</script>', re.S)
ROW = re.compile(r'<div class="insn[^"]*"([^>]*)>')


def attribute(attributes, name):
    found = re.search(r'\b%s="([^"]*)"' % name, attributes)
    return html.unescape(found.group(1)) if found else None


pages = 0
for program in facts['programs']:
    path = os.path.join(book, program + '.html')
    with open(path, encoding='utf-8') as text:
        content = text.read()
    listed = os.path.join(facts['build'], 'listings', program + '.json')
    if not os.path.exists(listed):
        continue  # a build without listings (no objdump): its pages say so
    with open(listed, encoding='utf-8') as text:
        listing = json.load(text)
    recording = harness.recording(path)
    found = DATA.search(content)
    if not check(found, '%s: the page embeds no listing data' % program):
        continue
    pages += 1
    data = json.loads(found.group(1))
    instructions, architecture = data['instructions'], data['architecture']
    rows = [row for row in listing['rows'] if row['kind'] == 'instruction']
    check([i['address'] for i in instructions] == [row['address'] for row in rows],
          '%s: the embedded addresses are not the listing\'s' % program)
    check([i['text'] for i in instructions] == [' '.join(row['instruction'].split()) for row in rows],
          '%s: the embedded texts are not the listing\'s' % program)
    separator = ', ' if listing['syntax'] == 'A64' else ','
    for insn in instructions:
        code = re.sub(r'\s+(#|//) .*$', '', re.sub(r'\s+<.*$', '', insn['text']))
        words = code.split(' ')
        prefixes = words[:words.index(insn['mnemonic'])] if insn['mnemonic'] in words else None
        rebuilt = ' '.join((prefixes or []) + [insn['mnemonic']]) + (' ' + separator.join(insn['operands'])
                                                                        if insn['operands'] else '')
        check(prefixes is not None and rebuilt == code and set(prefixes) <= set(architecture['prefixes']),
              '%s: %s is not %r with the operands %r' % (program, insn['text'], insn['mnemonic'], insn['operands']))
    shown = ROW.findall(content)
    check([attribute(row, 'data-address') for row in shown] == [i['address'] for i in instructions],
          '%s: the shown rows\' data-address are not the embedded addresses' % program)
    check([attribute(row, 'data-line') for row in shown] == [str(i['line']) if i['line'] else None for i in instructions],
          '%s: the embedded lines are not the shown rows\'' % program)
    check([attribute(row, 'data-explain') for row in shown] == [i['explain'] or '' for i in instructions],
          '%s: the embedded meanings are not the shown rows\'' % program)
    if recording:
        registers = set(recording['registers'])
        check(architecture['name'] == recording['arch'],
              '%s: the architecture %s is not the recording\'s, %s' % (program, architecture['name'], recording['arch']))
        named = [architecture[key] for key in ('pc', 'flags', 'result', 'stack')]
        named += [part[0] for part in architecture['parts'].values() if part[0] != 'zero']
        check(set(named) <= registers, '%s: the architecture names registers the recording has not: %s'
              % (program, sorted(set(named) - registers)))

# The page's scripts: none finds instructions in #code to learn what they are.
for name in sorted(n for n in os.listdir(book) if n.endswith('.js')):
    with open(os.path.join(book, name), encoding='utf-8') as text:
        script = text.read()
    check("'#code .insn'" not in script and "'.address'" not in script,
          '%s reads the listing back from the page\'s rows' % name)
    if name in ('run-model.js', 'folds.js', 'stepper.js', 'effect.js', 'predict.js', 'watch.js', 'call-links.js'):
        rows = re.findall(r"querySelector(?:All)?\('[^']*\.insn[^']*'", script)
        check(all('[data-address="' in row for row in rows), '%s queries the listing\'s rows: %s' % (name, rows))
check(pages > 0, 'no page with a listing to check')
harness.finish('%d pages\' listing data checked' % pages)
