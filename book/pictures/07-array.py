"""07-array's picture: array's elements as the executable holds them, after the
store into one of them, and as the run printed them after the loop."""
from collections import Counter

from .drawing import CELL, ROW, Svg, printed, words


def draw(facts, executable, runs):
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
