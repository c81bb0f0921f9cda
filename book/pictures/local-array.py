"""local-array's picture: func's frame on the stack, slot by slot, with x and
value where the compiler keeps them, and how far away the globals lie. Only a
debugger sees the stack; without one, x's printed values and where .data is."""
import re

from .drawing import ROW, Svg, hexadecimal, printed


def probe(debugged):
    """Stops at func's first printf: the stack pointer, the frame, the saved
    registers' slots, x and value, and where the sections lie."""
    import gdb  # there is such a module only inside gdb
    debugged.break_at_line(debugged.line_of('printf', inside='func'))
    debugged.start()
    inlined = gdb.selected_frame().type() == gdb.INLINE_FRAME
    about = gdb.execute('info frame', to_string=True)
    frame = re.search(r'frame at (0x[0-9a-f]+)', about)
    # "Saved registers:\n  rbx at 0x7ffe..., rip at 0x7ffe...": the slots that hold them
    saved = {int(address, 16): name for name, address in
             re.findall(r'(\w+) at (0x[0-9a-f]+)', about.split('Saved registers:')[-1])
             } if 'Saved registers:' in about else {}
    x = {'address': debugged.value('&x'), 'values': []}
    for i in range(debugged.value('sizeof(x) / sizeof(x[0])') or 0):
        x['values'].append(debugged.value('x[%d]' % i))
    return {'sp': debugged.register('sp'), 'frame': int(frame.group(1), 16) if frame else None,
            'x': x, 'value': {'address': debugged.value('&value'), 'value': debugged.value('value')},
            'saved': {str(address): name for address, name in saved.items()},
            'inlined': inlined, 'sections': debugged.sections(), 'main': debugged.value('(long)&main')}


def printed_x(runs):
    return [value for _, value in sorted((int(k[2:-1]), v) for k, v in printed(runs[0], r'x\[\d+\]').items())]


def draw_unwatched(facts, executable, runs, why):
    x = printed_x(runs)
    svg, left = Svg(), 30
    data = executable.sections.get('.data')
    for i, value in enumerate(x):
        svg.box(left + 140, 40 + i * ROW, 150, 'x[%d] = %d' % (i, value))
    svg.text(left + 130, 59, 'func\'s frame', 'label', 'end')
    if data:
        svg.box(left + 460, 40, 220, '.data at %s' % hexadecimal(data[0]), 'cell far')
    caption = ('x\'s values as this run printed them. No debugger could stop this run (%s), so '
               'its stack addresses are unknown; the globals\' section .data is shown at the '
               'address objdump gives it in the executable.' % why)
    return svg.render(720, 60 + max(len(x), 1) * ROW, 'func\'s frame'), caption


def draw(facts, executable, runs, probe):
    svg, left = Svg(), 30
    sp, frame = probe['sp'], probe['frame'] or probe['sp'] + 8 * 8
    x_address = probe['x']['address']
    x_values = probe['x']['values'] or printed_x(runs)
    local = probe.get('value') or {}
    value_address, value_value = local.get('address'), local.get('value')
    saved = {int(address): name for address, name in (probe.get('saved') or {}).items()}
    inlined = probe.get('inlined')
    owner = 'main' if inlined else 'func'
    slots = (frame - sp) // 8
    svg.text(left + 150, 20, 'the stack, in %s (higher addresses up)' % owner, 'small')
    for slot in range(slots):
        address = frame - 8 * (slot + 1)
        y = 30 + slot * ROW
        words_shown, kind = '', 'cell faint'
        if x_address is not None and x_address <= address < x_address + 8 * len(x_values):
            index = (address - x_address) // 8
            words_shown, kind = 'x[%d] = %s' % (index, x_values[index]), 'cell stored'
        elif value_address is not None and value_address <= address < value_address + 8:
            words_shown, kind = 'value = %s' % value_value, 'cell stored'
        elif saved.get(address) in ('rip', 'pc'):
            words_shown, kind = 'return address', 'cell'
        elif address in saved:
            words_shown, kind = 'saved %s' % saved[address], 'cell'
        elif slot == 0 and not saved:
            words_shown = 'return address'
        else:
            words_shown = 'unused'
        svg.box(left + 70, y, 160, words_shown, kind)
        offset = address - sp
        svg.text(left + 240, y + 19, '%s  (sp + %d)' % (hexadecimal(address), offset), 'small', 'start')
    bottom = 30 + slots * ROW
    svg.text(left + 60, bottom - ROW + 19, 'sp →', 'label', 'end')
    if value_address is None:
        # value has no memory: the compiler uses its 5 where it is needed.
        svg.box(left + 470, 30, 150, 'value = %s' % (value_value if value_value is not None else '?'),
                'cell far')
        svg.text(left + 470, 30 + ROW + 8, 'no memory: a constant', 'small', 'start')
    globals_at = probe['sections'].get('.data') or probe['sections'].get('.bss')
    far = ''
    if globals_at:
        y = bottom + 50
        svg.line(left + 150, bottom + 4, left + 150, y - 6, 'dashed')
        svg.box(left + 70, y, 160, '.data: globals', 'cell far')
        svg.text(left + 240, y + 19, hexadecimal(globals_at[0]), 'small', 'start')
        distance = sp - globals_at[0]
        svg.text(left + 160, bottom + 30, '%s bytes (%.1f TiB) further down' % (
            format(distance, ','), distance / 2 ** 40) if distance > 0 else 'elsewhere', 'label', 'start')
        far = (' The globals (.data, from %s) lie %s bytes away from the stack.'
               % (hexadecimal(globals_at[0]), format(abs(distance), ',')))
        bottom = y + ROW + 10
    where = ('x is at %s, %d bytes above the stack pointer.' % (hexadecimal(x_address), x_address - sp)
             if x_address is not None else 'x is not in memory in this build: the compiler keeps its '
             'values elsewhere, so no slot of the frame holds it.')
    if value_address is not None:
        where += ' value is at %s, %d bytes above the stack pointer.' % (hexadecimal(value_address),
                                                                         value_address - sp)
    else:
        where += (' value has no memory at all: it never changes, so the compiler uses its %s where '
                  'it is needed (it passes %s + 9 to printf as a constant).' % (value_value, value_value))
    who = ('func\'s frame in this run, stopped by gdb at its first printf' if not inlined else
           'main\'s frame in this run, stopped by gdb at func\'s first printf. In this build func is '
           'inlined into main: its code is part of main\'s, so its locals have no frame of their own, '
           'and the frame drawn is main\'s')
    caption = ('%s. From the stack pointer sp = %s (the walk-through\'s $sp) up to the caller\'s '
               'frame at %s, in 8-byte slots. %s%s'
               % (who, hexadecimal(sp), hexadecimal(frame), where, far))
    return svg.render(720 if value_address is None else 560, bottom + 10,
                      '%s\'s frame and the globals' % owner), caption
