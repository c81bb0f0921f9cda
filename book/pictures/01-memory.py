"""01-memory's picture: the bytes of array, a row per element, at the addresses
the run printed, each element's least significant byte first."""
import re

from .drawing import CELL, ROW, Svg, printed, words


def draw(facts, executable, runs):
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
