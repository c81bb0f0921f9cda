"""pointer-step's picture: array and string in memory, and how far ptr + 1 and
p + 1 lie from ptr and p, as the run printed them."""
from .drawing import ROW, Svg, char, hexadecimal, printed, words


def draw(facts, executable, runs):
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
