"""Shows a program's output to FileCheck line by line, between "<begin>" and "<end>".

    lines.py --lf | --crlf   < output
    lines.py --empty         < output

It fails unless every line ends the way the platform ends lines (--lf: a line
feed alone; --crlf: a carriage return and a line feed) and shows each line
without its ending, so that a FileCheck chain from "<begin>" to "<end>" pins the
output to the byte. A last line with no line feed is followed by the line
"<no line feed>". With --empty it fails unless there is no output at all.
"""
import sys

mode = sys.argv[1]
data = sys.stdin.buffer.read()

if mode == '--empty':
    if data:
        sys.exit('expected no output, got %d bytes: %r' % (len(data), data[:200]))
    sys.exit(0)

lines = data.split(b'\n')
last = lines.pop()  # what follows the last line feed: empty, or a line with none
shown = [b'<begin>']
for number, line in enumerate(lines, 1):
    if mode == '--crlf':
        if not line.endswith(b'\r'):
            sys.exit('line %d ends in a line feed without a carriage return: %r' % (number, line))
        line = line[:-1]
    if b'\r' in line:
        sys.exit('line %d holds a carriage return of its own: %r' % (number, line))
    shown.append(line)
if last:
    if b'\r' in last:
        sys.exit('the last line holds a carriage return: %r' % last)
    shown += [last, b'<no line feed>']
shown.append(b'<end>')
sys.stdout.buffer.write(b'\n'.join(shown) + b'\n')
