"""05-try's picture: the bytes of buf after the read, the sum pass by pass, and
the compare with expected that gives the verdict."""
import re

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
    """The number the run was given, as it echoed it (1337 where it did not)."""
    return int(echoed(runs), 16) if echoed(runs) else 1337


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
    return sum_drawn(runs, list(runs[0]['input'].encode()) + [0],
                     [(k * number) & 0xffffffff for k in range(4)],
                     (number * number) & 0xffffffff if number < 1 << 31 else None,
                     expected_in(executable),
                     'no debugger watched this run (%s): buf holds the line typed and a NUL, and the '
                     'sums are worked out from the echoed input, %s' % (why, echoed(runs) or '?'))


def sum_drawn(runs, buf, sums, total, expected, how):
    """buf, the sums after the first passes, the last sum and the verdict;
    how says where the values come from."""
    number = typed(runs)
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
    if verdict:
        said = 'the verdict is this run\'s: %s%s' % (verdict, '' if verdict[-1] in '.!?' else '.')
    else:
        said = ('this run printed no verdict (it ended with status %d%s).'
                % (runs[0]['status'], ': ' + runs[0]['stderr'].strip() if runs[0]['stderr'].strip() else ''))
    caption = ('05-try given %s: %s. expected is %s in this executable; %s'
               % (runs[0]['input'].strip(), how, expected, said))
    return svg.render(max(x + 420, 20 + len(buf) * CELL + 20), y + 100, 'buf and the sum'), caption
