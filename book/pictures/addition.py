"""addition's picture: the registers that carry add's arguments in and its
result out, or, where the compiler did the sum itself, main handing it to
printf."""
import re

from instructions import meanings

from .drawing import ROW, Svg


def probe(debugged):
    """add's arguments at its first instruction and its result at its return,
    or that it was never called."""
    import gdb  # there is such a module only inside gdb
    gdb.Breakpoint('*add')
    debugged.start()
    if not debugged.running():
        return {'called': False}
    facts = debugged.architecture()
    first, second = facts['arguments']['other'][:2]  # gdb follows Linux builds alone
    names = (first, second, facts['result'])
    entry = [debugged.register(name) for name in names[:2]]
    gdb.execute('finish')
    return {'called': True, 'entry': entry, 'result': debugged.register(names[2])}


def int32(register):
    """The 32-bit int a register holds in its low half."""
    return int.from_bytes((register & 0xffffffff).to_bytes(4, 'little'), 'little', signed=True)


def printed_sum(runs):
    """(a, b, a + b) as the run printed them, or None."""
    shown = re.search(r'(-?\d+) \+ (-?\d+) = (-?\d+)', runs[0]['stdout'])
    return tuple(int(v) for v in shown.groups()) if shown else None


NO_SUM = 'The output shows no sum.'


def draw(facts, executable, runs, probe):
    if probe['called']:
        a, b = (int32(v) for v in probe['entry'])
        return registers_drawn(facts, a, b, int32(probe['result']),
                               'The argument registers at add\'s entry and the result register after '
                               'it returns, in this run (gdb stopped at add\'s first instruction, then '
                               'at its return).')
    summed = printed_sum(runs)
    if summed is None:
        return None, NO_SUM
    # What the run did: main passed the sum, worked out by the compiler, to printf.
    a, b, result = summed
    svg = Svg()
    svg.text(20, 22, 'add is never called: the compiler worked out %d + %d itself' % (a, b), 'label', 'start')
    svg.box(20, 52, 90, 'main')
    svg.line(112, 66, 200, 66)
    svg.box(202, 52, 260, 'printf(…, %d, %d, %d)' % (a, b, result), 'cell stored')
    caption = ('add was never called in this run: gdb\'s breakpoint on add was never reached. The '
               'compiler worked out %d + %d = %d while compiling and main hands the three numbers '
               'straight to printf, as this run printed them. (The Debug build makes the call.)'
               % (a, b, result))
    return svg.render(480, 100, 'main calls printf with the sum'), caption


def draw_unwatched(facts, executable, runs, why):
    summed = printed_sum(runs)
    if summed is None:
        return None, NO_SUM
    a, b, result = summed
    return registers_drawn(facts, a, b, result,
                           'No debugger watched this run (%s): the registers are those the calling '
                           'convention names, the values this run\'s output.' % why)


def registers_drawn(facts, a, b, result, caption):
    """The argument registers at add's entry and the result register after it returns."""
    machine = meanings.named(facts['arch'])
    arguments = machine['arguments'].get(facts['system'], machine['arguments']['other'])
    # add's int arguments and result: the registers' low 32 bits (edi, w0)
    names = tuple(meanings.part_name(machine, register, 32)
                  for register in (arguments[0], arguments[1], machine['result']))
    svg = Svg()
    svg.text(20, 22, 'at add\'s entry', 'label', 'start')
    svg.box(20, 34, 130, '%s = %d' % (names[0], a), 'cell')
    svg.box(20, 34 + ROW + 4, 130, '%s = %d' % (names[1], b), 'cell')
    svg.line(160, 70, 270, 70)
    svg.text(215, 62, 'add', 'label')
    svg.text(280, 22, 'after add returns', 'label', 'start')
    svg.box(280, 52, 130, '%s = %d' % (names[2], result), 'cell stored')
    return svg.render(430, 120, 'add\'s registers'), caption
