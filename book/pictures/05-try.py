"""05-try's picture: the bytes of buf after the read, the sum pass by pass, and
the compare with expected that gives the verdict; and the lesson's passage on
the walk-through, written for the input this build's runs were given."""
import re
import shlex

from .drawing import CELL, Svg, bytes_row


def probe(debugged):
    """buf right after fgets returned, the sum at the loop's first passes, and
    the sum, i, input and expected at the compare."""
    import gdb  # there is such a module only inside gdb
    gdb.Breakpoint('fgets')
    debugged.start()
    gdb.execute('finish')
    buf = []
    for i in range(63):
        byte = debugged.value('buf[%d]' % i)
        if byte is None:
            break
        buf.append(byte & 0xff)
        if byte == 0:
            break
    if not buf:
        raise gdb.GdbError('this build keeps no buf to read')
    gdb.execute('delete')
    passes = debugged.break_at_line(debugged.line_of('sum += addend'))
    compare = debugged.break_at_line(debugged.line_of('sum == expected'))
    sums = []
    gdb.execute('continue')
    while debugged.running() and passes.hit_count <= 4 and compare.hit_count == 0:
        sums.append(debugged.value('sum'))
        gdb.execute('continue')
    passes.delete()
    if compare.hit_count == 0 and debugged.running():
        gdb.execute('continue')
    final = {'sum': debugged.value('sum'), 'i': debugged.value('i'), 'input': debugged.value('input'),
             'expected': debugged.value('expected')} if debugged.running() else None
    return {'buf': buf, 'sums': sums, 'final': final}


def echoed(runs):
    """The number the run echoed (05-try prints it in hexadecimal), as text, or None."""
    found = re.search(r'your input is (0x[0-9a-f]+)', runs[0]['stdout'])
    return found.group(1) if found else None


def typed(runs):
    """The number the run was given, as it echoed it (1337 where it did not): the
    echo is its 32-bit pattern, so 0xffffffff is -1."""
    if not echoed(runs):
        return 1337
    pattern = int(echoed(runs), 16)
    return pattern - (1 << 32) if pattern >= 1 << 31 else pattern


def sum_after(number, passes):
    """The sum after that many passes: 32 bits, wrapped."""
    return (passes * number) & 0xffffffff


def given(text, quoted=False):
    """What a run was given on standard input, in a few words: the line typed
    (in quotes if quoted), or what it is where the line shows nothing."""
    line = text[:-1] if text.endswith('\n') else text
    if not text:
        return 'no input'
    if not line:
        return 'an empty line'
    if not line.strip():
        return 'a line of %d blank%s' % (len(line), 's' * (len(line) != 1))
    return '"%s"' % line if quoted or line != line.strip() else line


def expected_in(executable):
    """expected's value in the executable, or None."""
    data = executable.read('expected', 4)
    return int.from_bytes(data, 'little') if data else None


def draw(facts, executable, runs, probe):
    final = probe['final'] or {}
    return sum_drawn(runs, probe['buf'], probe['sums'], final.get('sum'),
                     final.get('expected', expected_in(executable)),
                     'gdb read buf right after fgets returned, the sum at the first passes of the '
                     'loop, and the sum and expected at the compare')


def draw_unwatched(facts, executable, runs, why):
    number = typed(runs)
    passes = max(number, 0)
    return sum_drawn(runs, list(runs[0]['input'].encode()) + [0],
                     [sum_after(number, k) for k in range(min(4, passes))],
                     sum_after(number, passes),
                     expected_in(executable),
                     'no debugger watched this run (%s): buf holds the line typed and a NUL, and the '
                     'sums are worked out from the echoed input, %s' % (why, echoed(runs) or '?'))


def sum_drawn(runs, buf, sums, total, expected, how):
    """buf, the sums after the first passes, the last sum and the verdict;
    how says where the values come from."""
    number = typed(runs)
    verdict = runs[0]['stdout'].strip().splitlines()[-1] if runs[0]['stdout'].strip() else ''
    svg = Svg()
    svg.text(20, 18, 'buf after the read of %s:' % given(runs[0]['input'], quoted=True), 'label', 'start')
    bytes_row(svg, 20, 42, buf, 'buf')
    y = 120
    svg.text(20, y - 12, 'the sum, pass by pass:', 'label', 'start')
    x = 20
    for k, value in enumerate(sums):
        svg.box(x, y + 14, 96, value if value is not None else '?', 'cell', 'after %d' % k)
        svg.text(x + 126, y + 8, '+%d' % number, 'small')
        svg.line(x + 100, y + 28, x + 152, y + 28)
        x += 156
    svg.text(x + 4, y + 34, '…', 'label', 'start')
    x += 28
    svg.box(x, y + 14, 110, total if total is not None else 'in a register', 'cell stored',
            'after %d' % max(number, 0))
    svg.text(x, y + 80, 'compared with expected, %s: %s' % (expected, verdict), 'label', 'start')
    if verdict:
        said = 'the verdict is this run\'s: %s%s' % (verdict, '' if verdict[-1] in '.!?' else '.')
    else:
        said = ('this run printed no verdict (it ended with status %d%s).'
                % (runs[0]['status'], ': ' + runs[0]['stderr'].strip() if runs[0]['stderr'].strip() else ''))
    caption = ('05-try given %s: %s. expected is %s in this executable; %s'
               % (given(runs[0]['input']), how, expected, said))
    return svg.render(max(x + 420, 20 + len(buf) * CELL + 20), y + 100, 'buf and the sum'), caption


COUNTS = {1: 'one', 2: 'two', 3: 'three'}
SHOWN = 12  # buf's characters named one by one up to this many


def feeding(text):
    """A shell command that writes text to its standard output, as simply as a
    learner would type it: echo for one plain line."""
    if not text:
        return "printf ''"
    line = text[:-1] if text.endswith('\n') else None
    if line == '':
        return 'echo'
    if line is None or '\n' in line:
        return "printf '%%s' %s" % shlex.quote(text)
    # echo takes a leading - as an option, and some echos a backslash as an escape.
    if '\\' in line or line.startswith('-'):
        return "printf '%%s\\n' %s" % shlex.quote(line)
    return 'echo ' + shlex.quote(line)


def byte_name(byte):
    """One byte of buf as the passage names it."""
    if byte == 0x0a:
        return 'a line feed'
    if byte == 0x20:
        return 'a blank'
    if byte == 0x60:
        return '`` ` ``'
    if 0x20 < byte < 0x7f:
        return '`%s`' % chr(byte)
    return 'the byte 0x%02x' % byte


def listed(names):
    return names[0] if len(names) == 1 else '%s and %s' % (', '.join(names[:-1]), names[-1])


def buf_item(text):
    """The walk-through's first stop, right after fgets: buf's bytes."""
    if not text:
        return ('- **Right after `fgets`**, which read nothing, as the input ended at once: `buf` holds whatever '
                'its bytes held before (gdb shows them up to the first 0 byte), and `readint` takes the number '
                'as 0.')
    read = text.encode()[:62]
    if b'\n' in read:
        read = read[:read.index(b'\n') + 1]
    if len(read) <= SHOWN:
        bytes_shown = listed([byte_name(byte) for byte in read] + ['a 0 byte'])
    else:
        bytes_shown = 'the %d bytes read%s, then a 0 byte' % (
            len(read), ', the line feed last' if read.endswith(b'\n') else '')
    if read.endswith(b'\n'):
        kept = '`fgets` keeps the line feed and adds the NUL that ends the text'
    elif len(read) == 62:
        kept = ('`fgets` stops at 62 bytes, one short of `buf`\'s 63, and adds the NUL that ends the text (the '
                'rest of the line is read and dropped)')
    else:
        kept = '`fgets` adds the NUL that ends the text: the input ended without a line feed'
    line = read.rstrip(b'\n')
    number = re.match(rb'[ \t\n\v\f\r]*[+-]?[0-9]+', line)
    if number and number.end() == len(line):
        stops = 'the line feed' if read.endswith(b'\n') else 'the NUL'
        stops = '`strtoll` stops at %s' % stops
    elif number:
        stops = '`strtoll` stops at %s, the first byte after the number' % byte_name(line[number.end()])
    else:
        stops = '`strtoll` finds no number at its start, so the number is 0'
    return ('- **Right after `fgets`**, it shows the bytes of `buf` up to the NUL (gdb; lldb its first six): '
            '%s. %s; %s.' % (bytes_shown, kept, stops))


def passage(facts, executable, runs):
    """The lesson's passage on the walk-through (between its marks in
    lessons/05-try.md), as Markdown, for the input this build's runs were
    given: the walk-through, the picture's probe and the recording are given
    the first. Its numbers follow from the number the run echoed, the passes
    and sums it makes, expected in the executable and the run's verdict."""
    text = runs[0]['input']
    number = typed(runs) if echoed(runs) else None
    feed = feeding(text)
    words = given(text)
    intro = ('Run the walk-through from the project folder, %s ([how](../docs/debuggers.md)):\n\n'
             '```sh\n%s | gdb -q -batch -x walkthroughs/05-try.gdb build/bin/05-try\n%s > input.txt\n'
             "lldb-14 -b -O 'settings set target.input-path input.txt' -s walkthroughs/05-try.lldb build/bin/05-try"
             '\n```\n\n' % ('with no input at all' if not text else 'with %s as its input' % words, feed, feed))
    if number is None:
        return intro + ('It stops right after `fgets`, at the loop\'s addition and at the compare, where the '
                        'program gets that far: this build\'s run echoed no number (see its output below).\n')
    passes = max(number, 0)
    total = sum_after(number, passes)
    verdict = runs[0]['stdout'].strip().splitlines()[-1] if runs[0]['stdout'].strip() else ''
    expected = expected_in(executable)
    if expected is None and verdict == 'Good password!':
        expected = total
    items = [buf_item(text)]
    if passes:
        shown = min(passes, 3)
        items.append('- **At the loop\'s addition**, %s: `i` is %s and `sum` %s.%s `addend`, being `volatile`, '
                     'lives in memory; `i` and `sum` only in registers.' % (
                         'three passes' if shown == 3 else 'its %s pass%s' % (COUNTS[shown], 'es' * (shown > 1)),
                         ', '.join(str(k) for k in range(shown)),
                         ', '.join(str(sum_after(number, k)) for k in range(shown)),
                         ' The sum grows by %d on each pass.' % number if shown > 1 else ''))
    wrapped = ' (%d squared, modulo 2^32)' % number if passes and number * number != total else ''
    after = 'after %d pass%s' % (passes, 'es' * (passes != 1)) if passes else (
        'the loop having made no pass (a number of 0 or less adds nothing)')
    if expected == total:
        values = '`sum` and `expected` are both %d%s' % (total, wrapped)
    elif expected is not None:
        values = '`sum` is %d%s and `expected` %d' % (total, wrapped, expected)
    else:
        values = '`sum` is %d%s' % (total, wrapped)
    if passes >= 3:
        items.append('- **At the compare**, %s: %s, and the next instructions (`x/3i $pc` in gdb) start with the '
                     '`cmp` that decides "%s".' % (after, values, verdict))
    else:
        # The script continues three times for three passes: with fewer, one of
        # those stops at the compare, and the next lets the program end before
        # expected is printed.
        items.append('- **At the compare**, %s, where one of the `continue`s meant for the loop\'s passes stops: '
                     '`sum` is %d%s. The script\'s next `continue` runs the program to its end ("%s"), and gdb '
                     'stops the script at the command after it, with "No frame selected.", before it prints '
                     '`expected`: the walk-through is written for three passes or more.'
                     % (after, total, wrapped, verdict))
    return intro + 'It stops %s:\n\n%s\n' % ('three times' if passes else 'twice', '\n'.join(items))
