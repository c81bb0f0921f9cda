"""A picture per program, as inline SVG, drawn from the values of this build and
run: the executable's initial data (objdump), the program's output, and where
a debugger could run, what it saw (probe_gdb.py). Every number is a <text>.

Shapes are told apart by their outline and fill pattern as well as by colour,
and everything is drawn in currentColor and the page's CSS variables, so that
a picture reads in print, without colour, and in light and dark mode."""
import html
import re
from collections import Counter

DRAWERS = {}  # program -> the function that draws its picture


def picture(program):
    """Marks the function that draws program's picture: it is given the build's
    facts, the Executable, the runs and what gdb saw (book/probe_gdb.py's
    @probe for the program, or None), and returns (SVG, caption)."""
    def register(function):
        DRAWERS[program] = function
        return function
    return register


CELL = 46  # the width of a byte's or an element's box
ROW = 34


class Svg:
    def __init__(self):
        self.parts = []

    def rect(self, x, y, width, height, kind='cell'):
        self.parts.append('<rect class="%s" x="%g" y="%g" width="%g" height="%g" rx="3"/>'
                          % (kind, x, y, width, height))

    def text(self, x, y, words, kind='value', anchor='middle'):
        self.parts.append('<text class="%s" x="%g" y="%g" text-anchor="%s">%s</text>'
                          % (kind, x, y, anchor, html.escape(str(words))))

    def line(self, x1, y1, x2, y2, kind='arrow'):
        self.parts.append('<line class="%s" x1="%g" y1="%g" x2="%g" y2="%g"/>'
                          % (kind, x1, y1, x2, y2))

    def box(self, x, y, width, words, kind='cell', under=None):
        """A labelled box, with a smaller label under it."""
        self.rect(x, y, width, ROW - 6, kind)
        self.text(x + width / 2, y + (ROW - 6) / 2 + 5, words)
        if under is not None:
            self.text(x + width / 2, y + ROW + 8, under, 'small')

    def render(self, width, height, title):
        return ('<svg class="picture" role="img" viewBox="0 0 %d %d" width="%d" '
                'xmlns="http://www.w3.org/2000/svg"><title>%s</title>%s%s</svg>'
                % (width, height, width, html.escape(title), DEFS, ''.join(self.parts)))


DEFS = ('<defs><pattern id="hatch" width="7" height="7" patternUnits="userSpaceOnUse" '
        'patternTransform="rotate(45)"><line x1="0" y1="0" x2="0" y2="7" class="hatch"/></pattern>'
        '<marker id="head" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="9" markerHeight="9" '
        'markerUnits="userSpaceOnUse" '
        'orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z" class="head"/></marker></defs>')


def hexadecimal(number):
    return '0x%x' % number


def words(data, size, signed=False):
    """Little-endian integers of size bytes from data."""
    return [int.from_bytes(data[i:i + size], 'little', signed=signed)
            for i in range(0, len(data) - size + 1, size)]


def printed(run, pattern, base=10):
    """{name: value} of the output lines "name = value". Addresses (base 16) are
    read with or without 0x: "%p" writes 0000000140008010 on Windows."""
    found = {}
    for name, number in re.findall(r'^(.+?) = (-?(?:0x)?[0-9a-fA-F]+)\r?$', run['stdout'], re.M):
        if re.fullmatch(pattern, name):
            found[name] = int(number, base)
    return found


def char(byte):
    names = {0: 'NUL', 10: 'LF', 13: 'CR', 32: 'SP'}
    return names.get(byte, chr(byte) if 32 < byte < 127 else '·')


def bytes_row(svg, x, y, data, first_index=None):
    """A row of byte boxes: the character above, the hex value inside."""
    for i, byte in enumerate(data):
        svg.box(x + i * CELL, y, CELL - 4, '%02x' % byte,
                'cell' if byte not in (0, 10, 13) else 'cell special',
                under=char(byte) if first_index is None else '%s[%d]' % (first_index, i))
        if first_index is not None:
            svg.text(x + i * CELL + CELL / 2 - 2, y - 6, char(byte), 'small')


@picture('01-memory')
def memory(config, executable, runs, probe):
    run = runs[0]
    addresses = printed(run, r'&array(\[\d+\])?', 16)
    elements = sorted((int(name[7:-1]), address) for name, address in addresses.items() if '[' in name)
    as_printed = dict(re.findall(r'^(&array\[\d+\]) = (\S+?)\r?$', run['stdout'], re.M))
    if len(elements) < 2:
        return None, 'The output holds no element addresses to draw.'
    step = elements[1][1] - elements[0][1]
    data = executable.read('array', step * len(elements))
    if data is None:
        return None, 'objdump shows no initial bytes of array in this build.'
    svg, left, top = Svg(), 230, 50
    svg.text(left + 4 * CELL, 16, 'byte offset in the element →', 'small')
    for column in range(step):
        svg.text(left + column * CELL + CELL / 2 - 2, 36, '+%d' % column, 'small')
    for row, (index, address) in enumerate(elements):
        y = top + row * (ROW + 20)
        chunk = data[row * step:(row + 1) * step]
        # The address as the program printed it ("%p" is the platform's).
        svg.text(left - 10, y + 19, '&array[%d] = %s' % (index, as_printed['&array[%d]' % index]),
                 'label', 'end')
        for column, byte in enumerate(chunk):
            svg.box(left + column * CELL, y, CELL - 4, '%02x' % byte,
                    'cell first' if column == 0 else 'cell')
        svg.text(left + step * CELL + 8, y + 19, 'array[%d] = %s' % (
            index, '0x%0*x' % (2 * step, words(chunk, step)[0])), 'label', 'start')
    bottom = top + len(elements) * (ROW + 20)
    svg.text(left, bottom + 4, '↑ bold box: the least significant byte, stored first', 'small', 'start')
    caption = ('The %d bytes of array, in memory order: a row per element, at the addresses '
               'this run printed. Each element\'s bytes are stored least significant first '
               '(little-endian), so 0x%0*x begins with %02x. The bytes are array\'s initial '
               'value in this executable, read with objdump.'
               % (len(data), 2 * step, words(data[:step], step)[0], data[0]))
    return svg.render(left + step * CELL + 260, bottom + 16, 'The bytes of array'), caption


@picture('pointer-step')
def pointer_step(config, executable, runs, probe):
    values = printed(runs[0], r'ptr|ptr \+ 1|p|p \+ 1', 16)
    if len(values) < 4:
        return None, 'The output does not show all four pointers.'
    wide, narrow = values['ptr + 1'] - values['ptr'], values['p + 1'] - values['p']
    array_size, string = executable.size('array') or 3 * wide, executable.read('string')
    if string and 0 in string:
        string = string[:string.index(0) + 1]
    svg, left, scale = Svg(), 90, 26  # scale: pixels per byte
    rows = [('array', values['ptr'], array_size, wide, 'ptr', 'ptr + 1'),
            ('string', values['p'], len(string or b'') or 2 * narrow, narrow, 'p', 'p + 1')]
    for row, (name, start, size, step, first, second) in enumerate(rows):
        y = 70 + row * 160
        data = executable.read(name, size) or bytes(size)
        svg.text(left - 12, y + 19, name, 'label', 'end')
        for offset in range(0, size, step):
            piece = data[offset:offset + step]
            words_shown = ('0x%0*x' % (2 * step, words(piece, step)[0]) if step > 1
                           else char(piece[0]) if piece else '')
            svg.box(left + offset * scale, y, step * scale - 3, words_shown)
        svg.text(left, y + ROW + 10, hexadecimal(start), 'small', 'start')
        for offset, label, depth in ((0, first, 46), (step, second, 24)):
            x = left + offset * scale + 2
            svg.text(x, y - depth - 4, '%s = %s' % (label, hexadecimal(start + offset)), 'label', 'start')
            svg.line(x, y - depth, x, y - 2)
        svg.line(left + 2, y + ROW + 22, left + step * scale + 2, y + ROW + 22, 'arrow both')
        svg.text(left + step * scale + 10, y + ROW + 26, '%d byte%s apart' % (step, 's' * (step != 1)),
                 'label', 'start')
    caption = ('ptr points to array\'s first element and p to string\'s first char. Adding 1 moves '
               'ptr %d bytes on and p %d byte%s on, as this run printed (%s, %s; %s, %s). The '
               'contents are the initial values in this executable, read with objdump.'
               % (wide, narrow, 's' * (narrow != 1), hexadecimal(values['ptr']),
                  hexadecimal(values['ptr + 1']), hexadecimal(values['p']), hexadecimal(values['p + 1'])))
    if executable.symbols.get('array', (0, 0))[1] is None:
        caption += (' This executable\'s symbols have no sizes, so array is drawn up to the next '
                    'symbol, with the padding between them.')
    return svg.render(left + max(array_size, 8) * scale + 160, 370, 'Pointers into array and string'), caption


@picture('07-array')
def array_update(config, executable, runs, probe):
    after = printed(runs[0], r'array\[\d+\]')
    after = [value for _, value in sorted((int(k[6:-1]), v) for k, v in after.items())]
    size = executable.symbols.get('array', (0, None))[1] or 8 * len(after)
    data = executable.read('array', size)
    if not after or data is None:
        return None, 'The output or the executable holds no values of array.'
    before = words(data, 8, signed=True)[:len(after)]
    # What the loop added to each element: the difference most elements show.
    # An element that differs by something else was stored into first.
    added = Counter(a - b for a, b in zip(after, before)).most_common(1)[0][0]
    stored = {i: a - added for i, (a, b) in enumerate(zip(after, before)) if a - b != added}
    middle = [stored.get(i, value) for i, value in enumerate(before)]
    svg, left = Svg(), 190
    label = ', '.join('array[%d] = %d' % item for item in sorted(stored.items())) or 'no store seen'
    for row, (title, values) in enumerate((('initial values', before), ('after ' + label, middle),
                                           ('printed, after the loop', after))):
        y = 40 + row * (ROW + 30)
        svg.text(left - 12, y + 19, title, 'label', 'end')
        for i, value in enumerate(values):
            svg.box(left + i * CELL, y, CELL - 4, value,
                    'cell stored' if i in stored and row > 0 else 'cell')
    for i in range(len(before)):
        svg.text(left + i * CELL + CELL / 2 - 2, 28, '[%d]' % i, 'small')
    caption = ('array\'s %d elements: as the executable holds them, after the store, and as this run '
               'printed them. Hatched with a thick outline: %s; every other element printed its '
               'initial value plus %d.' % (len(before), 'the element that was stored into ('
                                          + label + ')' if stored else 'none was stored into', added))
    return svg.render(left + len(before) * CELL + 20, 40 + 3 * (ROW + 30), 'array before and after'), caption


@picture('local-array')
def local_array(config, executable, runs, probe):
    printed_x = printed(runs[0], r'x\[\d+\]')
    x = [value for _, value in sorted((int(k[2:-1]), v) for k, v in printed_x.items())]
    svg, left = Svg(), 30
    data = executable.sections.get('.data')
    if not probe or probe.get('error') or not probe.get('sp'):
        for i, value in enumerate(x):
            svg.box(left + 140, 40 + i * ROW, 150, 'x[%d] = %d' % (i, value))
        svg.text(left + 130, 59, 'func\'s frame', 'label', 'end')
        if data:
            svg.box(left + 460, 40, 220, '.data at %s' % hexadecimal(data[0]), 'cell far')
        caption = ('x\'s values as this run printed them. No debugger could stop this run (%s), so '
                   'its stack addresses are unknown; the globals\' section .data is shown at the '
                   'address objdump gives it in the executable.' % config['why_no_debugger'])
        return svg.render(720, 60 + max(len(x), 1) * ROW, 'func\'s frame'), caption
    sp, frame = probe['sp'], probe['frame'] or probe['sp'] + 8 * 8
    x_address = probe['x']['address']
    x_values = probe['x']['values'] or x
    slots = (frame - sp) // 8
    svg.text(left + 150, 20, 'the stack, in func (higher addresses up)', 'small')
    for slot in range(slots):
        address = frame - 8 * (slot + 1)
        y = 30 + slot * ROW
        words_shown, kind = '', 'cell faint'
        if x_address is not None and x_address <= address < x_address + 8 * len(x_values):
            index = (address - x_address) // 8
            words_shown, kind = 'x[%d] = %s' % (index, x_values[index]), 'cell stored'
        elif slot == 0:
            words_shown = 'return address'
        svg.box(left + 70, y, 160, words_shown, kind)
        offset = address - sp
        svg.text(left + 240, y + 19, '%s  (sp + %d)' % (hexadecimal(address), offset), 'small', 'start')
    bottom = 30 + slots * ROW
    svg.text(left + 60, bottom - ROW + 19, 'sp →', 'label', 'end')
    globals_at = probe['sections'].get('.data') or probe['sections'].get('.bss')
    far = ''
    if globals_at:
        y = bottom + 50
        svg.line(left + 150, bottom + 4, left + 150, y - 6, 'dashed')
        svg.box(left + 70, y, 160, '.data: globals', 'cell far')
        svg.text(left + 240, y + 19, hexadecimal(globals_at[0]), 'small', 'start')
        distance = sp - globals_at[0]
        svg.text(left + 160, bottom + 30, '%s bytes (%.1f TiB) further down' % (
            format(distance, ','), distance / 2 ** 40) if distance > 0 else 'elsewhere', 'label', 'start')
        far = (' The globals (.data, from %s) lie %s bytes away from the stack.'
               % (hexadecimal(globals_at[0]), format(abs(distance), ',')))
        bottom = y + ROW + 10
    where = ('x is at %s, %d bytes above the stack pointer.' % (hexadecimal(x_address), x_address - sp)
             if x_address is not None else 'x is not in memory in this build: the compiler keeps its '
             'values elsewhere, so no slot of the frame holds it.')
    caption = ('func\'s frame in this run, stopped by gdb at its first printf: from the stack pointer '
               'sp = %s up to the caller\'s frame at %s, in 8-byte slots. %s%s'
               % (hexadecimal(sp), hexadecimal(frame), where, far))
    return svg.render(560, bottom + 10, 'func\'s frame and the globals'), caption


@picture('04-fib')
def fib_tree(config, executable, runs, probe):
    status = runs[0]['status']
    svg = Svg()
    if not probe or probe.get('error') or not probe.get('calls'):
        svg.box(20, 30, 110, 'main')
        svg.line(130, 44, 200, 44)
        svg.box(200, 30, 200, 'exit status %d' % status, 'cell stored')
        caption = ('No debugger watched this run (%s), so its calls of fib are not drawn: '
                   'main\'s result left as the exit status, %d.' % (config['why_no_debugger'], status))
        return svg.render(420, 80, 'The exit status'), caption
    calls = probe['calls']
    # The calls come in the order they were made, each with its depth: a call's
    # parent is the last call before it one level up.
    parents, last = [], {}
    for index, call in enumerate(calls):
        parents.append(last.get(call['depth'] - 1))
        last[call['depth']] = index
    children = {i: [j for j, parent in enumerate(parents) if parent == i] for i in range(len(calls))}
    position, leaves = {}, [0]

    def place(i):
        if children[i]:
            for child in children[i]:
                place(child)
            position[i] = sum(position[c] for c in children[i]) / len(children[i])
        else:
            position[i] = leaves[0]
            leaves[0] += 1

    for root in (i for i, parent in enumerate(parents) if parent is None):
        place(root)
    deepest = max(range(len(calls)), key=lambda i: (calls[i]['depth'], -i))
    path, node = set(), deepest
    while node is not None:
        path.add(node)
        node = parents[node]
    width, levels = 84, max(call['depth'] for call in calls)
    spot = {i: (20 + position[i] * width, 80 + (calls[i]['depth'] - 1) * 90) for i in position}
    for i, parent in enumerate(parents):
        if parent is not None:
            (x1, y1), (x2, y2) = spot[parent], spot[i]
            svg.line(x1 + 38, y1 + 48, x2 + 38, y2 - 2, 'deep' if i in path else 'edge')
    for i, (x, y) in spot.items():
        call = calls[i]
        svg.box(x, y, 76, 'fib(%s)' % call['n'], 'cell stored' if i in path else 'cell')
        svg.text(x + 38, y + 42, '#%d → %s' % (i + 1, call['result']), 'small')
    root = min(position, key=lambda i: calls[i]['depth'])
    x, y = spot[root]
    svg.line(x + 38, y, x + 38, 34)
    svg.text(x + 48, 26, 'main returns %s: exit status %d' % (calls[root]['result'], status), 'label', 'start')
    chain = ' → '.join('fib(%s)' % calls[i]['n'] for i in sorted(path, key=lambda i: calls[i]['depth']))
    caption = ('The %d call%s of fib in this run, as gdb saw them, numbered in the order they were made, '
               'each with the value it returned. Hatched boxes and the thick dashed edges: the deepest '
               'path, %s, %d calls deep. The first call\'s result, %s, left main as the exit status, %d.'
               % (len(calls), 's' * (len(calls) != 1), chain, levels, calls[root]['result'], status))
    return svg.render(max(int(40 + leaves[0] * width), 420), 80 + levels * 90, 'The calls of fib'), caption


@picture('addition')
def registers(config, executable, runs, probe):
    shown = re.search(r'(-?\d+) \+ (-?\d+) = (-?\d+)', runs[0]['stdout'])
    arm = config['arch'] == 'aarch64'
    if arm:
        names = ('w0', 'w1', 'w0')
    elif config['system'] == 'Windows':
        names = ('ecx', 'edx', 'eax')
    else:
        names = ('edi', 'esi', 'eax')
    source = None
    if probe and not probe.get('error') and probe.get('called'):
        a, b = (int.from_bytes((v & 0xffffffff).to_bytes(4, 'little'), 'little', signed=True)
                for v in probe['entry'])
        result = int.from_bytes((probe['result'] & 0xffffffff).to_bytes(4, 'little'), 'little', signed=True)
        source = 'gdb stopped at add\'s first instruction, then at its return'
    elif shown:
        a, b, result = (int(v) for v in shown.groups())
    else:
        return None, 'The output shows no sum.'
    svg = Svg()
    svg.text(20, 22, 'at add\'s entry', 'label', 'start')
    svg.box(20, 34, 130, '%s = %d' % (names[0], a), 'cell')
    svg.box(20, 34 + ROW + 4, 130, '%s = %d' % (names[1], b), 'cell')
    svg.line(160, 70, 270, 70)
    svg.text(215, 62, 'add', 'label')
    svg.text(280, 22, 'after add returns', 'label', 'start')
    svg.box(280, 52, 130, '%s = %d' % (names[2], result), 'cell stored')
    if source:
        caption = ('The argument registers at add\'s entry and the result register after it returns, '
                   'in this run (%s).' % source)
    elif probe and probe.get('called') is False:
        caption = ('add was never called in this run: the compiler worked out %d + %d itself. The '
                   'registers are those add would use; the values are this run\'s output.' % (a, b))
    else:
        caption = ('No debugger watched this run (%s): the registers are those the calling convention '
                   'names, the values this run\'s output.' % config['why_no_debugger'])
    return svg.render(430, 120, 'add\'s registers'), caption


@picture('05-try')
def try_sum(config, executable, runs, probe):
    echoed = re.search(r'your input is (0x[0-9a-f]+)', runs[0]['stdout'])
    expected_bytes = executable.read('expected', 4)
    expected = int.from_bytes(expected_bytes, 'little') if expected_bytes else None
    number = int(echoed.group(1), 16) if echoed else 1337
    watched = probe and not probe.get('error') and probe.get('buf')
    if watched:
        buf, sums = probe['buf'], probe['sums']
        final = probe['final'] or {}
        total, expected = final.get('sum'), final.get('expected', expected)
    else:
        buf = list(runs[0]['input'].encode()) + [0]
        sums = [(k * number) & 0xffffffff for k in range(4)]
        total = (number * number) & 0xffffffff if number < 1 << 31 else None
    verdict = runs[0]['stdout'].strip().splitlines()[-1] if runs[0]['stdout'].strip() else ''
    svg = Svg()
    svg.text(20, 18, 'buf after the read of "%s":' % runs[0]['input'].strip(), 'label', 'start')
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
            'after %d' % number)
    svg.text(x, y + 80, 'compared with expected, %s: %s' % (expected, verdict), 'label', 'start')
    if watched:
        how = ('gdb read buf right after fgets returned, the sum at the first passes of the loop, '
               'and the sum and expected at the compare')
    else:
        how = ('no debugger watched this run (%s): buf holds the line typed and a NUL, and the sums '
               'are worked out from the echoed input, %s' % (config['why_no_debugger'],
                                                           echoed.group(1) if echoed else '?'))
    caption = ('05-try given %s: %s. expected is %s in this executable; the verdict is this run\'s: %s.'
               % (runs[0]['input'].strip(), how, expected, verdict))
    return svg.render(max(x + 420, 20 + len(buf) * CELL + 20), y + 100, 'buf and the sum'), caption


@picture('hello')
def hello_write(config, executable, runs, probe):
    if probe and not probe.get('error') and probe.get('bytes'):
        data, descriptor = probe['bytes'], probe['descriptor']
        how = 'gdb stopped at the write system call and read its arguments and the bytes'
    else:
        data, descriptor = list(runs[0]['raw']), 1
        how = ('no debugger watched this run (%s): the bytes are those the program wrote to its '
               'standard output, descriptor 1' % config['why_no_debugger'])
    svg = Svg()
    svg.text(20, 20, 'write(%d, buf, %d):' % (descriptor, len(data)), 'label', 'start')
    bytes_row(svg, 20, 46, data)
    svg.text(20, 46 + ROW + 34, 'buf[0] … buf[%d]' % (len(data) - 1), 'small', 'start')
    caption = 'The %d bytes handed to write on descriptor %d in this run: %s.' % (len(data), descriptor, how)
    return svg.render(40 + len(data) * CELL, 130, 'The bytes of the write'), caption


def draw(program, config, executable, runs, probe):
    """(SVG, caption) for the program, or (None, why there is no picture)."""
    if program not in DRAWERS:
        return None, 'There is no picture of %s yet: its run and its walk-through show what it does.' % program
    try:
        return DRAWERS[program](config, executable, runs, probe)
    except (ValueError, KeyError, IndexError, TypeError) as error:
        # A program changed beyond what its picture knows: say so, not fail the book.
        return None, 'No picture: this program\'s values did not fit it (%s).' % error
