"""Writes the lesson book: index.html and a page per program, made from one
build: its listings (the rows listing/listing.py wrote), its runs, its debugger
walk-throughs and pictures drawn from the values of this run.

    python -B -m book.make FACTS [--program PROGRAM [--compile-error FILE]]

run from the project's folder (the one holding book/).

FACTS is the build's facts.json (cmake/Facts.cmake): its folders, tools,
compiler and flags. --program makes that program's page alone, the rest of the
book left as it is (the book's server, serve.py, makes a page again when its
source is saved); with --compile-error, that page shows the compiler's message
in FILE instead of a run.
"""
import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import urllib.parse

import jinja2
import markdown_it
import markupsafe
import pygments
import pygments.formatters
import pygments.lexers
from pygments.token import Comment, Error, Name, Text

from book import compare, observe, pictures, recording, shipped, shipped_run
from instructions import meanings
from listing import listing

HERE = os.path.dirname(os.path.abspath(__file__))
COLOURS = 8  # source lines with code take the colours hue0 ... hue7 in turn (class
# names that no Pygments token has: its c1 is a comment)


def highlighted_lines(code, lexer):
    """The code as HTML, a string per line. Pygments closes its spans at each
    line's end, so the lines can be placed apart."""
    formatter = pygments.formatters.HtmlFormatter(nowrap=True)
    return pygments.highlight(code, lexer, formatter).rstrip('\n').split('\n')


def assembly_html(text, syntax):
    """One instruction as HTML: the operation in its syntax's colours, the symbol
    objdump names after an address ("<fib(int)+0x1e>") as a label, and objdump's
    note (x86 "# ...", A64 "// ...") as a comment. An assembler's lexer knows
    neither objdump's symbols nor its notes; whatever else it cannot read is
    shown as plain text, never as an error."""
    code, symbol, comment = re.match(r'(.*?)(\s+<.*?>)?((?:\s+(?:#|//) .*)?)$', text.expandtabs(8)).groups()
    lexer = pygments.lexers.NasmLexer() if syntax == 'Intel' else pygments.lexers.GasLexer()
    tokens = [(Text if kind in Error else kind, value)
              for kind, value in lexer.get_tokens(code)]
    while tokens and tokens[-1][1] == '\n':
        tokens.pop()
    if symbol:
        tokens.append((Name.Label, symbol))
    if comment:
        tokens.append((Comment.Single, comment))
    return pygments.format(tokens, pygments.formatters.HtmlFormatter(nowrap=True)).rstrip('\n')


def listing_rows(executable):
    """The page's rows of the program's listing, made from the rows that the build
    wrote (listing/listing.py): function headings, notes of a source line of the
    program (or of another file), marks of inlined code, and instructions with
    the source line they come from; or None where the build has no listing."""
    if not executable.rows:
        return None
    rows, line, inlined = [], None, None
    known = meanings.table(executable.syntax)
    for row in executable.rows:
        if row['kind'] == 'instruction':
            rows.append({'kind': 'insn', 'address': row['address'], 'line': line, 'inlined': inlined,
                         'html': assembly_html(row['instruction'], executable.syntax),
                         'text': ' '.join(row['instruction'].split()),
                         'mnemonic': meanings.parts(row['instruction'], executable.syntax)[1],
                         'operands': meanings.operands(row['instruction'], executable.syntax),
                         'explain': meanings.meaning(known, row['instruction'], executable.syntax)})
        elif row['kind'] == 'heading':
            rows.append({'kind': 'heading', 'text': row['text']})
            line, inlined = None, None
        elif row['kind'] == 'source' and row['own']:
            line = row['line']
            rows.append({'kind': 'note', 'line': line, 'text': '%s:%d: ' % (row['file'], line)})
        elif row['kind'] == 'mark':
            inlined = row['function'] if row['inlined'] else None
            rows.append({'kind': 'mark', 'text': row['text']})
        elif row['text'].strip():
            # a line of another file (a header's inline function), or objdump's "..."
            line = None
            rows.append({'kind': 'other', 'text': row['text'].strip()})
    return {'syntax': executable.syntax, 'rows': rows}


def listing_data(code_listing, arch):
    """The listing as the page's scripts read it (book/run-model.js), embedded
    beside the recording: each instruction's address (hex, as the listing
    writes it), text (its spaces squeezed), mnemonic, operands, source line and
    meaning; and the facts of the architecture. arch is the recording's, for a
    build without a listing."""
    syntax = code_listing['syntax'] if code_listing else meanings.ARCHITECTURES.get(arch, {'syntax': 'Intel'})['syntax']
    keys = ('address', 'text', 'mnemonic', 'operands', 'line', 'explain')
    instructions = [{key: row[key] for key in keys}
                    for row in (code_listing['rows'] if code_listing else []) if row['kind'] == 'insn']
    data = {'architecture': meanings.architecture(syntax), 'instructions': instructions}
    return json.dumps(data, separators=(',', ':')).replace('</', '<\\/')


def slug(text):
    """A heading's anchor, as GitHub makes it ("05-try's expected value" ->
    "05-trys-expected-value"), so that links written for the repository work."""
    return re.sub(r'[^\w\- ]', '', text.strip().lower()).replace(' ', '-')


def render_markdown(path, source, rewrite=None):
    """A Markdown file of the project as HTML: its code highlighted, its headings
    with GitHub's anchors, and its links made the book's own (book_link);
    rewrite, where given, changes its Markdown first."""
    with open(path, encoding='utf-8') as text:
        markdown = text.read()
    if rewrite:
        markdown = rewrite(markdown)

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
    for index, token in enumerate(tokens):
        if token.type == 'heading_open':
            token.attrs['id'] = slug(tokens[index + 1].content)
        for child in token.children or []:
            if child.type == 'link_open':
                child.attrs['href'] = book_link(child.attrs['href'], os.path.dirname(path), source)
    return markdown, parser.renderer.render(tokens, parser.options, {})


# A passage of a lesson that the book writes for the input its runs were given,
# between <!-- run: ... --> and <!-- run: end -->: the lesson's own text is for
# the shipped input.
RUN_PASSAGE = re.compile(r'<!-- run: (?!end -->).*?-->\n(.*?)<!-- run: end -->\n?', re.S)


def lesson(source, program, passage=None):
    """The lesson as HTML, and its one line from the heading "# <program>: <line>";
    passage(), where given, writes the lesson's run passage (RUN_PASSAGE) anew."""
    path = os.path.join(source, 'lessons', program + '.md')
    if not os.path.exists(path):
        return None, None
    rewrite = (lambda markdown: RUN_PASSAGE.sub(lambda found: passage(), markdown)) if passage else None
    markdown, html = render_markdown(path, source, rewrite)
    heading = re.match(r'#\s*%s\s*:\s*(.+)' % re.escape(program), markdown)
    return html, heading.group(1).strip() if heading else None


def documents(source):
    """The project's other Markdown files that the book has as pages: the README
    and the docs, {path in the project: page}."""
    found = {'README.md': 'readme.html'} if os.path.exists(os.path.join(source, 'README.md')) else {}
    folder = os.path.join(source, 'docs')
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if name.endswith('.md'):
            found['docs/' + name] = 'docs-%s.html' % name[:-3]
    return found


def book_link(href, folder, source):
    """A link of a Markdown file in folder as the book has it: a lesson, the
    README or a doc is its page in the book, at the same section; any other
    file of the project is that file, read from the source folder. Links with a
    scheme, and fragments alone, stay as written."""
    if re.match(r'[A-Za-z][A-Za-z0-9+.-]*:|#', href):
        return href
    path, hash_mark, fragment = href.partition('#')
    target = os.path.normpath(os.path.join(folder, urllib.parse.unquote(path)))
    lessons = os.path.join(source, 'lessons')
    if os.path.dirname(target) == lessons and target.endswith('.md'):
        return os.path.basename(target)[:-3] + '.html' + hash_mark + fragment
    inside = os.path.relpath(target, source).replace(os.sep, '/')
    pages = documents(source)
    if inside in pages:
        return pages[inside] + hash_mark + fragment
    return pathlib.Path(target).as_uri() + hash_mark + fragment


def page(facts, program, executable, outcome):
    """Everything one program's page shows."""
    source_path = os.path.join(facts['source'], 'programs', program + '.cpp')
    try:
        with open(source_path, encoding='utf-8') as text:
            source = text.read()
    except OSError:
        source = ''
    source_html = highlighted_lines(source, pygments.lexers.CppLexer())
    code_listing = listing_rows(executable)
    # Each source line with code gets a colour of its own, in the order of the source.
    with_code = sorted({row['line'] for row in code_listing['rows'] if row.get('line')}) if code_listing else []
    colour = {line: index % COLOURS for index, line in enumerate(with_code)}
    collapsed = write_check(source.splitlines())
    if code_listing:
        previous = False
        for row in code_listing['rows']:
            row['collapsed'] = bool(collapsed and row.get('line') in collapsed)
            row['collapsed_start'] = row['collapsed'] and not previous
            previous = row['collapsed']
    runs = outcome['runs']
    lesson_html, summary = lesson(facts['source'], program, lambda: run_passage(facts, program, executable, runs))
    return {
        'context': outcome['context'],
        'program': program,
        'summary': summary,
        'lesson': lesson_html,
        'source': [{'number': n, 'html': html, 'colour': colour.get(n), 'collapsed': n in collapsed}
                   for n, html in enumerate(source_html, 1)],
        'collapsed_start': min(collapsed) if collapsed else None,
        'collapsed_end': max(collapsed) if collapsed else None,
        'listing': code_listing,
        'colour': colour,
        'runs': runs,
        'walkthrough': outcome['walkthrough'],
        'placed_anew': placed_anew(runs, outcome['walkthrough']),
        'no_debugger': outcome['no_debugger'],
        'picture': outcome['picture'],
        'recording': recording.for_page(outcome['recording']),
        'listing_data': listing_data(code_listing, outcome['recording'].get('arch')),
    }


def run_passage(facts, program, executable, runs):
    """The lesson's run passage as the program's picture module writes it for
    these runs, or a sentence that says why it could not."""
    drawing = pictures.module(program)
    if drawing is None or not hasattr(drawing, 'passage'):
        return 'This passage is written for the input the runs are given, and the book has no writer for it.\n'
    try:
        return drawing.passage(facts, executable, runs)
    except (ValueError, KeyError, IndexError, TypeError) as error:
        # A program changed beyond what its passage knows: say so, not fail the book.
        return ('This passage is written for the input the runs are given, and this run did not fit it '
                '(%s): the walk-through below shows what it does.\n' % error)


def placed_anew(runs, walkthrough):
    """Whether the run printed addresses that the walk-through's differ from: the
    system places a program anew at each run, and the debugger turns that off."""
    if not walkthrough:
        return False
    printed = {int(found, 16) for run in runs
               for found in re.findall(r'\b(?:0x)?([0-9a-fA-F]{8,16})\b', run['stdout'])}
    seen = {int(found, 16) for found in re.findall(r'\b0x([0-9a-f]{8,16})\b', walkthrough['transcript'])}
    return bool(printed and seen and not printed & seen)


def write_check(lines):
    """The numbers of the lines of main's check that the output was written (the
    same in every program, the page collapses it): from the comment above its
    fflush(stdout) to its return 1, or an empty range where there is none."""
    start = next((n for n, line in enumerate(lines) if re.search(r'\bif \(std::fflush\(stdout\)', line)), None)
    if start is None:
        return range(0)
    end = next((n for n in range(start, len(lines)) if lines[n].strip() == 'return 1;'), None)
    if end is None:
        return range(0)
    while start > 0 and lines[start - 1].strip().startswith('//'):
        start -= 1
    return range(start + 1, end + 2)


def gather(context, program, executable, made=None):
    """Runs the program once per input, its walk-through, its picture's probe and
    its recording (unless made already: made), all as the run context
    makes them (slow work, done in parallel), and draws its picture."""
    watched = context.debugger is not None
    # The recording and the picture's probe each run the program under gdb, the
    # longest work of a page: side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        recorded = pool.submit(lambda: recording.record(context, program) if made is None else made)
        runs = [observe.run(context, program, path) for path in context.inputs(program) or [None]]
        return {'runs': runs,
                'context': context.for_page(program),
                'walkthrough': observe.walkthrough(context, program) if watched else None,
                'no_debugger': context.no_debugger,
                'picture': pictures.picture(context, program, executable, runs),
                'recording': recorded.result()}


def typed(text):
    """What a run is given on standard input, as a page says it is typed: each
    line in a <kbd> and Enter, a line that shows nothing named as what it is."""
    said = []
    for line in re.findall(r'[^\n]*\n|[^\n]+$', text):
        content = line.rstrip('\n')
        if not content:
            said.append('an empty line (Enter alone)')
        elif not content.strip():
            said.append('a line of %d blank%s and Enter' % (len(content), 's' * (len(content) != 1)))
        else:
            said.append(markupsafe.Markup('<kbd>%s</kbd>%s') % (
                content, ' and Enter' if line.endswith('\n') else ', then the input ends'))
    return markupsafe.Markup(', then ').join(said) if said else 'nothing: the input ends at once'


def write_file(path, text):
    """Writes a file of the book whole, in one step: a browser (or a test) reading
    the book while it is made again sees the old file or the new, never half."""
    part = '%s.%d.part' % (path, os.getpid())
    with open(part, 'w', encoding='utf-8') as out:
        out.write(text)
    os.replace(part, path)


def neighbours(programs, program):
    """The programs before and after program in the tour's order, for its page's links."""
    number = programs.index(program)
    return {'previous': programs[number - 1] if number else None,
            'next': programs[number + 1] if number + 1 < len(programs) else None}


def fresh(output):
    """The mark of a stale book (cmake/Book.cmake writes it when a program is
    about to be rebuilt) is gone: this book is of the programs as built. (A
    program that does not compile has a page that says so: --compile-error.)"""
    write_file(os.path.join(output, 'stale-book-note.js'), '// This book was made from the programs as they are built.\n')


def main(argv=None, recorded=None):
    """Writes the book; recorded, where given, holds recordings already made of
    this build's runs, by program (compare.py's)."""
    arguments = argparse.ArgumentParser(description='Writes the lesson book.')
    arguments.add_argument('facts')
    arguments.add_argument('--program', help="that program's page alone")
    arguments.add_argument('--compile-error', metavar='FILE', help="with --program: the compiler's message instead of a run")
    arguments = arguments.parse_args(argv)
    with open(arguments.facts, encoding='utf-8') as text:
        facts = json.load(text)
    output = facts['book']
    os.makedirs(output, exist_ok=True)
    # The pages to make from runs: every program's, one, or none where the one does not compile.
    programs = [] if arguments.compile_error else [arguments.program] if arguments.program else facts['programs']
    # How every run of the book is made: one environment, folder and input.
    context = observe.RunContext(facts)
    executables = {program: listing.load(os.path.join(facts['build'], 'listings', program + '.json'))
                   for program in programs}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        outcomes = dict(zip(programs, pool.map(
            lambda p: gather(context, p, executables[p], (recorded or {}).get(p)), programs)))
    pages = [page(facts, program, executables[program], outcomes[program]) for program in programs]
    # A page whose program differs from the shipped one says so at its top.
    changed = shipped.changed(facts['source']) or set()
    # And one whose input list differs from the shipped list.
    inputs_changed = shipped.changed_inputs(facts['source']) or set()
    for program_page in pages:
        program_page['changed'] = 'programs/%s.cpp' % program_page['program'] in changed
        # A changed program's shipped version, built on the side, beside it.
        program_page['shipped'] = shipped_run.side_by_side(context, program_page['program'], executables[
            program_page['program']]) if program_page['changed'] else None
        if program_page['shipped'] and 'recorded' in program_page['shipped']:
            # And its run stepped beside yours.
            program_page['shipped']['compared'] = compare.shipped_page(
                facts, program_page['program'], executables[program_page['program']],
                outcomes[program_page['program']]['recording'], program_page['shipped'])
        program_page['input_changed'] = program_page['program'] in inputs_changed
        # Two builds side by side, where the compare target made them (compare.py).
        program_page['compared'] = os.path.exists(os.path.join(output, 'compare-%s.html' % program_page['program']))

    environment = jinja2.Environment(loader=jinja2.FileSystemLoader(os.path.join(HERE, 'templates')),
                                     autoescape=True, trim_blocks=True, lstrip_blocks=True)
    environment.filters['typed'] = typed
    build = {key: facts[key] for key in ('compiler', 'compiler_version', 'build_type', 'flags',
                                         'processor', 'system')}
    # What the runs were given of the environment the book was made in; and
    # which variables that the programs read were set there and left out.
    build['kept'] = sorted(context.environment)
    build['left_out'] = [name for name in context.left_out if name in observe.READ_BY_PROGRAMS]
    for program_page in pages:
        html = environment.get_template('page.html').render(
            page=program_page, build=build, **neighbours(facts['programs'], program_page['program']))
        write_file(os.path.join(output, program_page['program'] + '.html'), html)
    if arguments.compile_error:
        with open(arguments.compile_error, encoding='utf-8', errors='replace') as text:
            message = text.read()
        write_file(os.path.join(output, arguments.program + '.html'), environment.get_template('compile-error.html').render(
            program=arguments.program, message=message, build=build, build_folder=facts['build'],
            **neighbours(facts['programs'], arguments.program)))
    if arguments.program:
        fresh(output)
        return
    # The challenge: find the password in a stripped 05-try (lessons/challenge.md).
    challenge, challenge_summary = lesson(facts['source'], 'challenge')
    if challenge:
        write_file(os.path.join(output, 'challenge.html'), environment.get_template('challenge.html').render(
            lesson=challenge, summary=challenge_summary, build=build))
    write_file(os.path.join(output, 'index.html'), environment.get_template('index.html').render(
        pages=pages, build=build, challenge=challenge and challenge_summary))
    for path, name in documents(facts['source']).items():
        markdown, html = render_markdown(os.path.join(facts['source'], path), facts['source'])
        title = re.match(r'#\s*(.+)', markdown)
        write_file(os.path.join(output, name), environment.get_template('document.html').render(
            html=html, path=path, title=title.group(1).strip() if title else path, build=build))
    fresh(output)
    selectors = ['.highlight', '.code']
    styles = pygments.formatters.HtmlFormatter(style='default', nobackground=True).get_style_defs(selectors)
    dark = pygments.formatters.HtmlFormatter(style='monokai', nobackground=True).get_style_defs(selectors)
    write_file(os.path.join(output, 'pygments.css'),
               styles + '\n@media (prefers-color-scheme: dark) {\n%s\n}\n' % dark)
    # The pages' own styles and scripts: every .css and .js file beside make.py.
    for name in sorted(n for n in os.listdir(HERE) if n.endswith(('.css', '.js'))):
        with open(os.path.join(HERE, name), encoding='utf-8') as text:
            write_file(os.path.join(output, name), text.read())
    print('The lesson book: %s' % os.path.join(output, 'index.html'))


if __name__ == '__main__':
    main()
