"""What the scripts that gdb runs share (book/record_gdb.py, the pictures'
book/pictures/probe_gdb.py, and the tests' own tests/book/machine_gdb.py).

One contract: each is started as

    gdb -q -batch -nx -ex "python import sys; sys.argv = [SCRIPT, SETTINGS]" -x SCRIPT PROGRAM

(observe.gdb_command makes that command), where SETTINGS is a JSON file of
the script's settings, read by settings(). Nothing is passed in the
environment, which is then the program's own, as the book's other runs have
it: no name to take out of it, and the stack lies where theirs does.

Output is the program's standard output on a terminal of its own (so that it
is line-buffered, as at a terminal), read as it is written, and its standard
error in a file, read likewise. architecture() is the table's facts
(instructions/meanings.py) of the architecture of the program gdb runs."""
import json
import os
import select
import sys
import tty


ARCHITECTURE = []  # the program's architecture's facts, once known


def architecture():
    """The facts (meanings.architecture) of the architecture of the program gdb
    runs, asked of gdb once: it stays the same for the run."""
    if not ARCHITECTURE:
        import gdb  # there is such a module only inside gdb
        from instructions import meanings
        name = 'aarch64' if 'aarch64' in gdb.newest_frame().architecture().name() else 'x86-64'
        ARCHITECTURE.append(meanings.named(name))
    return ARCHITECTURE[0]


def settings():
    """The settings of the script gdb runs, from the file named by its argument."""
    with open(sys.argv[1], encoding='utf-8') as text:
        return json.load(text)


class Output:
    def __init__(self, folder):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)  # the bytes as written: no \n -> \r\n
        self.name = os.ttyname(self.slave)
        self.errors_path = os.path.join(folder, 'stderr')
        self.errors = None  # the file of standard error, once it is there
        self.stdout = b''
        self.stderr = b''

    def read(self):
        """All the program has written to its standard output so far."""
        while select.select([self.master], [], [], 0)[0]:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                break
            if not data:
                break
            self.stdout += data
        return self.stdout.decode(errors='replace')

    def read_errors(self):
        """All the program has written to its standard error so far."""
        if self.errors is None and os.path.exists(self.errors_path):
            self.errors = open(self.errors_path, 'rb')
        if self.errors is not None:
            self.stderr += self.errors.read()
        return self.stderr.decode(errors='replace')

    def close(self):
        self.read()
        self.read_errors()
        if self.errors is not None:
            self.errors.close()
        os.close(self.master)
        os.close(self.slave)
