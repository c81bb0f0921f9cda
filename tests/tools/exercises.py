"""Builds a copy of the project with the lessons' exercises done, for the
walk-throughs to be run on it.

    exercises.py FACTS COPY

FACTS is the build's facts.json. COPY (made afresh) receives the project's
files, each lesson's exercise edit applied to them (each must be found, once,
in its file, and its new text must be what the lesson says to write), and a
build, COPY/build, configured as the build of FACTS is, with the settings the
exercises give. The copy's facts are COPY/build/facts.json: walkthroughs/run.py
runs the walk-throughs on it. Prints the edits made.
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
    # reads the program's first input, and the build's setting is the value.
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


def main(facts_file, destination):
    with open(facts_file, encoding='utf-8') as text:
        facts = json.load(text)
    source = facts['source']
    if os.path.exists(destination):
        shutil.rmtree(destination)
    copy(source, destination)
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
    settings = []
    for name, (lesson, value) in SETTINGS.items():
        with open(os.path.join(source, 'lessons', lesson + '.md'), encoding='utf-8') as text:
            if '%s=%s' % (name, value) not in text.read():
                sys.exit('lessons/%s.md does not set %s=%s: the exercise has changed' % (lesson, name, value))
        settings += ['-D', '%s=%s' % (name, value)]
        print('%s=%s' % (name, value))
    build = os.path.join(destination, 'build')
    configure = [facts['cmake'], '-S', destination, '-B', build, '-G', facts['generator'],
                 '-D', 'CMAKE_CXX_COMPILER=' + facts['cxx'], '-D', 'CMAKE_BUILD_TYPE=' + facts['build_type'],
                 '-D', 'Python3_EXECUTABLE=' + sys.executable] + settings
    if facts['toolchain']:
        configure += ['-D', 'CMAKE_TOOLCHAIN_FILE=' + facts['toolchain']]
    for tool in ('gdb', 'lldb'):
        if facts[tool]:
            configure += ['-D', '%s=%s' % (tool.upper(), facts[tool])]
    for command in (configure, [facts['cmake'], '--build', build, '--parallel', '2', '--target']
                    + facts['programs']):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode:
            sys.stdout.write(done.stdout.decode(errors='replace'))
            sys.exit('%s failed (%d)' % (' '.join(command), done.returncode))
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: exercises.py FACTS COPY')
    sys.exit(main(*sys.argv[1:]))
