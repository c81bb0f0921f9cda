"""An executable as objdump shows it: its global symbols and the bytes its
data sections start with, at the addresses the linker gave them."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'cmake'))
from objdump import section_bytes  # noqa: E402 (cmake/objdump.py, which the listings use too)


class Executable:
    """An executable's global symbols and the bytes its data sections start with,
    at the addresses the linker gave them (ELF and PE alike). Without objdump, or
    where it cannot read the file, it has none."""

    def __init__(self, objdump, path):
        self.path = path

        def dump(*arguments):
            try:
                return subprocess.run([objdump] + list(arguments) + [path], check=True,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      universal_newlines=True).stdout
            except (OSError, subprocess.CalledProcessError):
                return ''

        sections = {}  # objdump's index -> (name, start address)
        self.sections = {}  # name -> (start address, size)
        for match in re.finditer(r'^\s*(\d+) (\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)', dump('-h'), re.M):
            sections[int(match.group(1))] = (match.group(2), int(match.group(4), 16))
            self.sections[match.group(2)] = (int(match.group(4), 16), int(match.group(3), 16))
        self.symbols = {}  # name -> (address, size or None)
        for line in dump('-t').splitlines():
            # ELF: "0000000000004010 g     O .data	0000000000000018              array"
            elf = re.match(r'([0-9a-f]+) .{7} (\S+)\t([0-9a-f]+)\s+(\S.*)$', line)
            # PE: "[1918](sec  2)(fl 0x00)(ty    0)(scl   2) (nx 0) 0x0000000000000010 array",
            # the value counted from the start of the section (numbered from 1).
            pe = re.match(r'\[\s*\d+\]\(sec\s+(\d+)\).* 0x([0-9a-f]+) (\S.*)$', line)
            if elf:
                self.symbols.setdefault(elf.group(4), (int(elf.group(1), 16), int(elf.group(3), 16)))
            elif pe and int(pe.group(1)) - 1 in sections:
                start = sections[int(pe.group(1)) - 1][1]
                self.symbols.setdefault(pe.group(3), (start + int(pe.group(2), 16), None))
        # (start address, bytes)
        self.data = section_bytes(objdump, path, ('.data', '.rodata', '.rdata')) if objdump else []

    def size(self, name):
        """A global's size: the symbol's, or (PE keeps none) the distance to the
        next symbol."""
        address, size = self.symbols.get(name, (None, None))
        if address is None or size:
            return size
        later = [other for other, _ in self.symbols.values() if other > address]
        return min(later) - address if later else None

    def read(self, name, size=None):
        """The initial bytes of a global, by name, or None where it has none."""
        if name not in self.symbols:
            return None
        address = self.symbols[name][0]
        size = size or self.size(name)
        for start, data in self.data:
            if size and start <= address and address + size <= start + len(data):
                return data[address - start:address + size - start]
        return None
