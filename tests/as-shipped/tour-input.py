"""Changes 05-try's input list in a copy of the project, as a learner would,
and runs the tour of 05-try alone after each change, for its headings and what
it says of an input list that differs from the shipped one.

    tour-input.py FACTS COPY

COPY (made afresh) receives the project's files as the one commit of a git
repository of its own, and a build, COPY/build, configured as the build of
FACTS is. For each case it changes programs/programs.json, builds 05-try (which
configures again, writing the inputs anew) and prints the output of the tour
(cmake/tour.cmake), given the build's facts with the list of programs cut to
05-try, under a heading (=== case ===).
"""
import json
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'tools'))
from exercises import copy  # noqa: E402 (the project's own files, without builds or .git)

SHIPPED = '{"name": "05-try", "stdin": ["1337\\n", "1234\\n"]}'
# (case, 05-try's entry in programs.json, hello's)
CASES = [
    ('12, an empty line and no input', '{"name": "05-try", "stdin": ["12\\n", "\\n", ""]}', '{"name": "hello"}'),
    ('restored with git checkout', None, None),
    ("hello's entry changed, 05-try's input as shipped", SHIPPED, '{"name": "hello", "status": 0}'),
    ('an empty line, not a git clone', '{"name": "05-try", "stdin": ["\\n"]}', '{"name": "hello"}'),
]


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode:
        sys.stdout.write(done.stdout.decode(errors='replace'))
        sys.exit('%s failed (%d)' % (' '.join(command), done.returncode))


def main(facts_file, project):
    with open(facts_file, encoding='utf-8') as text:
        facts = json.load(text)
    if os.path.exists(project):
        shutil.rmtree(project)
    copy(facts['source'], project)
    git = shutil.which('git')
    if not git:
        sys.exit('tour-input.py makes the copy a git repository: install git')
    identity = ['-c', 'user.name=Learner', '-c', 'user.email=learner@example.org', '-c', 'commit.gpgsign=false']
    run([git, 'init', '--quiet'], project)
    run([git, 'add', '--all'], project)
    run([git] + identity + ['commit', '--quiet', '--message', 'The project as shipped'], project)

    cmake = facts['cmake']
    build = os.path.join(project, 'build')
    configure = [cmake, '-S', project, '-B', build, '-G', facts['generator'],
                 '-D', 'CMAKE_CXX_COMPILER=' + facts['cxx'], '-D', 'CMAKE_BUILD_TYPE=' + facts['build_type'],
                 '-D', 'Python3_EXECUTABLE=' + sys.executable]
    if facts['toolchain']:
        configure += ['-D', 'CMAKE_TOOLCHAIN_FILE=' + facts['toolchain']]
    run(configure, project)
    listed = os.path.join(project, 'programs', 'programs.json')
    with open(listed, encoding='utf-8') as text:
        shipped = text.read()
    if SHIPPED not in shipped or '{"name": "hello"}' not in shipped:
        sys.exit('programs/programs.json no longer holds %s and {"name": "hello"}' % SHIPPED)

    for case, entry, hello in CASES:
        if entry is None:
            run([git, 'checkout', 'programs/programs.json'], project)
        else:
            with open(listed, 'w', encoding='utf-8') as text:
                text.write(shipped.replace(SHIPPED, entry).replace('{"name": "hello"}', hello))
        if case.endswith('not a git clone'):
            os.rename(os.path.join(project, '.git'), os.path.join(project, 'unpacked'))
        run([cmake, '--build', build, '--target', '05-try', '--parallel', '2'], project)
        with open(os.path.join(build, 'facts.json'), encoding='utf-8') as text:
            try_facts = json.load(text)
        try_facts['programs'] = ['05-try']
        try_facts_file = os.path.join(build, 'facts-05-try.json')
        with open(try_facts_file, 'w', encoding='utf-8') as text:
            json.dump(try_facts, text)
        done = subprocess.run([cmake, '-D', 'facts=' + try_facts_file, '-P',
                               os.path.join(project, 'cmake', 'tour.cmake')],
                              cwd=project, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        print('=== %s ===' % case)
        sys.stdout.write(done.stdout.decode(errors='replace'))
        sys.stdout.flush()
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: tour-input.py FACTS COPY')
    sys.exit(main(*sys.argv[1:]))
