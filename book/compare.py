"""Writes the book's comparisons: each program as two builds made it, side by
side, from each build's own listing and recorded run, and then the book itself
(make.py), whose pages link them.

    python -B -m book.compare FACTS OTHER_FACTS...   (from the project's folder)

FACTS is the book's build (its facts.json, cmake/Facts.cmake): the left side of
every comparison. Each OTHER_FACTS is a build of the same source made another
way (cmake/Compare.cmake: optimised, or by another compiler): the first makes
compare-<program>.html, each further one compare-<program>-<name>.html (name:
its folder's), in the book's folder.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

import jinja2
import pygments.lexers

from book import make, observe, recording
from listing import listing

# A compiler's remark: "file:line:column: optimized: ..." (GCC's -fopt-info) or
# "file:line:column: remark: ... [-Rpass=inline]" (Clang's -Rpass).
REMARK = re.compile(r'^(.*?):(\d+):(?:\d+:)? (optimized|remark): (.*?)(?: \[-R\w+(?:=[^\]]*)?\])?$')
# The function a call goes to, as objdump names it: "call 1139 <fib(int)>",
# "bl 7c0 <fib(int)>", "call 1040 <printf@plt>".
CALLED = re.compile(r'^(?:call|bl|blr)\w*\s+\S+\s+<([^+>]+?)(?:@plt)?>')


def load_build(facts_path):
    """A build: its facts, its listings and its recorded runs (gdb, as the book
    records them: recording.record), by program."""
    with open(facts_path, encoding='utf-8') as text:
        facts = json.load(text)
    context = observe.RunContext(facts)
    executables = {program: listing.load(os.path.join(facts['build'], 'listings', program + '.json'))
                   for program in facts['programs']}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        recorded = dict(zip(facts['programs'], pool.map(lambda p: recording.record(context, p), facts['programs'])))
    return {'facts': facts, 'executables': executables, 'recorded': recorded}


def described(facts):
    """What a side says of its build: compiler and version, options, machine."""
    return {'compiler': '%s %s' % ({'GNU': 'GCC'}.get(facts['compiler'], facts['compiler']), facts['compiler_version']),
            'build_type': facts['build_type'] or 'none (the book\'s default)',
            'flags': facts['flags'],
            'machine': '%s (%s)%s' % (facts['processor'], facts['system'], ', under %s' % os.path.basename(
                facts['launcher'][0]) if facts.get('launcher') else ''),
            'folder': facts['build']}


def instructions_by_line(rows):
    """The listing's instructions (make.listing_rows' rows) under each source
    line of the program, in the listing's order; those under no line of it
    under None."""
    lines = {}
    for row in rows:
        if row['kind'] == 'insn':
            lines.setdefault(row['line'], []).append(row)
    return lines


def calls(rows):
    """The functions the listing calls, each with the lines of its calls."""
    found = {}
    for row in rows:
        if row['kind'] == 'insn':
            called = CALLED.match(row['text'])
            if called:
                found.setdefault(called.group(1), set()).add(row['line'])
    return found


def where_kinds(recorded):
    """Where each local of each function lives in the run, as gdb said at each
    step ('where'): {(function, name): {'memory', a register's name, 'nowhere',
    'constant', 'computed ...'}}."""
    kinds = {}
    for step in recorded.get('steps', []):
        for frame in step.get('frames') or []:
            for name, where in (frame.get('where') or {}).items():
                kinds.setdefault((frame['function'], name), set()).add(where)
            for name in frame.get('addresses') or {}:
                kinds.setdefault((frame['function'], name), set()).add('memory')
    return kinds


def passes(fold):
    """A loop's passes that a fold of a recording skipped, as the run counted them."""
    if fold.get('passes') is not None:
        return fold['passes']
    worked = fold.get('worked_out') or {}
    return worked.get('passes')


def remarks(facts, program):
    """What the compiler says it did to the program, by line: its source
    compiled once more as the build compiled it (compile_commands.json), with
    GCC's -fopt-info-optimized or Clang's -Rpass=.*, into a file thrown away."""
    try:
        with open(os.path.join(facts['build'], 'compile_commands.json'), encoding='utf-8') as text:
            commands = json.load(text)
    except (OSError, ValueError):
        return {}
    source = os.path.join(facts['source'], 'programs', program + '.cpp')
    entry = next((entry for entry in commands if os.path.samefile(entry['file'], source)), None)
    if entry is None or facts['compiler'] not in ('GNU', 'Clang'):
        return {}
    command = entry.get('arguments') or shlex.split(entry['command'])
    found = {}
    with tempfile.TemporaryDirectory(prefix='remarks ') as folder:
        said = os.path.join(folder, 'remarks.txt')
        command = [os.path.join(folder, 'object.o') if previous == '-o' else part
                   for previous, part in zip([None] + command, command)]
        command += ['-fopt-info-optimized=' + said] if facts['compiler'] == 'GNU' else ['-Rpass=.*']
        done = subprocess.run(command, cwd=entry['directory'], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, errors='replace')
        text = done.stderr
        if os.path.exists(said):
            with open(said, encoding='utf-8', errors='replace') as file:
                text = file.read()
    for line in text.splitlines():
        remark = REMARK.match(line.strip())
        if remark and os.path.basename(remark.group(1)) == program + '.cpp':
            sentence = ' '.join(remark.group(4).split())
            lines = found.setdefault(int(remark.group(2)), [])
            if sentence not in lines:
                lines.append(sentence)
    return found


def side(build, program):
    """One side of a comparison: its build, its listing's rows, its recording
    (for the page) and what it says of itself."""
    executable = build['executables'][program]
    rows = make.listing_rows(executable)
    return {'build': described(build['facts']),
            'rows': rows['rows'] if rows else [],
            'syntax': rows['syntax'] if rows else None,
            'recording': recording.for_page(build['recorded'][program]),
            'listing_data': make.listing_data(rows, build['facts']['arch']),
            'kinds': where_kinds(build['recorded'][program])}


def source_html(build, program):
    """The program's source as its build compiled it, a line of HTML each."""
    try:
        with open(os.path.join(build['facts']['source'], 'programs', program + '.cpp'), encoding='utf-8') as text:
            source = text.read()
    except OSError:
        source = ''
    return make.highlighted_lines(source, pygments.lexers.CppLexer())


def aligned_lines(html, right_html, by_line, said, corresponding):
    """The source lines the page aligns, in the left source's order: each
    left line with the right's line that corresponds to it (the same number
    where both built one source), then each line of the right's alone after
    the left line before it."""
    lines = []
    numbered = set(by_line[0]) | {n for n, m in corresponding.items() if m in by_line[1] or m in said}
    for n in sorted(n for n in numbered if n is not None):
        m = corresponding.get(n)
        lines.append({'number': n, 'right_number': m, 'html': html[n - 1] if 0 < n <= len(html) else '',
                      'left': by_line[0].get(n, []), 'right': by_line[1].get(m, []), 'remarks': said.get(m, [])})
    matched = set(corresponding.values())
    for m in sorted(m for m in set(by_line[1]) | set(said) if m is not None and m not in matched):
        after = max((n for n, other in corresponding.items() if other is not None and other < m), default=0)
        place = next((index for index, line in enumerate(lines) if line['number'] is not None and
                      line['number'] > after), len(lines))
        # After the right's own lines already placed there.
        while place < len(lines) and lines[place]['number'] is None:
            place += 1
        lines.insert(place, {'number': None, 'right_number': m,
                             'html': right_html[m - 1] if 0 < m <= len(right_html) else '',
                             'left': [], 'right': by_line[1][m] if m in by_line[1] else [],
                             'remarks': said.get(m, [])})
    return lines


def comparison(left_build, right_build, program, corresponding=None, titles=None):
    """Everything a comparison page shows. corresponding: each left line's
    number with its right line's, or None, where the two sides built
    different sources (shipped_page); by default each line is its own."""
    html = source_html(left_build, program)
    left, right = side(left_build, program), side(right_build, program)
    by_line = [instructions_by_line(left['rows']), instructions_by_line(right['rows'])]
    said = remarks(right_build['facts'], program)
    if corresponding is None:
        numbered = sorted(n for n in set(by_line[0]) | set(by_line[1]) | set(said) if n is not None)
        lines = [{'number': n, 'right_number': n, 'html': html[n - 1] if 0 < n <= len(html) else '',
                  'left': by_line[0].get(n, []), 'right': by_line[1].get(n, []), 'remarks': said.get(n, [])}
                 for n in numbered]
    else:
        lines = aligned_lines(html, source_html(right_build, program), by_line, said, corresponding)
    elsewhere = {'left': by_line[0].get(None, []), 'right': by_line[1].get(None, [])}
    # Calls that vanished: a function the left calls that the right never calls.
    called = [calls(left['rows']), calls(right['rows'])]
    vanished = [{'function': function, 'lines': sorted(n for n in at if n is not None)}
                for function, at in sorted(called[0].items()) if function not in called[1]]
    # Loops: the passes each run's folds skipped, by the line the fold is on.
    loops = {}
    # (a right line by the left line that corresponds to it)
    to_left = {m: n for n, m in (corresponding or {}).items() if m is not None}
    for name, one in (('left', left), ('right', right)):
        for fold in one['recording'].get('recording', {}).get('folds', []):
            line = fold.get('line')
            line = to_left.get(line, line) if name == 'right' and corresponding else line
            loops.setdefault(line, {'left': [], 'right': []})[name].append(passes(fold))
    loops = [{'line': line, 'left': found['left'], 'right': found['right'],
              'differ': sorted(found['left'], key=str) != sorted(found['right'], key=str)}
             for line, found in sorted(loops.items(), key=lambda item: item[0] or 0)]
    # Values that the left keeps in memory at some step and the right never does.
    kept = []
    for key in sorted(set(left['kinds']) | set(right['kinds'])):
        before, after = left['kinds'].get(key, set()), right['kinds'].get(key, set())
        if 'memory' in before and after and 'memory' not in after:
            kept.append({'function': key[0], 'name': key[1], 'left': sorted(before), 'right': sorted(after)})
    return {'program': program, 'left': left, 'right': right, 'lines': lines, 'elsewhere': elsewhere,
            'vanished': vanished, 'loops': loops, 'kept': kept, 'remarked': bool(said),
            'titles': titles or {'left': 'Left', 'right': 'Right'},
            'corresponding': None if corresponding is None else json.dumps(
                {str(n): m for n, m in sorted(corresponding.items())}, separators=(',', ':')),
            'totals': {'left': sum(len(v) for v in by_line[0].values()),
                       'right': sum(len(v) for v in by_line[1].values())}}


def page_name(program, index, facts):
    """compare-<program>.html for the first other build, then
    compare-<program>-<its folder's name>.html."""
    if index == 0:
        return 'compare-%s.html' % program
    return 'compare-%s-%s.html' % (program, os.path.basename(os.path.normpath(facts['build'])))


def shipped_page(facts, program, executable, recorded, shipped):
    """Writes compare-<program>-shipped.html, a changed program's run
    (executable: its listing, recorded: its recording) stepped beside the
    shipped program's (shipped: shipped_run.side_by_side's), their lines
    aligned by the change; returns its name."""
    with open(shipped['facts'], encoding='utf-8') as text:
        shipped_facts = json.load(text)
    left = {'facts': facts, 'executables': {program: executable}, 'recorded': {program: recorded}}
    right = {'facts': shipped_facts, 'executables': {program: shipped['listing']},
             'recorded': {program: shipped['recorded']}}
    name = 'compare-%s-shipped.html' % program
    environment = jinja2.Environment(loader=jinja2.FileSystemLoader(os.path.join(make.HERE, 'templates')),
                                     autoescape=True, trim_blocks=True, lstrip_blocks=True)
    build = {key: facts[key] for key in ('compiler', 'compiler_version', 'build_type', 'flags',
                                         'processor', 'system')}
    html = environment.get_template('compare.html').render(
        page=comparison(left, right, program, shipped['lines'], {'left': 'Your change', 'right': 'As shipped'}),
        build=build, pages=[], this=name, previous=None, next=None, shipped=True)
    make.write_file(os.path.join(facts['book'], name), html)
    return name


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    left = load_build(sys.argv[1])
    others = [load_build(path) for path in sys.argv[2:]]
    facts = left['facts']
    output = facts['book']
    os.makedirs(output, exist_ok=True)
    environment = jinja2.Environment(loader=jinja2.FileSystemLoader(os.path.join(make.HERE, 'templates')),
                                     autoescape=True, trim_blocks=True, lstrip_blocks=True)
    build = {key: facts[key] for key in ('compiler', 'compiler_version', 'build_type', 'flags',
                                         'processor', 'system')}
    for program in facts['programs']:
        # The other comparisons of this program, for its pages' links.
        pages = [{'name': page_name(program, index, other['facts']), 'right': described(other['facts'])}
                 for index, other in enumerate(others)]
        for index, other in enumerate(others):
            if program not in other['executables']:
                continue
            html = environment.get_template('compare.html').render(
                page=comparison(left, other, program), build=build, pages=pages, this=pages[index]['name'],
                **make.neighbours(facts['programs'], program))
            make.write_file(os.path.join(output, pages[index]['name']), html)
    print('The comparisons: %s' % os.path.join(output, page_name(facts['programs'][0], 0, facts)))
    # The book again, with the left side's runs as recorded here, so that its
    # pages link the comparisons.
    make.main([sys.argv[1]], recorded=left['recorded'])


if __name__ == '__main__':
    main()
