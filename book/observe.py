"""What this build's programs do when they run: their runs (through the
emulator, if any), with the inputs their traits give them, and the debugger's
view of them (a walk-through, and a probe for the pictures)."""
import json
import os
import re
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def traits(config, program):
    """What the program is given and returns (programs/traits.json): 'stdin', the
    inputs of its runs (one empty input where it reads none), and 'status'."""
    found = config['traits'][program]
    texts = []
    for path in found['inputs']:
        with open(path, encoding='utf-8', newline='') as text:
            texts.append(text.read())
    return {'stdin': texts or [''], 'status': found['status']}


# What the book's runs, walk-throughs and probes keep of the environment it is
# made in: what finds the tools and the system's settings. Nothing else: a
# TRY_EXPECTED would change 05-try's verdict, and every variable shifts the
# stack's addresses, which the walk-through and the picture must share.
KEPT = ('PATH', 'HOME', 'LANG', 'LC_ALL', 'LC_CTYPE', 'LC_MESSAGES', 'TMPDIR', 'TEMP', 'TMP',
        'WINEPREFIX', 'QEMU_LD_PREFIX',
        # Windows cannot start a program without these
        'SYSTEMROOT', 'SystemRoot', 'WINDIR', 'windir', 'COMSPEC', 'PATHEXT', 'SYSTEMDRIVE')


def environment(config):
    """The environment the book's runs, walk-throughs and probes have: the
    kept variables, and those the build's programs run with (WINEDEBUG under Wine)."""
    kept = {name: value for name, value in os.environ.items() if name in KEPT}
    kept.update(config.get('run_environment') or {})
    return kept


def left_out(config):
    """The names of the variables of this environment that the runs do not get."""
    return sorted(name for name in os.environ if name not in environment(config))


def run(config, program, stdin=b''):
    """Runs the program once, as the tour does; its output, exactly, and its exit status."""
    command = config['launcher'] + [os.path.join(config['bin'], program + config['exe_suffix'])]
    done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=environment(config), cwd=config['build'])
    return {'input': stdin.decode(errors='replace'),
            'stdout': done.stdout.decode(errors='replace'), 'raw': done.stdout,
            'stderr': done.stderr.decode(errors='replace'),
            'status': done.returncode}


def debugger(config):
    """Which debugger can watch this build's programs: ('gdb', path), ('lldb', path),
    or (None, why not)."""
    if config['crosscompiling']:
        return None, ('The %s build runs under %s, which no debugger here follows: '
                      'build natively (the tour preset) to see the machine state.'
                      % (config['system'] + ' ' + config['processor'],
                         os.path.basename(config['launcher'][0]) if config['launcher']
                         else 'another system'))
    if config['gdb']:
        return 'gdb', config['gdb']
    if config['lldb']:
        return 'lldb', config['lldb']
    return None, ('No debugger was found when this build was configured. Install gdb '
                  '(Debian and Ubuntu: sudo apt install gdb; macOS: xcode-select --install '
                  'for lldb), then configure the build again and make the book.')


def walkthrough(config, program):
    """The walk-through's transcript, run by cmake/walkthroughs.cmake as the
    gdb-tour and lldb-tour targets run it, and the command it ran; or, where
    the program has none, the file that is missing."""
    kind, path = debugger(config)
    script = 'walkthroughs/%s.%s' % (program, kind)
    if not os.path.exists(os.path.join(config['source'], script)):
        return {'kind': kind, 'missing': script}
    done = subprocess.run([config['cmake'], '-D', 'facts=' + os.path.join(config['build'], 'facts.json'),
                           '-D', 'kind=' + kind, '-D', 'only=' + program,
                           '-P', os.path.join(config['source'], 'cmake', 'walkthroughs.cmake')],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          env=environment(config), cwd=config['source'])
    # The script's heading ("=== <program> under gdb ===") is the page's own; the
    # line under it is the command it ran ("$ gdb ..."). So is the script's word
    # on a failure: the debugger's own error is what to show.
    transcript = re.sub(r'^\n?=== .* ===\n', '', done.stdout.decode(errors='replace'))
    command = re.match(r'\$ (.*)\n', transcript)
    if command:
        transcript = transcript[command.end():]
    transcript = re.sub(r'\nCMake Error.*', '\n', transcript, flags=re.S).rstrip('\n') + '\n'
    error = None
    if done.returncode:
        # gdb: "<file>:<line>: Error in sourced command file:" and the error;
        # lldb: "error: ..."; else the last thing said.
        found = re.search(r'Error in sourced command file:\n(.+)|^error: (.+)$', transcript, re.M)
        said = [line for line in transcript.splitlines() if line.strip()]
        error = ((found.group(1) or found.group(2)) if found
                 else said[-1] if said else 'it printed nothing')
    return {'kind': kind, 'script': script, 'command': command.group(1) if command else None,
            'transcript': transcript, 'status': done.returncode, 'error': error}


def probe(config, program):
    """The values of this run that only a debugger sees (book/probe_gdb.py), or None
    where gdb cannot run the program."""
    kind, path = debugger(config)
    if kind != 'gdb':
        return None
    with tempfile.TemporaryDirectory() as folder:
        result = os.path.join(folder, 'probe.json')
        with open(os.path.join(folder, 'input'), 'w', encoding='utf-8') as text:
            text.write(traits(config, program)['stdin'][0])
        # As the walk-through runs: the same environment and folder, so that the
        # program's stack lies where the walk-through's does. The probe's own
        # settings reach the probe, not the program (probe_gdb.py unsets them).
        settings = dict(environment(config), BOOK_PROGRAM=program, BOOK_RESULT=result,
                        BOOK_FOLDER=folder,
                        BOOK_SOURCE=os.path.join(config['source'], 'programs', program + '.cpp'),
                        BOOK_WALKTHROUGHS=os.path.join(config['source'], 'walkthroughs'))
        subprocess.run([path, '-q', '-batch', '-nx', '-x', os.path.join(HERE, 'probe_gdb.py'),
                        os.path.join(config['bin'], program + config['exe_suffix'])],
                       env=settings, cwd=config['source'], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with open(result) as text:
                return json.load(text)
        except (OSError, ValueError):
            return None
