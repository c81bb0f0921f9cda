"""Which programs differ from the shipped ones: the files under programs/ that
differ from the versions git has committed. The tour and the test command ask
git the same (cmake/Shipped.cmake)."""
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
