"""What the pictures draw with: an SVG made of boxes, texts and arrows, and
the readers of the values they show (little-endian words, the "name = value"
lines of a run's output, a row of bytes).

Shapes are told apart by their outline and fill pattern as well as by colour,
and everything is drawn in currentColor and the page's CSS variables, so that
a picture reads in print, without colour, and in light and dark mode. Every
number is a <text>."""
import html
import re

CELL = 46  # the width of a byte's or an element's box
ROW = 34
SMALLEST = 10  # px: the smallest text a picture shows, however narrow the page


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

    def box(self, x, y, width, words, kind='cell', under=None, data=None):
        """A labelled box, with a smaller label under it; data, a dict, becomes the
        data- attributes of a group around the box (for the page's scripts)."""
        if data:
            self.parts.append('<g %s>' % ' '.join('data-%s="%s"' % (name, html.escape(str(value)))
                                                   for name, value in data.items()))
        self.rect(x, y, width, ROW - 6, kind)
        self.text(x + width / 2, y + (ROW - 6) / 2 + 5, words)
        if data:
            self.parts.append('</g>')
        if under is not None:
            self.text(x + width / 2, y + ROW + 8, under, 'small')

    def render(self, width, height, title):
        # It may shrink with the page until its smallest text (11 px) is 10 px.
        return ('<div class="picture-frame"><svg class="picture" role="img" viewBox="0 0 %d %d" '
                'width="%d" style="min-width: %dpx" xmlns="http://www.w3.org/2000/svg">'
                '<title>%s</title>%s%s</svg></div>'
                % (width, height, width, -(-width * SMALLEST // 11), html.escape(title), DEFS,
                   ''.join(self.parts)))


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
