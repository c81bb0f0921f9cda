"""Runs the programs' debugger walk-throughs (walkthroughs/<program>.gdb or
.lldb) in batch mode, in the tour's order, each under a heading and the command
that runs it, as a shell in the project folder would take it. A program given
input reads the first of its inputs (the build's facts: traits).

    runner.py FACTS gdb|lldb [PROGRAM ...]

FACTS is the build's facts.json. The gdb-tour and lldb-tour targets, the tests
(%gdb, %lldb) and the lesson book run the walk-throughs through walk(), so that
all of them show the same command and transcript. The exit status is 1 where a
walk-through is missing or its debugger failed.
"""
import json
import os
import re
import signal
import subprocess
import sys

# The walk-throughs' failures say what to do about them.
DEBUG_INFO_HINT = ('the walk-throughs read a build with debug info: the default build, or Debug')


def shell_word(word):
    """word as a shell takes it: quoted where it holds a blank or a character
    the shell would read."""
    if re.search(r'[^-A-Za-z0-9_./=+,:@]', word):
        return "'%s'" % word.replace("'", "'\\''")
    return word


def local_path(path, folder):
    """path relative to folder where it lies inside it; else as given."""
    path, folder = os.path.normpath(path), os.path.normpath(folder)
    if path.startswith(folder.rstrip(os.sep) + os.sep):
        return os.path.relpath(path, folder)
    return path


def command(facts, program, kind):
    """What runs the walk-through from the project folder: (the debugger's
    arguments, the file its standard input is read from or None, the command as
    a shell would take it)."""
    source = facts['source']
    script = 'walkthroughs/%s.%s' % (program, kind)
    executable = local_path(os.path.join(facts['bin'], program + facts['exe_suffix']), source)
    inputs = facts['traits'][program]['inputs']
    input_file = local_path(inputs[0], source) if inputs else None
    # Without the user's init file (-nx, -x), whose settings could change what is shown.
    if kind == 'gdb':
        # gdb's program reads gdb's standard input.
        arguments = [facts['gdb'], '-q', '-batch', '-nx', '-x', script, executable]
        stdin = input_file
    else:
        # lldb reads the C library's symbols when it needs them, not all at the
        # start; its program reads the file that target.input-path names.
        arguments = [facts['lldb'], '-b', '-x', '-O', 'settings set target.preload-symbols false']
        if input_file:
            quoted = re.sub(r'(["\\])', r'\\\1', input_file)
            arguments += ['-O', 'settings set target.input-path "%s"' % quoted]
        arguments += ['-s', script, executable]
        stdin = None
    shown = ' '.join(shell_word(word) for word in arguments)
    if stdin:
        shown += ' < ' + shell_word(stdin)
    return arguments, stdin, shown


def walk(facts, program, kind, environment=None, out=None, errors=None, timeout=None):
    """Runs the program's walk-through for the debugger kind ('gdb' or 'lldb')
    from the project folder, with the environment given (this one's where none
    is). Writes the heading, the command and the debugger's standard output to
    out, and its standard error to errors (binary streams), where they are
    given: the debugger's bytes as it wrote them. A walk-through still running
    after timeout seconds (a program given a much bigger value) is stopped,
    with the debugger and its program. Returns what happened: 'kind',
    'script', 'command' (as a shell takes it), 'transcript' (standard output),
    'stderr', 'status', 'late' (the timeout, where it stopped the walk-through,
    else None) and 'error' (what went
    wrong, or None); or, where the program has no walk-through, 'kind' and
    'missing' (the script)."""
    source = facts['source']
    script = 'walkthroughs/%s.%s' % (program, kind)
    if not os.path.exists(os.path.join(source, script)):
        return {'kind': kind, 'missing': script,
                'error': '%s has no walk-through for %s: %s is missing'
                         % (program, kind, os.path.join(source, script))}
    arguments, stdin, shown = command(facts, program, kind)
    if out:
        out.write(('\n=== %s under %s ===\n$ %s\n' % (program, kind, shown)).encode())
        out.flush()
    late = None
    # In a session of its own, so that a late debugger is stopped with the
    # program it runs.
    with open(os.path.join(source, stdin), 'rb') if stdin else open(os.devnull, 'rb') as given, \
            subprocess.Popen(arguments, stdin=given, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             cwd=source, env=os.environ if environment is None else environment,
                             start_new_session=hasattr(os, 'killpg')) as debugger:
        try:
            stdout, stderr = debugger.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            late = timeout
            if hasattr(os, 'killpg'):
                os.killpg(debugger.pid, signal.SIGKILL)
            else:
                debugger.kill()
            stdout, stderr = debugger.communicate()
    if out:
        out.write(stdout)
        out.flush()
    if errors:
        errors.write(stderr)
        errors.flush()
    transcript = stdout.decode(errors='replace')
    stderr = stderr.decode(errors='replace')
    status = debugger.returncode
    error = None
    if late:
        error = 'it had not finished after %g seconds, and was stopped there' % timeout
    elif status:
        # gdb: "<file>:<line>: Error in sourced command file:" and the error;
        # lldb: "error: ..."; else the last thing it said.
        found = re.search(r'Error in sourced command file:\n(.+)|^error: (.+)$', stderr + transcript, re.M)
        said = [line for line in (stderr or transcript).splitlines() if line.strip()]
        error = ((found.group(1) or found.group(2)) if found
                 else said[-1] if said else 'it said nothing')
    return {'kind': kind, 'script': script, 'command': shown, 'transcript': transcript,
            'stderr': stderr, 'status': status, 'late': late, 'error': error}


def main(arguments):
    if len(arguments) < 2 or arguments[1] not in ('gdb', 'lldb'):
        sys.exit('usage: runner.py FACTS gdb|lldb [PROGRAM ...]')
    with open(arguments[0], encoding='utf-8') as text:
        facts = json.load(text)
    kind = arguments[1]
    if not facts[kind]:
        sys.exit('%s was not found: install it (see docs/debuggers.md), or name it with -D %s=<path> '
                 'when you configure.' % (kind, kind.upper()))
    failed = []
    for program in arguments[2:] or facts['programs']:
        done = walk(facts, program, kind, out=sys.stdout.buffer, errors=sys.stderr.buffer)
        sys.stdout.flush()
        if 'missing' in done:
            print(done['error'], file=sys.stderr)
        elif done['status']:
            print("%s ended with %d on %s's walk-through (%s)" % (kind, done['status'], program,
                                                                 DEBUG_INFO_HINT), file=sys.stderr)
        else:
            continue
        failed.append(program)
    if failed:
        print('walk-throughs that failed: %s' % ', '.join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
