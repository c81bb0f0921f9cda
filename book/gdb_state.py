"""What gdb shows of the recorded program where it stands: its registers, its
frames with their arguments and locals (values, addresses, and where the debug
information has each at the pc), a frame's memory with its labels, the globals,
and the line of a pc. The recorder (book/record_gdb.py) runs the program and
decides where to stop; this reads it. It runs inside gdb only."""
import re
from typing import NamedTuple, Optional

import gdb

from book import gdbside, steps
from instructions import meanings

FRAME_BYTES = 512  # at most this much of a frame's memory, from the stack pointer up
GLOBAL_BYTES = 256  # globals larger than this are shown by value only


def alive():
    return gdb.selected_inferior().pid != 0 and gdb.selected_thread() is not None


def arch():
    return gdb.newest_frame().architecture()


def is_arm():
    return gdbside.architecture()['name'] == 'aarch64'


def register_names():
    """The registers a recording keeps, in its order."""
    return gdbside.architecture()['registers']


def registers(frame):
    values = {}
    for name in register_names():
        if name == 'nzcv':  # the condition flags: the top four bits of cpsr
            value = int(frame.read_register('cpsr')) & 0xf0000000
        else:
            value = int(frame.read_register(name)) & 0xffffffffffffffff
        values[name] = '0x%x' % value
    return values


def pc_of(frame=None):
    return int((frame or gdb.newest_frame()).pc())


def sp_of(frame=None):
    return int((frame or gdb.newest_frame()).read_register('sp')) & 0xffffffffffffffff


def own_code(program, pc):
    """Whether pc is in the program's own code: the executable, with line info."""
    line = gdb.find_pc_line(pc)
    return line.symtab is not None and line.symtab.objfile.filename == program.executable


def own_frame(program):
    """The newest frame, past the frames of code inlined from outside the
    program's own source (a C++ library header's strchr, inlined into the
    program's line): such code belongs to the line and frame it was inlined
    into, as a call into the C library does."""
    frame = gdb.newest_frame()
    while frame.type() == gdb.INLINE_FRAME and frame.older() is not None:
        # (where its code is from: the symbol's own symtab is the program's file)
        where = frame.find_sal()
        if where.symtab is not None and where.symtab.fullname() == program.source:
            break
        frame = frame.older()
    return frame


def text(value):
    try:
        return str(value)
    except gdb.error as error:
        return '<%s>' % error


class Variable(NamedTuple):
    name: str
    shown: str  # the value as gdb prints it
    address: Optional[int]  # where it is in memory, if it is
    size: Optional[int]
    argument: bool
    constant: bool  # a value the debug information holds: no memory, no register
    line: int  # where it is declared
    static: bool  # set before the program starts, not by its line


def variables(frame):
    """The arguments and the locals in scope at the frame's pc, outermost block
    first. Of two with one name, the one in the innermost block, as gdb's print
    takes it."""
    found, seen = [], set()
    try:
        block = frame.block()
    except RuntimeError:
        return found
    while block is not None:
        inner = []
        for symbol in block:
            if not (symbol.is_argument or symbol.is_variable or symbol.is_constant) \
                    or symbol.name in seen or symbol.is_function:
                continue
            seen.add(symbol.name)
            address, size = None, None
            try:
                value = symbol.value(frame)
                size = value.type.sizeof
                # A value that is not in memory has no address. Asking for one
                # anyway would have gdb make room in the program (a call to
                # malloc), so it is asked only of a value that is all there.
                if not symbol.is_constant and not value.is_optimized_out:
                    try:
                        if value.address is not None:
                            address = int(value.address)
                    except gdb.error:
                        address = None
                shown = text(value)
            except (gdb.error, RuntimeError) as error:
                shown = '<%s>' % error
            inner.append(Variable(symbol.name, shown, address, size, symbol.is_argument, symbol.is_constant,
                                  symbol.line, symbol.addr_class == gdb.SYMBOL_LOC_STATIC))
        found = inner + found
        if block.function is not None:
            break
        block = block.superblock
    return found


WHERE = {}  # (pc, name) -> where the debug information has the variable there


def register_part(register, size):
    """The name of a register's low size bytes: eax for 4 of rax, w0 for 4 of x0."""
    if size is None or size >= 8:
        return register
    return meanings.part_name(gdbside.architecture(), register, size * 8)


def location_at(said, pc, size):
    """Where gdb's "info address" (said) has a variable at pc: a register's name
    (its low size bytes: eax), 'memory', 'constant', 'nowhere' (a location list
    with no range for pc, or optimized out), 'computed from <registers>' (a value
    gdb works out, kept in no one place), 'computed from its value on entry'; or
    None where said is none of these."""
    if ' is multi-location:' in said:
        ranges = re.split(r'\n\s*(?:Base address 0x[0-9a-f]+\s+)?Range ', said)[1:]
        for part in ranges:
            found = re.match(r'(0x[0-9a-f]+)-(0x[0-9a-f]+): (.*)', part, re.S)
            if found and int(found.group(1), 16) <= pc < int(found.group(2), 16):
                return location_of(found.group(3), size)
        return 'nowhere'
    return location_of(said.split(' is ', 1)[-1], size)


def location_of(text, size):
    if 'optimized out' in text:
        return 'nowhere'
    if 'constant' in text and 'DWARF' not in text:
        return 'constant'
    found = re.match(r'(?:a variable|an argument) in (?:register )?\$(\w+)', text)
    if found:
        return register_part(found.group(1), size)
    if 'DWARF expression' in text:
        if 'DW_OP_entry_value' in text or 'DW_OP_GNU_entry_value' in text:
            return 'computed from its value on entry'
        if 'DW_OP_stack_value' in text:
            used = sorted(set(re.findall(r'\[\$(\w+)\]', text)))
            if not used and not re.search(r'DW_OP_(fbreg|breg|reg|deref)', text):
                return 'constant'  # worked out from numbers and addresses alone
            return 'computed from %s' % ' and '.join(used) if used else 'computed'
        if re.search(r'DW_OP_(fbreg|breg\d+|addr)\b', text) and 'DW_OP_piece' not in text:
            return 'memory'
        return None
    if re.search(r'static storage|frame base|at address|offset', text):
        return 'memory'
    return None


def where_of(frame, variable, pc):
    """Where the debug information has a frame's variable at pc (the frame's,
    or in a caller, the call instruction's), as location_at says; asked of gdb
    once per pc and name."""
    key = (pc, variable.name)
    if key not in WHERE:
        frame.select()
        try:
            said = gdb.execute('info address %s' % variable.name, to_string=True)
        except gdb.error:
            said = ''
        finally:
            gdb.newest_frame().select()
        WHERE[key] = location_at(said, pc, variable.size)
    return WHERE[key]


def frames(program, calls=(), lines_run=None):
    """The program's frames, innermost first. calls: the call numbers of the
    frames that are calls (not code inlined), innermost first; lines_run
    (steps.LinesRun) tells which locals their lines have not set yet."""
    chain, frame = [], own_frame(program)
    real = 0  # the frames that are calls of their own, before this one
    # A caller's pc is the return address: the call is the instruction before it.
    while frame is not None and own_code(
            program, frame.pc() - (1 if chain and frame.type() != gdb.INLINE_FRAME else 0)):
        at = frame.pc() - (1 if chain and frame.type() != gdb.INLINE_FRAME else 0)
        name = frame.name() or '??'
        entry = {'function': name, 'pc': '0x%x' % frame.pc(), 'args': {}, 'locals': {}, 'addresses': {}}
        call = calls[real] if real < len(calls) else None
        for variable in variables(frame):
            where = where_of(frame, variable, at)
            if where is not None:
                entry.setdefault('where', {})[variable.name] = where
            entry['args' if variable.argument else 'locals'][variable.name] = variable.shown
            if variable.argument:
                entry['locals'][variable.name] = variable.shown
            if variable.address is not None:
                entry['addresses'][variable.name] = '0x%x' % variable.address
            if variable.constant:
                entry.setdefault('constants', []).append(variable.name)
            elif not (variable.argument or variable.static) and lines_run is not None and call is not None:
                state = lines_run.state_of(call, name, variable.name, variable.line, variable.shown,
                                           variable.address is not None,
                                           variable.address is not None and variable.address >= sp_of(),
                                           variable.address)
                if state != 'set':
                    entry.setdefault(state.replace(' ', '_'), []).append(variable.name)
        chain.append(entry)
        if name == 'main':
            break
        if frame.type() != gdb.INLINE_FRAME:
            real += 1
        frame = frame.older()
    return chain


def pass_values(program, unset):
    """What a loop's pass is sampled for: the innermost frame's arguments and
    locals that hold a number (not those of unset, whose lines have not run),
    and the registers, as text."""
    frame = own_frame(program)
    return {'locals': {variable.name: variable.shown for variable in variables(frame)
                       if not variable.constant and variable.name not in unset
                       and not variable.shown.startswith(('<', '{', '"'))},
            'registers': registers(frame)}


def loop_words(region, names=None):
    """The registers and the 4-byte words of region (start, size) as they are now,
    as steps.words gives them; names: only these."""
    frame = gdb.newest_frame()
    if names is None:
        return steps.words(registers(frame), region[0], read_bytes(region[0], region[1]))
    values = {name: '0x%x' % (int(frame.read_register(name)) & 0xffffffffffffffff)
              for name in register_names() if name in names}
    data = read_bytes(region[0], region[1]) if any(name.startswith('[') for name in names) else b''
    return steps.words(values, region[0], data, names)


def frame_memory(program, not_set=()):
    """The innermost frame's bytes from the stack pointer up to where the caller's
    stack pointer was, labelled: its locals and arguments, the registers it saved,
    the return address. Bytes no name covers are left unlabelled; those of a
    local named in not_set are leftovers, whatever was there before its line."""
    frame = own_frame(program)
    sp = sp_of(frame)
    caller = frame.older()
    top = sp_of(caller) if caller is not None else sp
    if not sp < top <= sp + FRAME_BYTES:
        top = sp + min(FRAME_BYTES, 64)
    labels = []
    for variable in variables(frame):
        address, size = variable.address, variable.size
        if address is not None and size and sp <= address < top:
            kind = 'argument' if variable.argument else 'leftover' if variable.name in not_set else 'local'
            labels.append([address - sp, min(size, top - address), variable.name, kind])
    labels += [[offset, size, label, kind] for offset, size, label, kind in saved_registers(frame, sp)
               if offset < top - sp]
    labels.sort()
    data = bytes(gdb.selected_inferior().read_memory(sp, top - sp))
    return {'start': '0x%x' % sp, 'bytes': data.hex(), 'labels': labels}


SAVED = {}  # pc -> where the frame's saved registers are, from the stack pointer


def saved_registers(frame, sp):
    """Where the frame has saved registers, as gdb's "info frame" says, counted from
    the stack pointer: the same at each visit of the same pc, so asked once per pc
    (it is slow: under QEMU it reads every register the processor has)."""
    pc = pc_of(frame)
    if pc not in SAVED:
        found = []
        saved = gdb.execute('info frame', to_string=True).split('Saved registers:', 1)
        if len(saved) == 2:
            for register, address in re.findall(r'(\w+) at (0x[0-9a-f]+)', saved[1]):
                offset = int(address, 16) - sp
                if offset < 0:
                    continue
                facts = gdbside.architecture()
                if register in (facts['pc'], facts['link']):
                    # A64's link register: what it saves is where to return
                    found.append((offset, 8, 'return address', 'return'))
                else:
                    found.append((offset, 8, 'saved ' + register, 'saved'))
        SAVED[pc] = found
    return SAVED[pc]


def read_bytes(address, size):
    return bytes(gdb.selected_inferior().read_memory(address, size))


CALLER_SP = {}  # pc -> where gdb has main's caller's stack pointer, from the stack pointer


def unwound(program, count):
    """For each of the innermost count frames, None where it is code inlined into
    the next, else the stack pointer gdb unwinds for its caller, or -1 where it
    does not say. gdb unwinds no frame past main's; where main is the innermost,
    its "frame at" (the stack pointer before the call) is what it would unwind,
    the same at each visit of a pc."""
    found, frame = [], own_frame(program)
    while frame is not None and len(found) < count:
        caller = frame.older()
        if frame.type() == gdb.INLINE_FRAME:
            found.append(None)
        elif caller is not None:
            found.append(sp_of(caller))
        elif not found:
            pc, sp = pc_of(frame), sp_of(frame)
            if pc not in CALLER_SP:
                at = re.search(r'frame at (0x[0-9a-f]+)', gdb.execute('info frame', to_string=True))
                CALLER_SP[pc] = int(at.group(1), 16) - sp if at else None
            found.append(-1 if CALLER_SP[pc] is None else sp + CALLER_SP[pc])
        else:
            found.append(-1)
        frame = caller
    return found + [-1] * (count - len(found))


def the_globals():
    """The variables defined at file scope by the program's source."""
    main = gdb.lookup_global_symbol('main')
    if main is None or main.symtab is None:
        return []
    symtab, found, seen = main.symtab, [], set()
    for block in (symtab.global_block(), symtab.static_block()):
        for symbol in block:
            if (symbol.is_variable and not symbol.is_function and symbol.symtab is not None
                    and symbol.symtab.filename == symtab.filename and symbol.name not in seen):
                seen.add(symbol.name)
                found.append(symbol)
    return found


def globals_now(symbols):
    values = {}
    for symbol in symbols:
        try:
            value = symbol.value()
            entry = {'value': text(value), 'address': '0x%x' % int(value.address),
                     'size': value.type.sizeof, 'type': str(value.type)}
            if value.type.sizeof <= GLOBAL_BYTES:
                entry['bytes'] = bytes(gdb.selected_inferior().read_memory(
                    int(value.address), value.type.sizeof)).hex()
            values[symbol.name] = entry
        except (gdb.error, RuntimeError):
            pass
    return values


def line_of(program, pc):
    """The line of the program's source the instruction at pc belongs to, and
    where the line table's run holding pc starts. Code inlined from a header
    belongs to the program's line that it was inlined into."""
    line = gdb.find_pc_line(pc)
    start = int(line.pc)
    if line.symtab is not None and line.symtab.fullname() != program.source and pc == pc_of():
        frame = gdb.newest_frame()
        while frame is not None:
            where = frame.find_sal()
            if where.symtab is not None and where.symtab.fullname() == program.source:
                return where.line, start
            frame = frame.older()
    return line.line, start
