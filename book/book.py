"""Writes the lesson book: index.html and a page per program, made from one
build: its listings (cmake/listing.py's output), its runs, its debugger
walk-throughs and pictures drawn from the values of this run.

    book.py FACTS

FACTS is the build's facts.json (cmake/Facts.cmake): its folders, tools,
compiler and flags.
"""
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import sys
import urllib.parse

sys.dont_write_bytecode = True  # nothing written into the source folder

import jinja2
import markdown_it
import pygments
import pygments.formatters
import pygments.lexers
from pygments.token import Comment

import observe
import pictures
import recording
from executable import Executable

HERE = os.path.dirname(os.path.abspath(__file__))
COLOURS = 8  # source lines with code take the colours c0 ... c7 in turn


def highlighted_lines(code, lexer):
    """The code as HTML, a string per line. Pygments closes its spans at each
    line's end, so the lines can be placed apart."""
    formatter = pygments.formatters.HtmlFormatter(nowrap=True)
    return pygments.highlight(code, lexer, formatter).rstrip('\n').split('\n')


def assembly_html(text, syntax):
    """One instruction as HTML: the operation in its syntax's colours, and
    objdump's note (x86 "# ...", A64 "// ...") as a comment."""
    code, comment = re.match(r'(.*?)((?:\s+(?:#|//) .*)?)$', text).groups()
    lexer = pygments.lexers.NasmLexer() if syntax == 'Intel' else pygments.lexers.GasLexer()
    html = highlighted_lines(code.expandtabs(8), lexer)[0]
    if comment:
        html += pygments.format([(Comment, comment.expandtabs(8))],
                                pygments.formatters.HtmlFormatter(nowrap=True)).rstrip('\n')
    return html


def read_listing(path, program, source_lines):
    """The rows of build/listings/<program>.s, as listing.py writes them: function
    headings, notes of a source line of the program (or of another file), marks
    of inlined code, and instructions with the source line they come from."""
    if not os.path.exists(path):
        return None
    with open(path) as text:
        content = text.read()
    if not content.strip():
        return None
    syntax = 'A64' if 'in A64 syntax' in content.split('\n', 1)[0] else 'Intel'
    note = re.compile(r'programs/%s\.cpp:(\d+): ' % re.escape(program))
    rows, line, inlined = [], None, None
    for text in content.splitlines():
        instruction = re.match(r'\s+([0-9a-f]+):\t(.*)$', text)
        if not text or text.startswith('#'):
            continue
        elif instruction:
            rows.append({'kind': 'insn', 'address': instruction.group(1), 'line': line,
                         'inlined': inlined,
                         'html': assembly_html(instruction.group(2), syntax)})
        elif re.match(r'[0-9a-f]+ <.+>:$', text):
            rows.append({'kind': 'heading', 'text': text})
            line, inlined = None, None
        elif note.match(text):
            line = int(note.match(text).group(1))
            rows.append({'kind': 'note', 'line': line, 'text': text[:note.match(text).end()]})
        elif re.match(r'\((inlined from|back in) .*\)$', text):
            inlined = text[len('(inlined from '):-1] if text.startswith('(inlined') else None
            rows.append({'kind': 'mark', 'text': text})
        else:
            # a line of another file (a header's inline function), or objdump's "..."
            line = None
            rows.append({'kind': 'other', 'text': text.strip()})
    return {'syntax': syntax, 'rows': rows}


def lesson(source, program):
    """The lesson as HTML, and its one line from the heading "# <program>: <line>"."""
    path = os.path.join(source, 'lessons', program + '.md')
    if not os.path.exists(path):
        return None, None
    with open(path, encoding='utf-8') as text:
        markdown = text.read()
    heading = re.match(r'#\s*%s\s*:\s*(.+)' % re.escape(program), markdown)

    def highlight(code, language, attributes):
        try:
            lexer = pygments.lexers.get_lexer_by_name(language or 'text')
        except pygments.util.ClassNotFound:
            lexer = pygments.lexers.TextLexer()
        return '<pre class="highlight"><code>%s</code></pre>' % pygments.highlight(
            code, lexer, pygments.formatters.HtmlFormatter(nowrap=True))

    parser = markdown_it.MarkdownIt('commonmark', {'highlight': highlight})
    parser.enable(['table', 'strikethrough'])
    tokens = parser.parse(markdown)
    for token in tokens:
        for child in token.children or []:
            if child.type == 'link_open':
                child.attrs['href'] = book_link(child.attrs['href'], source)
    html = parser.renderer.render(tokens, parser.options, {})
    return html, heading.group(1).strip() if heading else None


def book_link(href, source):
    """A lesson's link as the book has it: another lesson is its page in the
    book; any other file of the project (../docs/...) is that file, read from
    the source folder. Links with a scheme, and fragments, stay as written."""
    if re.match(r'[A-Za-z][A-Za-z0-9+.-]*:|#', href):
        return href
    path, hash_mark, fragment = href.partition('#')
    lessons = os.path.join(source, 'lessons')
    target = os.path.normpath(os.path.join(lessons, urllib.parse.unquote(path)))
    if os.path.dirname(target) == lessons and target.endswith('.md'):
        return os.path.basename(target)[:-3] + '.html' + hash_mark + fragment
    return pathlib.Path(target).as_uri() + hash_mark + fragment


def page(config, program, executable, outcome):
    """Everything one program's page shows."""
    source_path = os.path.join(config['source'], 'programs', program + '.cpp')
    try:
        with open(source_path, encoding='utf-8') as text:
            source = text.read()
    except OSError:
        source = ''
    source_html = highlighted_lines(source, pygments.lexers.CppLexer())
    listing = read_listing(os.path.join(config['build'], 'listings', program + '.s'),
                           program, source_html)
    # Each source line with code gets a colour of its own, in the order of the source.
    with_code = sorted({row['line'] for row in listing['rows'] if row.get('line')}) if listing else []
    colour = {line: index % COLOURS for index, line in enumerate(with_code)}
    lesson_html, summary = lesson(config['source'], program)
    runs = outcome['runs']
    path = os.path.join(config['bin'], program + config['exe_suffix'])
    if path.startswith(config['source'] + os.sep):
        path = os.path.relpath(path, config['source'])
    return {
        'command': ' '.join([os.path.basename(config['launcher'][0])] + config['launcher'][1:] + [path]
                            if config['launcher'] else [path]),
        'program': program,
        'summary': summary,
        'lesson': lesson_html,
        'source': [{'number': n, 'html': html, 'colour': colour.get(n)}
                   for n, html in enumerate(source_html, 1)],
        'listing': listing,
        'colour': colour,
        'runs': runs,
        'walkthrough': outcome['walkthrough'],
        'no_debugger': outcome['no_debugger'],
        'picture': pictures.draw(program, config, executable, runs, outcome['probe']),
        'recording': recording.for_page(outcome['recording']),
    }


def gather(config, program):
    """Runs the program, its walk-through and its probe (slow work, done in parallel)."""
    runs = [observe.run(config, program, answer.encode())
            for answer in observe.traits(config, program)['stdin']]
    kind, why = observe.debugger(config)
    return {'runs': runs,
            'walkthrough': observe.walkthrough(config, program) if kind else None,
            'no_debugger': None if kind else why,
            'probe': observe.probe(config, program) if kind and program in pictures.DRAWERS else None,
            'recording': recording.record(config, program)}


def main():
    with open(sys.argv[1], encoding='utf-8') as text:
        config = json.load(text)
    output = config['book']
    os.makedirs(output, exist_ok=True)
    programs = config['programs']
    kind, why = observe.debugger(config)
    # For the pictures' captions, in a few words.
    if config['crosscompiling']:
        why = 'it runs under %s' % (os.path.basename(config['launcher'][0]) if config['launcher']
                                    else 'another system')
    elif not kind:
        why = 'no debugger is installed'
    config['why_no_debugger'] = why if not kind else (
        'gdb could not stop it' if kind == 'gdb' else 'the book watches runs with gdb, and only lldb was found')
    executables = {program: Executable(config['objdump'], os.path.join(
        config['bin'], program + config['exe_suffix'])) for program in programs}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        outcomes = dict(zip(programs, pool.map(lambda p: gather(config, p), programs)))
    pages = [page(config, program, executables[program], outcomes[program]) for program in programs]

    environment = jinja2.Environment(loader=jinja2.FileSystemLoader(os.path.join(HERE, 'templates')),
                                     autoescape=True, trim_blocks=True, lstrip_blocks=True)
    build = {key: config[key] for key in ('compiler', 'compiler_version', 'build_type', 'flags',
                                         'processor', 'system')}
    for number, program_page in enumerate(pages):
        neighbours = {'previous': pages[number - 1]['program'] if number else None,
                      'next': pages[number + 1]['program'] if number + 1 < len(pages) else None}
        html = environment.get_template('page.html').render(page=program_page, build=build,
                                                            **neighbours)
        with open(os.path.join(output, program_page['program'] + '.html'), 'w',
                  encoding='utf-8') as out:
            out.write(html)
    # The challenge: find the password in a stripped 05-try (lessons/challenge.md).
    challenge, challenge_summary = lesson(config['source'], 'challenge')
    if challenge:
        with open(os.path.join(output, 'challenge.html'), 'w', encoding='utf-8') as out:
            out.write(environment.get_template('challenge.html').render(
                lesson=challenge, summary=challenge_summary, build=build))
    with open(os.path.join(output, 'index.html'), 'w', encoding='utf-8') as out:
        out.write(environment.get_template('index.html').render(
            pages=pages, build=build, challenge=challenge and challenge_summary))
    selectors = ['.highlight', '.code']
    styles = pygments.formatters.HtmlFormatter(style='default', nobackground=True).get_style_defs(selectors)
    dark = pygments.formatters.HtmlFormatter(style='monokai', nobackground=True).get_style_defs(selectors)
    with open(os.path.join(output, 'pygments.css'), 'w') as out:
        out.write(styles + '\n@media (prefers-color-scheme: dark) {\n%s\n}\n' % dark)
    for name in ('book.css', 'book.js', 'stepper.css', 'stepper.js'):
        shutil.copyfile(os.path.join(HERE, name), os.path.join(output, name))
    print('The lesson book: %s' % os.path.join(output, 'index.html'))


if __name__ == '__main__':
    main()
