"""Changes the programs of a copy of the project, as a learner would, and runs
its test command's tests after each change, for what the test command says at
its end about the programs as shipped.

    as-shipped.py FACTS COPY

COPY (made afresh) receives the project's files as the one commit of a git
repository of its own, its tests/04-fib/ cut down to the output test, and a
test build, COPY/build-test (the test preset's, configured as the build of
FACTS is). Then, one case at a time, it changes files, builds 04-fib again and
runs `ctest --preset test -R ^04-fib$` from COPY, as the test command does
after its build. For each case it prints a heading (=== case ===), ctest's
standard output, and ctest's exit status: (exit status N). Twice it runs the
tour (cmake/tour.cmake) of 04-fib alone, given the build's facts with the list
of programs cut to it, and prints its output under a heading (=== tour: case ===).
Last, 04-fib's test hangs, with every test's time limit cut to 2 s.
"""
import json
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder
from exercises import copy  # the project's own files, without builds or .git


def run(command, cwd, **options):
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **options)
    if done.returncode:
        sys.stdout.write(done.stdout.decode(errors='replace'))
        sys.exit('%s failed (%d)' % (' '.join(command), done.returncode))


def edit(path, old, new):
    with open(path, encoding='utf-8') as text:
        content = text.read()
    if content.count(old) != 1:
        sys.exit('%s holds %r %d times, not once' % (path, old, content.count(old)))
    with open(path, 'w', encoding='utf-8') as text:
        text.write(content.replace(old, new))


def main(facts_file, project):
    with open(facts_file, encoding='utf-8') as text:
        facts = json.load(text)
    if os.path.exists(project):
        shutil.rmtree(project)
    copy(facts['source'], project)
    fib_tests = os.path.join(project, 'tests', '04-fib')
    for name in os.listdir(fib_tests):
        if name != 'status.test':
            os.remove(os.path.join(fib_tests, name))
    git = shutil.which('git')
    if not git:
        sys.exit('as-shipped.py makes the copy a git repository: install git')
    identity = ['-c', 'user.name=Learner', '-c', 'user.email=learner@example.org', '-c', 'commit.gpgsign=false']
    run([git, 'init', '--quiet'], project)
    run([git, 'add', '--all'], project)
    run([git] + identity + ['commit', '--quiet', '--message', 'The project as shipped'], project)

    cmake = facts['cmake']
    ctest = os.path.join(os.path.dirname(cmake), 'ctest' + os.path.splitext(cmake)[1])
    build = os.path.join(project, 'build-test')
    configure = [cmake, '--preset', 'test', '-G', facts['generator'],
                 '-D', 'CMAKE_CXX_COMPILER=' + facts['cxx'], '-D', 'CMAKE_BUILD_TYPE=' + facts['build_type'],
                 '-D', 'Python3_EXECUTABLE=' + sys.executable,
                 '-D', 'LIT=' + facts['lit'], '-D', 'FILECHECK=' + facts['filecheck']]
    if facts['toolchain']:
        configure += ['-D', 'CMAKE_TOOLCHAIN_FILE=' + facts['toolchain']]
    run(configure, project)
    fib = os.path.join(project, 'programs', '04-fib.cpp')
    hello = os.path.join(project, 'programs', 'hello.cpp')
    status_test = os.path.join(fib_tests, 'status.test')

    def build_fib():
        run([cmake, '--build', build, '--target', '04-fib', '--parallel', '2'], project)

    def test(case, environment=None):
        done = subprocess.run([ctest, '--preset', 'test', '-R', '^04-fib$'], cwd=project,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
        print('=== %s ===' % case)
        sys.stdout.write(done.stdout.decode(errors='replace'))
        print('(exit status %d)' % done.returncode)
        sys.stdout.flush()

    def tour(case):
        with open(os.path.join(build, 'facts.json'), encoding='utf-8') as text:
            fib_facts = json.load(text)
        fib_facts['programs'] = ['04-fib']
        fib_facts_file = os.path.join(build, 'facts-04-fib.json')
        with open(fib_facts_file, 'w', encoding='utf-8') as text:
            json.dump(fib_facts, text)
        done = subprocess.run([cmake, '-D', 'facts=' + fib_facts_file, '-P',
                               os.path.join(project, 'cmake', 'tour.cmake')],
                              cwd=project, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        print('=== tour: %s ===' % case)
        sys.stdout.write(done.stdout.decode(errors='replace'))
        sys.stdout.flush()

    build_fib()
    test('as shipped')
    tour('as shipped')
    edit(status_test, '%exits 5 %run 04-fib >', '%exits 6 %run 04-fib >')
    test('as shipped, a test changed to fail')
    edit(status_test, '%exits 6 %run 04-fib >', '%exits 5 %run 04-fib >')
    edit(fib, '// the exit status: 5', '// the exit status: 5, fib(5)')
    build_fib()
    test('a comment added to 04-fib')
    edit(fib, 'return fib(5);', 'return fib(6);')
    build_fib()
    test('04-fib returns fib(6)')
    tour('04-fib returns fib(6)')
    edit(hello, 'int main', '// Greets the world.\nint main')
    test('04-fib returns fib(6), hello has a comment')
    run([git, 'checkout', 'programs/04-fib.cpp', 'programs/hello.cpp'], project)
    build_fib()
    test('restored with git checkout')
    edit(fib, 'return fib(5);', 'return fib(6);')
    build_fib()
    os.rename(os.path.join(project, '.git'), os.path.join(project, 'unpacked'))
    test('04-fib returns fib(6), not a git clone')
    os.rename(os.path.join(project, 'unpacked'), os.path.join(project, '.git'))
    # A search path of an empty folder: ctest and cmake are started by their
    # full paths, and git is nowhere.
    nowhere = os.path.join(project, 'no-tools')
    os.mkdir(nowhere)
    test('04-fib returns fib(6), no git', dict(os.environ, PATH=nowhere))
    # A test that hangs, stopped at a time limit of 2 s: the line that says the
    # machine may be busy and how to run the test alone comes first.
    run([cmake, '-D', 'LESSONS_TEST_TIMEOUT=2', build], project)
    edit(status_test, 'RUN: %exits 5 %run 04-fib >',
         'RUN: %{python} -c "import time; time.sleep(60)"\nRUN: %exits 5 %run 04-fib >')
    test("04-fib returns fib(6), 04-fib's test hangs")
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: as-shipped.py FACTS COPY')
    sys.exit(main(*sys.argv[1:]))
