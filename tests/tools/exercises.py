"""Does the lessons' exercises in a copy of the programs and builds them, for
the walk-throughs to be run on them.

    exercises.py FACTS

FACTS is the build's facts.json. <build>/exercises (made afresh) receives the
project's programs and walk-throughs, each lesson's exercise edit applied to
them (each must be found, once, in its file, and its new text must be what the
lesson says to write). Each program is then compiled from its edited source
alone, by the build itself (its exercise-<program> targets, cmake/Tests.cmake:
the flags and definitions of the program's own build), into
<build>/exercises/bin; the inputs come from the edited programs.json. The
copy's facts, <build>/exercises/facts.json, are the build's with the copy's
folders and inputs: walkthroughs/runner.py runs the walk-throughs on them. The
settings the exercises give are to be set in the walk-throughs' environment
(for 05-try, the expected value, as its lesson does it); the lessons are
checked to set them so. Prints the edits made and the settings.
"""
import json
import os
import shutil
import subprocess
import sys

# (lesson, file, text as the program has it, text as the exercise makes it):
# the exercises that change a number the walk-throughs show.
EDITS = [
    ('01-memory', 'programs/01-memory.cpp',
     'std::uint64_t array[3] = {0x0123456789abcdef, 0xaabbccdd99887766, 0x1111222233445566};',
     'int array[3] = {1, 2, 3};'),
    ('pointer-step', 'programs/pointer-step.cpp',
     'std::uint64_t array[3] = {0x0123456789abcdef, 0xaabbccdd99887766, 0x1111222233445566};',
     'int array[3] = {1, 2, 3};'),
    ('pointer-step', 'programs/pointer-step.cpp', 'std::uint64_t *ptr', 'int *ptr'),
    ('07-array', 'programs/07-array.cpp', 'array[0] = -1;', 'array[9] = -1;'),
    ('local-array', 'programs/local-array.cpp', 'long long value = 5;',
     'volatile long long value = 5;'),
    ('04-fib', 'programs/04-fib.cpp', 'fib(5);', 'fib(14);'),
    # 05-try's exercise types 65536 with the expected value 0: the walk-through
    # reads the program's first input, and the environment gives the value.
    ('05-try', 'programs/programs.json', '"1337\\n"', '"65536\\n"'),
]
SETTINGS = {'TRY_EXPECTED': ('05-try', '0')}


def copy(source, destination):
    """The project's own files: no build folder (one that holds a
    CMakeCache.txt), no .git, no Python caches."""
    def ignored(folder, names):
        return [name for name in names if name in ('.git', '__pycache__')
                or os.path.isfile(os.path.join(folder, name, 'CMakeCache.txt'))]
    shutil.copytree(source, destination, ignore=ignored)


def main(facts_file):
    with open(facts_file, encoding='utf-8') as text:
        facts = json.load(text)
    source = facts['source']
    destination = os.path.join(facts['build'], 'exercises')
    if os.path.exists(destination):
        shutil.rmtree(destination)
    for folder in ('programs', 'walkthroughs'):
        shutil.copytree(os.path.join(source, folder), os.path.join(destination, folder),
                        ignore=shutil.ignore_patterns('__pycache__'))
    for lesson, name, old, new in EDITS:
        with open(os.path.join(source, 'lessons', lesson + '.md'), encoding='utf-8') as text:
            said = ' '.join(text.read().split())
        # The lesson names the new text as the learner writes it (programs.json's
        # input as typed, without the JSON's quoting), though a line may end
        # within it.
        if new.strip('"').replace('\\n', '').rstrip(';') not in said:
            sys.exit('lessons/%s.md does not name %s: the exercise has changed' % (lesson, new))
        path = os.path.join(destination, name)
        with open(path, encoding='utf-8') as text:
            program = text.read()
        if program.count(old) != 1:
            sys.exit('%s holds %r %d times, not once' % (name, old, program.count(old)))
        with open(path, 'w', encoding='utf-8') as text:
            text.write(program.replace(old, new))
        print('%s: %s -> %s' % (name, old, new))
    for name, (lesson, value) in SETTINGS.items():
        with open(os.path.join(source, 'lessons', lesson + '.md'), encoding='utf-8') as text:
            if '%s=%s' % (name, value) not in text.read():
                sys.exit('lessons/%s.md does not set %s=%s: the exercise has changed' % (lesson, name, value))
        print('%s=%s' % (name, value))

    # The inputs as the build writes them (cmake/Programs.cmake): each text of
    # a program's "stdin" in input/<program>-<n>.txt.
    with open(os.path.join(destination, 'programs', 'programs.json'), encoding='utf-8') as text:
        listed = {entry['name']: entry for entry in json.load(text)}
    for folder in ('input', 'bin'):
        os.mkdir(os.path.join(destination, folder))
    for program in facts['programs']:
        inputs = []
        for number, given in enumerate(listed[program].get('stdin', []), 1):
            inputs.append(os.path.join(destination, 'input', '%s-%d.txt' % (program, number)))
            with open(inputs[-1], 'w', encoding='utf-8', newline='') as text:
                text.write(given)
        facts['traits'][program]['inputs'] = inputs

    # Each lesson's program, its source edited or not (05-try's input is).
    programs = [program for program in facts['programs'] if program in set(edit[0] for edit in EDITS)]
    command = [facts['cmake'], '--build', facts['build'], '--parallel', '2', '--target'] \
        + ['exercise-' + program for program in programs]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode:
        sys.stdout.write(done.stdout.decode(errors='replace'))
        sys.exit('%s failed (%d)' % (' '.join(command), done.returncode))
    facts.update(source=destination, bin=os.path.join(destination, 'bin'))
    with open(os.path.join(destination, 'facts.json'), 'w', encoding='utf-8') as text:
        json.dump(facts, text, indent=2)
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit('usage: exercises.py FACTS')
    sys.exit(main(*sys.argv[1:]))
