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


def counted_fold_text(fold):
    """What a fold of a loop counted in part says: how far it was counted, and
    its passes in all where they were worked out (fold['worked_out'])."""
    worked = fold.get('worked_out')
    if worked and worked.get('stopped'):
        return ('The rest of the loop, not recorded: gdb counted {:,} more pass{} at a breakpoint, then let the '
                'loop run on uncounted, and the run was stopped before the loop ended (see above).'.format(
                    fold['counted'], 'es' * (fold['counted'] != 1)))
    if not worked:
        return ('The rest of the loop, run but not recorded: gdb counted {:,} more pass{} at a breakpoint, '
                'then let the loop run on uncounted to its end: each pass counted stops the program, and '
                'the book counts only so many; how many passes it made in all was not worked out (no register '
                'or word of its frame grew by the same step in every pass counted).'.format(
                    fold['counted'], 'es' * (fold['counted'] != 1)))
    word = worked['word']
    word = word if not word.startswith('[') else 'the 4 bytes at %s' % word.strip('[]')
    return ('Passes {:,} to {:,} of the loop, run but not recorded: gdb counted {:,} more pass{} at a '
            'breakpoint, then let the loop run on uncounted to its end, as each pass counted stops the '
            'program. The rest were worked out from {}, {} by {:,} in each pass counted, as it stood where '
            'the loop was left: {:,} passes in all.'.format(
                worked['first_pass'], worked['passes'], fold['counted'], 'es' * (fold['counted'] != 1), word,
                'up' if worked['step'] > 0 else 'down', abs(worked['step']), worked['passes']))


def fold_text(fold):
    """What a fold says: which passes it skipped, as the run counted them, and
    the values in memory (fold['in_memory']) that differ between the steps on
    either side of it, as those steps show them (the step before is number
    fold['after'], 1 on)."""
    resumed = fold.get('resumed', {})
    changed = [name for name, value in fold['before'].items()
               if name in resumed and resumed[name] != value and name in fold.get('in_memory', ())]

    def values_around(after):
        return ' At step %d, before them: %s; at step %d, %s: %s.' % (
            fold['after'], ', '.join('%s = %s' % (name, fold['before'][name]) for name in changed),
            fold['after'] + 1, after, ', '.join('%s = %s' % (name, resumed[name]) for name in changed))
    if fold.get('counted') is not None:
        return counted_fold_text(fold) + (values_around('where the loop was left') if changed else '')
    if fold.get('passes') is None:
        return 'the rest of a loop, run but not recorded.'
    passes = '{:,} passes'.format(fold['passes']) if fold['passes'] != 1 else '1 pass'
    if fold['passes'] > 1:
        which = 'passes {:,} to {:,}'.format(fold['first_pass'], fold['last_pass'])
    else:
        which = 'pass {:,}'.format(fold['first_pass'])
    text = '%s of the loop (%s like these), run but not recorded.' % (which, passes)
    text += values_around('after them') if changed else ''
    return text[0].upper() + text[1:]


def call_fold_text(fold, made, calls=None):
    """What a call run to its return without recording says: the call, the one
    it repeats, and the calls counted while it ran, or, where it was run to its
    return uncounted, what the earlier call made, as the count of the run's
    calls (calls) confirms or not."""
    name = fold['function'].split('(')[0]
    call = '%s(%s)' % (name, ', '.join('%s=%s' % item for item in fold['args'].items()))
    like = '?' if fold['like'] is None else fold['like'] + 1
    if fold.get('depth') is not None:
        text = ('%s, the program\'s frame number %d: run to its return, not recorded, as each step shows every '
                'frame and deeper calls would make the page too large. ' % (call, fold['depth']))
        if fold['calls'] is None:
            return text + ('Its calls of %s were not counted one by one%s.'
                           % (name, ' (the whole run made {:,}, counted by valgrind)'.format(made[fold['function']])
                              if 'made' in (calls or {}).get('count', {}) else ''))
        return text + ('It made {:,} call{} of {} (itself included), counted as it ran{}.'.format(
            fold['calls'], 's' * (fold['calls'] != 1), name, '' if fold['complete'] else
            ' until the book stopped watching'))
    text = '%s again, with the arguments of the call at step %s: run to its return, not recorded. ' % (call, like)
    if fold.get('as_earlier'):
        if not fold['complete']:
            return text + ('The book stopped watching before it returned.' if fold.get('stop') == 'breakpoint'
                           else 'gdb lost it before it returned.')
        if (calls or {}).get('checked'):
            return text + ('It made {:,} call{} of {} (itself included), as many as the call at step {} made: '
                           'with the others, they add up to the {:,} that valgrind counted in the whole run.'
                           .format(fold['calls'], 's' * (fold['calls'] != 1), name, like,
                                   made.get(fold['function'], 0)))
        return text + ('The call at step {} made {:,} call{} of {}; this one\'s were not counted.'
                       .format(like, fold['earlier'], 's' * (fold['earlier'] != 1), name))
    if fold['calls'] is None:
        return text + ('Its calls of %s were not counted one by one, nor were all of the earlier call\'s (a call in '
                       'it was too deep to record).' % name)
    if not fold['complete']:
        return text + 'gdb counted %s calls of %s in it before the book stopped watching.' % (
            format(fold['calls'], ','), name)
    return text + 'It made {:,} call{} of {} (itself included), counted as it ran; the whole run made {:,}.'.format(
        fold['calls'], 's' * (fold['calls'] != 1), name, made.get(fold['function'], 0))


def calls_text(calls):
    """What the run's calls were, for a run whose repeated calls were folded."""
    folded = calls.get('folded', [])
    if not folded:
        return None
    counts = ['{:,} calls of {}'.format(count, function.split('(')[0])
              for function, count in calls['made'].items() if function != 'main']
    deep = [fold for fold in folded if fold.get('depth') is not None]
    if deep:
        made = ', '.join(counts)
        how = ('counted by valgrind' if 'made' in calls.get('count', {}) else 'counted by gdb as it ran%s' % (
            '' if calls.get('stopped') is None else ' until it stopped watching'))
        known = all(fold['calls'] is not None for fold in folded)
        return ('%d call%s too deep to record and %d that repeated an earlier call\'s arguments were run to their '
                'return without recording. %s' % (
                    len(deep), 's' * (len(deep) != 1), len(folded) - len(deep),
                    'The run made %s, %s.' % (made, how) if known or 'made' in calls.get('count', {}) else
                    'The run\'s calls were not all counted: %s.' % calls.get('count', {}).get(
                        'unavailable', 'the calls too deep to record ran uncounted')))
    hidden = sum(fold['calls'] or 0 for fold in folded)
    repeated = '%d call%s that repeated an earlier call\'s arguments' % (len(folded), 's' * (len(folded) != 1))
    if any(fold.get('as_earlier') for fold in folded):
        if all(fold.get('stop') == 'watchpoint' for fold in folded if fold.get('as_earlier')):
            how = 'each with one stop, at its return (a read watchpoint on the word its return address was pushed into)'
        else:
            how = ('each stopped at its return by a breakpoint at its return address, where every call that returns '
                   'there stops and gdb goes on unless the stack pointer is the call\'s own (as gdb\'s finish does); '
                   'gdb\'s read watchpoints, one stop each, do not work here: %s' % calls.get('watchpoints'))
        watched = repeated + ' were run to their return without recording, ' + how
        count = calls.get('count', {})
        if 'made' not in count:
            return ('%s; the counts beside them are those of the earlier calls with their arguments: the '
                    'run\'s calls were not counted, as %s.' % (watched, count.get('unavailable', 'the book '
                                                                                'could not count them')))
        made = ', '.join(counts)
        if calls.get('checked'):
            return ('The run made %s, counted by valgrind (its tool callgrind counts every call as the program '
                    'runs, without stopping it), in a run of its own with the same input and environment. '
                    '%s; each made as many calls as the earlier call with its arguments, {:,} in all: with '
                    'the calls recorded, they add up to valgrind\'s count.'.format(hidden) % (made, watched))
        if calls.get('stopped'):
            return ('The run made %s, counted by valgrind in a run of its own. %s; the run was stopped before '
                    'the last of them returned (above), so the calls seen here do not add up to that count.'
                    % (made, watched))
        return ('The run made %s, counted by valgrind in a run of its own. %s; the calls recorded and those '
                'the earlier calls made do not add up to that count, so how many each of them made is not '
                'known.' % (made, watched))
    return ('The run made %s, counted by gdb as it ran%s; %s were run to their return without recording, '
            'making {:,} of those calls.'.format(hidden)
            % (', '.join(counts), '' if calls.get('stopped') is None else ' until it stopped watching',
               repeated))


def for_page(recording):
    """What the page's stepper needs: the recording as JSON to embed (made safe
    inside a script element), and a few sentences."""
    if 'unavailable' in recording:
        return {'unavailable': recording['unavailable']}
    recording = dict(recording)
    recording['output_lines'] = output_lines(recording)
    for fold in recording['folds']:
        # A loop counted in part has no line of its own: its last step recorded is in it.
        if fold.get('line') is None and 0 < fold['after'] <= len(recording['steps']):
            fold['line'] = recording['steps'][fold['after'] - 1]['line']
        fold['in_memory'] = in_memory_at_edges(recording['steps'], fold)
        fold['text'] = fold_text(fold)
    calls = recording.get('calls') or {'made': {}, 'folded': []}
    for fold in calls['folded']:
        fold['text'] = call_fold_text(fold, calls['made'], calls)
    calls['text'] = calls_text(calls)
    embedded = json.dumps(recording, separators=(',', ':')).replace('</', '<\\/')
    return {'json': embedded, 'steps': len(recording['steps']), 'size': len(embedded),
            'load_offset': int(recording['load_offset'], 16), 'recording': recording}

