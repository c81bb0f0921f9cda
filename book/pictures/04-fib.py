"""04-fib's picture: the calls of fib as gdb saw them, a tree of them (or, for
too many to draw one by one, the deepest path and how many calls each depth
made), and main's result left as the exit status."""
import os
import time
from collections import Counter

from .drawing import ROW, Svg

WATCHED = 64  # the first calls watched one by one: enough to draw (fib(30) makes 1.6 million)
FIB_LEAVES = 12  # a wider tree of calls is drawn level by level
# The rest are counted by a breakpoint gdb lets by, COUNT_CHUNK hits at a time:
# no call stops the program but one in COUNT_CHUNK, where the probe says how far
# it got, and stops the run once it has watched for WATCH_SECONDS.
COUNT_CHUNK = 20000
WATCH_SECONDS = 12
# The book counts the run's calls itself (valgrind, observe.count_with_valgrind): the
# probe is given that count, and needs none of its own.
COUNTS_CALLS = True


def probe(debugged):
    """The first WATCHED calls of fib in the order they were made: each one's
    argument, how deep it is and what it returned; and the calls of fib counted
    in all, and whether the run was watched to its end. Where the book has
    counted the calls and the machine is x86-64, the probe stops only at the
    first calls and at their returns (watched); elsewhere gdb counts every
    call (counting)."""
    import gdb
    count = debugged.calls_counted or {}
    # Counted by the book, or too many for it to count: either way, gdb's own
    # count would stop the program at every call.
    if debugged.watchpoints and ('made' in count or count.get('too_long')):
        return watched(debugged, count)
    return counting(debugged)


def watched(debugged, count):
    """The first WATCHED calls, each with the value it returned, with a stop at
    each of them and at each of their returns: a read watchpoint on the word
    the call pushed its return address into, which only that call's ret reads
    (the calls it makes push theirs further down). The watched calls return
    innermost first, so one watchpoint at a time, on the innermost call not yet
    returned, sees each return; the calls after the first WATCHED run at full
    speed, the book's count (count, observe.count_with_valgrind) giving how many there
    were, or saying why there is none."""
    import gdb
    calls, waiting = [], []  # waiting: (call, the word of its return address, where it returns), innermost last
    call_stop = gdb.Breakpoint('fib', internal=True)
    watch = {'slot': None, 'breakpoint': None}

    def watch_return(slot):
        if watch['slot'] == slot:
            return
        if watch['breakpoint'] is not None and watch['breakpoint'].is_valid():
            watch['breakpoint'].delete()
        watch['slot'], watch['breakpoint'] = slot, None
        if slot is not None:
            watch['breakpoint'] = gdb.Breakpoint('*(unsigned long *)0x%x' % slot, gdb.BP_WATCHPOINT,
                                                 gdb.WP_READ, internal=True)

    hits, unread = 0, None
    debugged.start()
    while debugged.running():
        frame = gdb.newest_frame()
        sp, pc = debugged.register('rsp'), debugged.register('rip')
        if waiting and pc == waiting[-1][2] and sp == waiting[-1][1] + 8:
            call = waiting.pop()[0]
            call['result'] = int(gdb.parse_and_eval('$rax').cast(call.pop('type')))
        elif call_stop.is_valid() and call_stop.hit_count > hits:
            hits = call_stop.hit_count
            depth, outer = 0, frame
            while outer is not None:
                if outer.name() and outer.name().startswith('fib'):
                    depth += 1
                outer = outer.older()
            call = {'n': debugged.value('n'), 'depth': depth, 'result': None}
            calls.append(call)
            caller = frame.older()
            # A call of its own (not code inlined into its caller), of a function
            # the debug information gives a type (what it returns), whose return
            # address lies where the caller's stack pointer says.
            if frame.type() != gdb.INLINE_FRAME and caller is not None and frame.function() is not None:
                slot = (int(caller.read_register('sp')) & 0xffffffffffffffff) - 8
                back = int(gdb.parse_and_eval('*(unsigned long *)0x%x' % slot))
                if back == caller.pc():
                    call['type'] = frame.function().type.target()
                    waiting.append((call, slot, back))
            if len(calls) >= WATCHED:
                call_stop.delete()
        watch_return(waiting[-1][1] if waiting else None)
        try:
            gdb.execute('continue', to_string=True)
        except gdb.error:
            if watch['breakpoint'] is None:
                raise
            # A watchpoint the processor could not take: the results go unread.
            watch_return(None)
            waiting.clear()
            unread = 'the processor could not take the watchpoint on a call\'s return'
            gdb.execute('continue', to_string=True)
    for call in calls:
        call.pop('type', None)
    if not calls:
        raise gdb.GdbError('fib was never called')
    counted = count.get('made', {}).get('fib')
    return {'calls': calls, 'complete': counted == len(calls), 'counted': counted, 'finished': True,
            'seconds': 0, 'how': 'valgrind', 'uncounted': count.get('unavailable'), 'unread': unread}


def counting(debugged):
    """The probe where the book has no count of the calls: gdb counts them, at
    a breakpoint it lets by COUNT_CHUNK times between stops, for at most
    WATCH_SECONDS."""
    import gdb  # there is such a module only inside gdb, and so are its breakpoints' classes
    calls = []

    class Return(gdb.FinishBreakpoint):
        """Notes the result of a call when it returns."""

        def __init__(self, frame, call):
            super().__init__(frame, internal=True)
            self.call = call

        def stop(self):
            if self.return_value is not None:
                self.call['result'] = int(self.return_value)
            return False

        def out_of_scope(self):
            pass

    class Call(gdb.Breakpoint):
        """Notes each call of fib and how deep it is, and sets a breakpoint at its return."""

        def stop(self):
            if len(calls) >= WATCHED:
                # Enough to draw; the rest are counted, not watched.
                self.enabled = False
                return False
            frame, depth = gdb.newest_frame(), 0
            while frame is not None:
                if frame.name() and frame.name().startswith('fib'):
                    depth += 1
                frame = frame.older()
            call = {'n': debugged.value('n'), 'depth': depth, 'result': None}
            calls.append(call)
            Return(gdb.newest_frame(), call)
            return False

    Call('fib')
    counter = gdb.Breakpoint('fib', internal=True)
    counter.ignore_count = COUNT_CHUNK
    started = time.time()
    debugged.start()
    seconds = 0
    while debugged.running():  # stopped at the counter, COUNT_CHUNK calls later
        seconds = time.time() - started
        # Straight to the file: gdb's sys.stderr would wait for gdb to print it.
        os.write(2, ('progress: %s calls of fib counted for the picture, %.0f s\n'
                     % (format(counter.hit_count, ','), seconds)).encode())
        if seconds > WATCH_SECONDS:
            break
        counter.ignore_count = COUNT_CHUNK
        gdb.execute('continue')
    if not calls:
        raise gdb.GdbError('fib was never called')
    counted, finished = counter.hit_count, not debugged.running()
    return {'calls': calls, 'complete': finished and counted == len(calls), 'counted': counted,
            'finished': finished, 'seconds': round(seconds)}


def argument(call):
    """A call's n as gdb read it, or "?" where it could not (a build without
    debug info)."""
    return '?' if call['n'] is None else call['n']


def result(call):
    """What a call returned, or "?" where gdb did not see it return."""
    return '?' if call['result'] is None else call['result']


def first_result(root, status, probe):
    """The caption's sentence on the first call's result: the exit status where
    gdb saw it returned; else why it is not shown, never a value it was not."""
    if root['result'] is not None:
        return 'The first call\'s result, %s, left main as the exit status, %d.' % (root['result'], status)
    if root['n'] is None:
        why = ('gdb could not read the calls\' arguments and results (this build has no debug information: '
               'they are marked ?)')
    else:
        why = ('gdb did not see the first call return (a call it did not see return is marked ?: %s)'
               % (probe.get('unread') or 'the run was stopped before it returned'))
    return '%s; the exit status, %d, is that of the same program run unwatched.' % (why[0].upper() + why[1:], status)


def draw_unwatched(facts, executable, runs, why):
    status = runs[0]['status']
    svg = Svg()
    svg.box(20, 30, 110, 'main')
    svg.line(130, 44, 200, 44)
    svg.box(200, 30, 200, 'exit status %d' % status, 'cell stored')
    caption = ('No debugger watched this run (%s), so its calls of fib are not drawn: '
               'main\'s result left as the exit status, %d.' % (why, status))
    return svg.render(420, 80, 'The exit status'), caption


def draw(facts, executable, runs, probe):
    status = runs[0]['status']
    svg = Svg()
    calls = probe['calls']
    # The calls come in the order they were made, each with its depth: a call's
    # parent is the last call before it one level up.
    parents, last = [], {}
    for index, call in enumerate(calls):
        parents.append(last.get(call['depth'] - 1))
        last[call['depth']] = index
    children = {i: [j for j, parent in enumerate(parents) if parent == i] for i in range(len(calls))}
    position, leaves = {}, [0]

    def place(i):
        if children[i]:
            for child in children[i]:
                place(child)
            position[i] = sum(position[c] for c in children[i]) / len(children[i])
        else:
            position[i] = leaves[0]
            leaves[0] += 1

    for root in (i for i, parent in enumerate(parents) if parent is None):
        place(root)
    deepest = max(range(len(calls)), key=lambda i: (calls[i]['depth'], -i))
    path, node = set(), deepest
    while node is not None:
        path.add(node)
        node = parents[node]
    if leaves[0] > FIB_LEAVES or not probe.get('complete', True):
        return levels_drawn(calls, path, status, probe)
    width, levels = 84, max(call['depth'] for call in calls)
    spot = {i: (20 + position[i] * width, 80 + (calls[i]['depth'] - 1) * 90) for i in position}
    for i, parent in enumerate(parents):
        if parent is not None:
            (x1, y1), (x2, y2) = spot[parent], spot[i]
            svg.line(x1 + 38, y1 + 48, x2 + 38, y2 - 2, 'deep' if i in path else 'edge')
    for i, (x, y) in spot.items():
        call = calls[i]
        svg.box(x, y, 76, 'fib(%s)' % argument(call), 'cell stored' if i in path else 'cell', data=call_data(calls, i))
        svg.text(x + 38, y + 42, '#%d → %s' % (i + 1, result(call)), 'small')
    root = min(position, key=lambda i: calls[i]['depth'])
    x, y = spot[root]
    svg.line(x + 38, y, x + 38, 34)
    svg.text(x + 48, 26, main_returns(calls[root], status), 'label', 'start')
    chain = ' → '.join('fib(%s)' % argument(calls[i]) for i in sorted(path, key=lambda i: calls[i]['depth']))
    caption = ('The %d call%s of fib in this run, as gdb saw them, numbered in the order they were made, '
               'each with the value it returned. Hatched boxes and the thick dashed edges: the deepest '
               'path, %s, %d calls deep. %s'
               % (len(calls), 's' * (len(calls) != 1), chain, levels, first_result(calls[root], status, probe)))
    return svg.render(max(int(40 + leaves[0] * width), 420), 80 + levels * 90, 'The calls of fib'), caption


def levels_drawn(calls, path, status, probe):
    """The calls of fib, too many to draw one by one: the deepest path, a call per
    level, and beside it how many calls were made at that level, where gdb
    watched every call; where it watched the first ones and counted the rest,
    the deepest path among those it watched and the count."""
    if not probe.get('complete', True):
        return counted_drawn(calls, path, status, probe)
    svg = Svg()
    per_level = Counter(call['depth'] for call in calls)
    on_path = sorted(path, key=lambda i: calls[i]['depth'])
    root = on_path[0]
    svg.text(20, 22, main_returns(calls[root], status), 'label', 'start')
    svg.text(300, 54, 'calls made at this depth', 'small', 'start')
    y = 64
    for call in path_drawn(svg, calls, on_path, y):
        count = per_level[call['depth']]
        svg.box(300, y, 70, count, 'cell')
        svg.rect(380, y + 6, max(2, min(300, count * 300 / max(per_level.values()))), ROW - 18, 'cell far')
        y += ROW + 20
    chain = ' → '.join('fib(%s)' % argument(calls[i]) for i in on_path)
    caption = ('The %s calls of fib in this run, as gdb saw them: too many to draw one by one, so '
               'the picture shows the deepest path, %s (hatched, %d calls deep), and beside each of '
               'its calls how many calls of fib were made at that depth, with a bar of that length. %s'
               % (format(len(calls), ','), chain, len(on_path), first_result(calls[root], status, probe)))
    return svg.render(700, y + 10, 'The calls of fib, level by level'), caption


def main_returns(root, status):
    if root['result'] is None:
        return 'exit status %d (the run, unwatched)' % status
    return 'main returns %s: exit status %d' % (root['result'], status)


def call_data(calls, i):
    """What the page needs to link a call's box to the step where the call
    starts: its number in the order the calls were made, its depth, its n."""
    return {'call': i + 1, 'depth': calls[i]['depth'], 'argument': argument(calls[i])}


def path_drawn(svg, calls, on_path, y):
    """Draws the calls on the path one under the other from y, each with what it
    returned ("?" where it had not returned), a row apart; yields each call
    when its row is drawn, for the caller to add to the row."""
    for index, i in enumerate(on_path):
        call = calls[i]
        if index:
            svg.line(20 + 60, y - 20, 20 + 60, y - 2, 'deep')
        svg.box(20, y, 120, 'fib(%s)' % argument(call), 'cell stored', data=call_data(calls, i))
        svg.text(150, y + 19, '→ %s' % result(call), 'label', 'start')
        yield call
        y += ROW + 20


def counted_drawn(calls, path, status, probe):
    """The calls of fib, more than gdb watched one by one: the deepest path among
    the first ones, with what each returned, and the calls counted in all."""
    svg = Svg()
    on_path = sorted(path, key=lambda i: calls[i]['depth'])
    root = calls[on_path[0]]
    counted = format(probe['counted'], ',') if probe['counted'] is not None else None
    svg.text(20, 22, main_returns(root, status), 'label', 'start')
    svg.text(300, 54, 'the calls of fib not counted' if counted is None else
             '%s calls of fib counted%s' % (counted, '' if probe['finished'] else ' (then stopped)'), 'small', 'start')
    y = 64
    for _ in path_drawn(svg, calls, on_path, y):
        y += ROW + 20
    chain = ' → '.join('fib(%s)' % argument(calls[i]) for i in on_path)
    if probe.get('how') == 'valgrind' and counted is None:
        counts = ('The calls of fib in this run were too many to draw one by one, and were not counted: %s. '
                  % probe['uncounted'])
        result = first_result(root, status, probe)
    elif probe.get('how') == 'valgrind':
        counts = ('The %s calls of fib in this run, counted by valgrind (its tool callgrind counts every call '
                  'without stopping the program) in a run of its own with the same input and environment: too '
                  'many to draw one by one. ' % counted)
        result = first_result(root, status, probe)
    elif probe['finished']:
        counts = ('The %s calls of fib in this run, counted by gdb at a breakpoint it let by: too many to '
                  'draw one by one. ' % counted)
        result = first_result(root, status, probe)
    else:
        counts = ('gdb counted %s calls of fib in %d s, and the book stopped the run there, before it '
                  'ended: it watches a run for at most %d s. ' % (counted, probe['seconds'], WATCH_SECONDS))
        result = ('The calls marked ? had not returned by then; the exit status, %d, is that of the '
                  'same program run unwatched.' % status)
    caption = (counts + 'gdb watched the first %d one by one%s; the picture shows the deepest path among them, '
               '%s (hatched, %d calls deep), each with the value it returned. '
               % (len(calls), ' and let the rest run without a stop' if probe.get('how') == 'valgrind' else '',
                  chain, len(on_path))
               + result)
    return svg.render(700, y + 10, 'The calls of fib, counted'), caption
