"""objdump's hex dump of an executable's sections, read back as bytes: the
listings (cmake/listing.py) name string literals with it, and the book
(book/executable.py) reads globals' initial values with it."""
import re
import subprocess


def section_bytes(objdump, executable, names):
    """The bytes of the named sections that the executable has, as (start
    address, bytes) pairs, from objdump --full-contents."""
    arguments = [objdump, '--full-contents']
    for name in names:
        arguments += ['--section', name]
    dump = subprocess.run(arguments + [executable], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, universal_newlines=True).stdout
    sections = []
    for section in dump.split('Contents of section ')[1:]:
        start, data = None, bytearray()
        for line in section.splitlines()[1:]:
            # " 2000 01000200 48656c6c 6f2c2057 6f726c64  ....Hello, World"
            match = re.match(r' ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?){1,4})', line)
            if match:
                start = int(match.group(1), 16) if start is None else start
                data += bytes.fromhex(match.group(2).replace(' ', ''))
        if start is not None:
            sections.append((start, bytes(data)))
    return sections
