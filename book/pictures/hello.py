"""hello's picture: the bytes handed to the write system call."""
from .drawing import CELL, ROW, Svg, bytes_row


def probe(debugged):
    """Stops at the write system call: its descriptor, and the bytes it is given."""
    import gdb  # there is such a module only inside gdb
    gdb.execute('catch syscall write')
    debugged.start()
    # write(descriptor, address, length): the first three argument registers
    names = tuple(debugged.architecture()['arguments']['other'][:3])  # write's: gdb follows Linux builds alone
    descriptor, address, length = (debugged.register(name) for name in names)
    data = gdb.selected_inferior().read_memory(address, length).tobytes()
    if not data:
        raise gdb.GdbError('write was given no bytes')
    return {'descriptor': descriptor, 'address': address, 'bytes': list(data)}


def draw(facts, executable, runs, probe):
    return write_drawn(probe['bytes'], probe['descriptor'],
                       'gdb stopped at the write system call and read its arguments and the bytes')


def draw_unwatched(facts, executable, runs, why):
    return write_drawn(list(runs[0]['raw']), 1,
                       'no debugger watched this run (%s): the bytes are those the program wrote to '
                       'its standard output, descriptor 1' % why)


def write_drawn(data, descriptor, how):
    svg = Svg()
    svg.text(20, 20, 'write(%d, buf, %d):' % (descriptor, len(data)), 'label', 'start')
    bytes_row(svg, 20, 46, data)
    svg.text(20, 46 + ROW + 34, 'buf[0] … buf[%d]' % (len(data) - 1), 'small', 'start')
    caption = 'The %d bytes handed to write on descriptor %d in this run: %s.' % (len(data), descriptor, how)
    return svg.render(40 + len(data) * CELL, 130, 'The bytes of the write'), caption
