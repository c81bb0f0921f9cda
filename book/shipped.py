"""Which programs differ from the shipped ones: the files under programs/ that
differ from the versions git has committed, and the programs whose input list
differs from the committed one's. The tour and the test command ask git the
same (cmake/Shipped.cmake)."""
import json
import os
import shutil
import subprocess


def changed(project):
    """The files under programs/ that differ from the last commit, relative to
    the project folder (programs/hello.cpp), or None where there is nothing to
    compare with: git is missing, or does not track the project (an unpacked
    archive)."""
    git = shutil.which('git')
    if not git:
        return None
    # Read-only: no lock on the index, which a git command of the learner's may
    # hold; names as they are, not quoted with octal escapes.
    command = [git, '--no-optional-locks', '-c', 'core.quotePath=false']
    try:
        tracked = subprocess.run(command + ['ls-files', '--', 'programs/'], cwd=project,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, universal_newlines=True)
        if tracked.returncode or not tracked.stdout.strip():
            return None
        # Against the last commit, whether or not the change has been added to the index.
        diff = subprocess.run(command + ['diff', '--name-only', '--relative', 'HEAD', '--', 'programs/'],
                              cwd=project, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              universal_newlines=True)
    except OSError:
        return None
    if diff.returncode:
        return None
    return set(diff.stdout.splitlines())


def changed_inputs(project):
    """The programs whose standard input ("stdin" in programs/programs.json)
    differs from the committed list's (a program new to the list has nothing to
    differ from), or None where there is nothing to compare with, as
    changed() has it. The tour asks the same (cmake/Shipped.cmake)."""
    git = shutil.which('git')
    if not git:
        return None
    try:
        # ./ names the file from the project folder, wherever the repository's top is.
        committed = subprocess.run([git, '--no-optional-locks', 'show', 'HEAD:./programs/programs.json'],
                                   cwd=project, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if committed.returncode:
            return None
        shipped = {entry['name']: entry.get('stdin', []) for entry in json.loads(committed.stdout.decode('utf-8'))}
        with open(os.path.join(project, 'programs', 'programs.json'), encoding='utf-8') as text:
            current = json.load(text)
    except (OSError, ValueError, KeyError, TypeError):
        return None
    return {entry['name'] for entry in current
            if entry['name'] in shipped and entry.get('stdin', []) != shipped[entry['name']]}
