"""A recording of each program's run, step by step, for the page's stepper:
made by book/record_gdb.py inside gdb, natively, or for a build that runs
under QEMU's user-mode emulator, through the emulator's gdb stub with a gdb
that reads its machine code (gdb-multiarch). The run is made as the book's
other runs are (observe.RunContext): the same environment, working folder,
executable path and input file as the walk-through and the probe."""
import json
import os
import subprocess
import tempfile
import time

from book import observe

HERE = os.path.dirname(os.path.abspath(__file__))


def record(context, program):
    """The recording (a dict), or {'unavailable': why}."""
    watchers = context.watchers
    if watchers.recorder is None:
        return {'unavailable': watchers.no_recorder}
    gdb, launcher, sysroot = watchers.recorder, watchers.launcher, watchers.sysroot
    input_file = context.input_file(program)
    with tempfile.TemporaryDirectory(prefix='recording ') as folder:
        output = os.path.join(folder, 'recording.json')
        settings = {'output': output, 'input': input_file, 'launch': launcher, 'sysroot': sysroot,
                    'calls_counted': context.can_count_calls(), 'watchpoints': context.watchpoints(program)[0]}
        started = time.time()
        # The C library's separate debug info, if installed, is not read: its
        # calls are run through, and reading it would take most of the time.
        try:
            command = observe.gdb_command(gdb, os.path.join(HERE, 'record_gdb.py'), settings, folder,
                                          context.executable(program), ['-iex', 'set debug-file-directory'])
            _, errors = observe.run_gdb(command, program, env=context.environment, cwd=context.folder,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return {'unavailable': 'gdb did not finish recording this run in ten minutes.'}
        try:
            with open(output, encoding='utf-8') as text:
                recording = json.load(text)
        except (OSError, ValueError):
            why = errors.decode(errors='replace').strip().splitlines()[-1:] or ['no output']
            return {'unavailable': 'gdb could not record this run (%s).' % why[0]}
    if 'unavailable' in recording:
        return recording
    if 'error' in recording:
        return {'unavailable': 'gdb could not record this run (%s).' % recording['error']}
    recording['input'] = context.text_of(input_file)
    check_calls(recording.get('calls'), context, program)
    recording['seconds'] = round(time.time() - started, 2)
    return recording


def check_calls(calls, context, program):
    """Where the recorder ran calls to their return without counting their calls
    (each taken to make what the earlier call with its arguments made), the
    run's calls as the book counted them (observe.count_with_valgrind): calls['count'];
    calls['checked'] says whether those counts, with the calls recorded, add up
    to it, and calls['made'] is the count's."""
    if not calls or all(not fold.get('as_earlier') and fold['calls'] is not None for fold in calls['folded']):
        return
    count = calls['count'] = context.counted_calls(program)
    calls['watchpoints'] = context.watchpoints(program)[1]
    if 'made' not in count:
        return
    functions = {fold['function'] for fold in calls['folded']}
    # A call too deep to record, run uncounted, leaves nothing to check the others by.
    calls['checked'] = all(fold['calls'] is not None for fold in calls['folded']) and all(
        calls['made'].get(function) == count['made'].get(function) for function in functions)
    calls['made'] = dict(calls['made'], **{function: count['made'].get(function, 0) for function in functions})


def output_lines(recording):
    """Each line of the output, with the step (1-based) whose instruction wrote
    it: the one before the first instruction after which it is there."""
    lines, written = [], ''
    ends = []
    text = recording['end']['stdout']
    start = 0
    while start < len(text):
        end = text.find('\n', start)
        end = len(text) if end < 0 else end + 1
        ends.append((start, end))
        start = end
    pending = list(ends)
    previous = None
    for number, step in enumerate(recording['steps'], 1):
        for index, instruction in enumerate(step['instructions']):
            if 'stdout' in instruction:
                written = instruction['stdout']
            while pending and len(written) >= pending[0][1]:
                start, end = pending.pop(0)
                lines.append({'text': text[start:end], 'step': previous[0] if previous else number,
                              'instruction': previous[1] if previous else index})
            previous = (number, index)
    for start, end in pending:  # written after main returned (at exit)
        lines.append({'text': text[start:end], 'step': None, 'instruction': None})
    return lines


def in_memory_at_edges(steps, fold):
    """The locals in memory at both steps beside a fold: their values there are
    the program's own. A value in a register is known only through the
    compiler's location list, which can be an instruction off (Clang's loop
    counters on A64): the steps show it, the fold's sentence does not."""
    if not 0 < fold['after'] < len(steps):
        return []
    edges = [steps[fold['after'] - 1]['frames'], steps[fold['after']]['frames']]
    if not all(edges):
        return []
    before, after = (frames[0].get('addresses', {}) for frames in edges)
    return [name for name in before if name in after]


def for_page(recording):
    """What the page's stepper needs: the recording as JSON to embed (made safe
    inside a script element), with each fold's line and the locals in memory
    on either side of it. What the page says of the steps and the folds, the
    page's scripts write (effect.js, folds.js)."""
    if 'unavailable' in recording:
        return {'unavailable': recording['unavailable']}
    recording = dict(recording)
    recording['output_lines'] = output_lines(recording)
    for fold in recording['folds']:
        # A loop counted in part has no line of its own: its last step recorded is in it.
        if fold.get('line') is None and 0 < fold['after'] <= len(recording['steps']):
            fold['line'] = recording['steps'][fold['after'] - 1]['line']
        fold['in_memory'] = in_memory_at_edges(recording['steps'], fold)
    embedded = json.dumps(recording, separators=(',', ':')).replace('</', '<\\/')
    return {'json': embedded, 'steps': len(recording['steps']), 'size': len(embedded),
            'load_offset': int(recording['load_offset'], 16), 'recording': recording}

