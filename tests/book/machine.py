"""Checks each page's recording against the machine, instruction by
instruction: a run of its own under gdb (machine_gdb.py, written apart from the
recorder) made as the book's runs are (book/observe.py's RunContext: the same
environment, working folder, executable path and input file), compared at every
recorded instruction: the pc, the line, every register, the frames with their
arguments and locals, the memory the page shows and its labels, the globals,
the output so far; through a folded loop to where the page resumes. Only the
per-process random words may differ (machine_gdb.py names them). Natively with
gdb, and under QEMU through its gdb stub with gdb-multiarch, as the book
records; a build the book does not record (Wine, no debug info) is left out.

    machine.py BUILD
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source folder

import harness
from harness import check

HERE = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1]
facts = harness.read_facts(build)
sys.path.insert(0, facts['source'])
from book import observe  # noqa: E402  (the book's run context)


def debugger():
    """The gdb that runs this build's programs, and the emulator that runs them
    with a gdb stub and the sysroot of their C library; None where the book
    does not record this build."""
    launcher = facts.get('launcher') or []
    if not facts['crosscompiling']:
        return facts.get('gdb'), [], None
    if facts['system'] == 'Linux' and launcher and 'qemu' in os.path.basename(launcher[0]):
        sysroot = launcher[launcher.index('-L') + 1] if '-L' in launcher else None
        return facts.get('gdb_multiarch'), launcher, sysroot
    return None, None, None


def compare(context, program, recording, gdb, launch, sysroot):
    with tempfile.TemporaryDirectory(prefix='machine check ') as folder:
        recorded = os.path.join(folder, 'recording.json')
        with open(recorded, 'w', encoding='utf-8') as out:
            json.dump(recording, out)
        result = os.path.join(folder, 'result.json')
        settings = {'recording': recorded, 'result': result, 'input': context.input_file(program),
                    'launch': launch, 'sysroot': sysroot}
        command = observe.gdb_command(gdb, os.path.join(HERE, 'machine_gdb.py'), settings, folder,
                                      context.executable(program), ['-iex', 'set debug-file-directory'])
        done = subprocess.run(command, env=context.environment, cwd=context.folder, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        try:
            with open(result, encoding='utf-8') as text:
                return json.load(text)
        except (OSError, ValueError):
            return {'error': 'gdb wrote no result: ' + done.stdout.decode(errors='replace')[-600:]}


def short(value, limit=300):
    text = json.dumps(value)
    return text if len(text) <= limit else text[:limit] + '...'


def state_at(recording, number, index):
    """The full state the page shows at an instruction (the recording keeps
    what changed since the instruction before)."""
    state = {}
    for n, step in enumerate(recording['steps'][:number + 1]):
        for k, instruction in enumerate(step['instructions']):
            if (n, k) > (number, index):
                break
            state.setdefault('registers', {}).update(instruction['registers'])
            state.update({name: instruction[name] for name in ('frames', 'memory', 'stdout') if name in instruction})
    return state


def spoiled(recording):
    """A copy of the recording with five things changed at one instruction (the
    second of a step with a local): a register, a local's value, a byte of the
    memory pane, where its return address is said to lie, and the output so
    far; and that place, as the check names it."""
    spoilt = json.loads(json.dumps(recording))
    for number, step in enumerate(spoilt['steps']):
        locals_ = step['frames'][0]['locals'] if step['frames'] else {}
        if len(step['instructions']) >= 3 and any(name not in step['frames'][0]['args'] for name in locals_) \
                and any(label[2].endswith('return address') for label in step['memory']['labels']):
            break
    else:
        return None, None
    state = state_at(spoilt, number, 1)
    changed, after = step['instructions'][1], step['instructions'][2]
    register = spoilt['registers'][0]
    changed['registers'][register] = '0x%x' % (int(state['registers'][register], 16) ^ 0x10)
    after['registers'].setdefault(register, state['registers'][register])
    frames = json.loads(json.dumps(state['frames']))
    name = next(name for name in frames[0]['locals'] if name not in frames[0]['args'])
    frames[0]['locals'][name] += ' (spoilt)'
    memory = dict(state['memory'])
    memory['bytes'] = '%02x' % (int(memory['bytes'][:2], 16) ^ 1) + memory['bytes'][2:]
    labels = [list(label) for label in memory['labels']]
    moved = next(label for label in labels if label[2].endswith('return address'))
    moved[0] += 8 if moved[0] + 16 <= len(memory['bytes']) // 2 else -8
    memory['labels'] = labels
    changed.update(frames=frames, memory=memory, stdout=state['stdout'] + 'spoilt')
    for key in ('frames', 'memory', 'stdout'):
        after.setdefault(key, state[key])
    return spoilt, 'step %d (line %d), instruction 2' % (number + 1, step['line'])


gdb, launch, sysroot = debugger()
notes = []
if gdb is None:
    notes.append('This build is not recorded by the book: nothing to compare.')
else:
    context = observe.RunContext(facts)
    for program in facts['programs']:
        recording = harness.recording(os.path.join(facts['book'], program + '.html'))
        if recording is None:  # the pages' tests check that the page says why (no debug info)
            notes.append('%s: no recording to compare' % program)
            continue
        started = time.time()
        result = compare(context, program, recording, gdb, launch, sysroot)
        seconds = time.time() - started
        if not check('error' not in result, '%s: the check failed: %s' % (program, result.get('error'))):
            continue
        instructions = sum(len(step['instructions']) for step in recording['steps'])
        check(result['compared'] == instructions, '%s: %d of %d recorded instructions compared'
              % (program, result['compared'], instructions))
        # A difference found at many instructions is named once: where it was first
        # and last found, and how often.
        found = {}
        for difference in result['differences']:
            same = (difference['what'], json.dumps(difference['page']), json.dumps(difference['machine']))
            found.setdefault(same, []).append(difference['where'])
        for (what, page, machine), places in found.items():
            where = places[0] if len(places) == 1 else '%s to %s (%d instructions)' % (
                places[0], places[-1], len(places))
            check(False, '%s, %s: %s differs: page %s, machine %s'
                  % (program, where, what, short(json.loads(page)), short(json.loads(machine))))
        random = ', '.join('%s %s' % item for item in sorted(result.get('random', {}).items()))
        notes.append('%s: %d instructions compared in %.1f s%s' % (
            program, result['compared'], seconds, '; differing as random: ' + random if random else ''))
    # The check itself: it finds what was changed in a page, there and nowhere else.
    recorded = [(program, harness.recording(os.path.join(facts['book'], program + '.html')))
                for program in facts['programs']]
    program, recording = next(((p, r) for p, r in recorded if r is not None), (None, None))
    if recording is not None:
        spoilt, where = spoiled(recording)
        if check(spoilt is not None, '%s: no step to spoil' % program):
            result = compare(context, program, spoilt, gdb, launch, sysroot)
            found = sorted({(d['where'], 'memory label' if d['what'].startswith('memory label')
                             else d['what'].split(' (')[0].split(':')[0]) for d in result.get('differences', [])})
            frame = spoilt['steps'][int(where.split()[1]) - 1]['frames'][0]['function']
            expected = sorted((where, what) for what in (
                'register ' + spoilt['registers'][0], 'frame 0', 'memory pane bytes', 'memory label',
                'output so far'))
            found = [(place, 'frame 0' if what.startswith('frame 0') else what) for place, what in found]
            check(found == expected, '%s spoilt at %s (%s): the check found %s, not %s'
                  % (program, where, frame, found, expected))
harness.finish(*notes)
