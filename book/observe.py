"""How the book runs this build's programs, and what they do when they run.

RunContext is how every run of a program is made, built once per book: its
runs (through the emulator, if any), its debugger walk-through, the picture's
probe and the stepper's recording all have the same environment, the same
working folder (the project's), the same executable path and the same input
file, so that they print the same verdict and, under a debugger, the
program's stack lies at the same addresses in each."""
import copy
import json
import os
import re
import subprocess
import tempfile
import threading
from collections import Counter
from typing import List, NamedTuple, Optional

# walkthroughs/runner.py, the one runner of the walk-throughs (gdb-tour and
# lldb-tour run it too).
from walkthroughs import runner as walkthroughs

HERE = os.path.dirname(os.path.abspath(__file__))

# What the programs' runs keep of the environment they are started from (the
# book's runs, and the tests' under lit): what finds the tools and the
# system's settings, an emulator's included. Nothing else: a TRY_EXPECTED
# would change 05-try's verdict, and every variable shifts the stack's
# addresses, which the walk-through, the picture and the stepper must share.
# The build's own settings for its runs (the facts' run_environment: Wine's
# WINEDEBUG=-all) are added where the variable is not set already, as CMake's
# scripts (cmake/ReadFacts.cmake) and lit do too: a learner's own WINEDEBUG wins.
KEPT = ('PATH', 'HOME', 'LANG', 'LC_ALL', 'LC_CTYPE', 'LC_MESSAGES', 'TMPDIR', 'TEMP', 'TMP',
        'WINEPREFIX', 'WINEDEBUG', 'WINEDLLOVERRIDES', 'QEMU_LD_PREFIX',
        # Windows cannot start a program without these
        'SYSTEMROOT', 'SystemRoot', 'WINDIR', 'windir', 'COMSPEC', 'PATHEXT', 'SYSTEMDRIVE')

# The variables the programs themselves read: where one was set where the book
# was made, the page says it was left out.
READ_BY_PROGRAMS = ('TRY_EXPECTED',)

# BOOK_WITHOUT=watchpoints,valgrind makes the book as on a machine without the
# processor's watchpoints (gdb's can-use-hw-watchpoints 0) or without valgrind:
# each has a slower path that must tell the same truth, and the tests take
# both on every machine.
WITHOUT = 'BOOK_WITHOUT'
FEATURES = ('watchpoints', 'valgrind')


def left_aside(environ=None):
    """The features BOOK_WITHOUT names (a list separated by commas or blanks)."""
    environ = os.environ if environ is None else environ
    named = set(re.split(r'[\s,]+', environ.get(WITHOUT, '').strip())) - {''}
    unknown = named - set(FEATURES)
    if unknown:
        raise SystemExit('%s names %s; it takes %s' % (WITHOUT, ', '.join(sorted(unknown)), ' and '.join(FEATURES)))
    return named


def environment(facts, environ=None):
    """The environment the book's runs have: the kept variables of environ (this
    process's where none is given), and those the build's programs run with
    (WINEDEBUG under Wine) where environ does not set them."""
    environ = os.environ if environ is None else environ
    # In one order, whatever environ's: the order is the program's too (what
    # getenv leaves in a register depends on which variable it read last).
    kept = {name: environ[name] for name in sorted(environ) if name in KEPT}
    for name, value in (facts.get('run_environment') or {}).items():
        kept.setdefault(name, value)
    return kept


def left_out(facts, environ=None):
    """The names of the variables of environ that the runs do not get."""
    environ = os.environ if environ is None else environ
    return sorted(name for name in environ if name not in environment(facts, environ))


class Watchers(NamedTuple):
    """What watches this build's runs, decided once for the book: the debugger
    of the walk-throughs and the pictures' probes (gdb or lldb, natively), the
    gdb that records the runs for the stepper (natively, or gdb-multiarch
    through QEMU's gdb stub, with QEMU's command and sysroot), and why not,
    where one cannot: a sentence for the pages, and in a few words for a
    picture's caption."""
    debugger: Optional[str]  # 'gdb' or 'lldb'
    debugger_path: Optional[str]
    recorder: Optional[str]  # the gdb that records the runs
    launcher: List[str]
    sysroot: Optional[str]
    no_debugger: Optional[str]
    no_recorder: Optional[str]
    no_probe: Optional[str]  # None where gdb watches natively


def watchers(facts):
    launcher = facts.get('launcher') or []
    runs_under = os.path.basename(launcher[0]) if launcher else 'another system'
    if facts['crosscompiling']:
        no_debugger = ('The %s build runs under %s, which no debugger here follows: build natively '
                       '(the tour preset) to see the machine state.'
                       % (facts['system'] + ' ' + facts['processor'], runs_under))
        recorder, sysroot, no_recorder = None, None, None
        if facts['system'] == 'Linux' and launcher and 'qemu' in runs_under:
            recorder = facts.get('gdb_multiarch') or None
            if '-L' in launcher and launcher.index('-L') + 1 < len(launcher):
                sysroot = launcher[launcher.index('-L') + 1]
            if not recorder:
                no_recorder = ('This build runs under QEMU, and the book records it through QEMU\'s gdb '
                               'stub with gdb-multiarch, which is not installed (Debian and Ubuntu: '
                               'sudo apt install gdb-multiarch).')
        elif facts['system'] == 'Windows':
            no_recorder = ('This Windows build runs here under Wine, and Wine\'s way to step it with '
                           'gdb (winedbg --gdb) opens the debugger to every network interface of the '
                           'machine, which the book will not do: to step through the run, make the book '
                           'of a native build (cmake --workflow --preset tour, then cmake --build build '
                           '--target book).')
        else:
            no_recorder = ('This build runs under %s, which the book cannot record: build natively '
                           '(cmake --workflow --preset tour) and make that build\'s book to step '
                           'through the run.' % runs_under)
        return Watchers(None, None, recorder, launcher if recorder else [], sysroot, no_debugger,
                        no_recorder, 'it runs under %s' % runs_under)
    if facts['gdb']:
        return Watchers('gdb', facts['gdb'], facts['gdb'], [], None, None, None, None)
    no_recorder = ('No gdb was found when this build was configured, and the book records the '
                   'runs with it: install gdb, configure the build again and make the book.')
    if facts['lldb']:
        return Watchers('lldb', facts['lldb'], None, [], None, None, no_recorder,
                        'the book watches runs with gdb, and only lldb was found')
    return Watchers(None, None, None, [], None,
                    'No debugger was found when this build was configured. Install gdb (Debian and '
                    'Ubuntu: sudo apt install gdb; macOS: xcode-select --install for lldb), then '
                    'configure the build again and make the book.', no_recorder, 'no debugger is installed')


class RunContext:
    """How the book runs this build's programs: one environment (the kept
    variables), one working folder (the project's, from which the walk-throughs
    run), each program by its executable's absolute path, given the first of its
    inputs (the files the build wrote into <build>/input/), and the debugger
    that can watch it, or why none can."""

    def __init__(self, facts, environ=None):
        environ = os.environ if environ is None else environ
        self.facts = facts
        self.environment = environment(facts, environ)
        self.left_out = left_out(facts, environ)
        self.folder = facts['source']
        self.watchers = watchers(facts)
        self.debugger = self.watchers.debugger
        self.debugger_path = self.watchers.debugger_path
        self.no_debugger = self.watchers.no_debugger
        self.without = left_aside(environ)
        self.counts = {}  # program -> its calls counted (counted_calls), once
        self.counting = threading.Lock()
        self.counting_program = {}  # program -> the lock of its count
        self.watching = threading.Lock()
        self.watchpoints_found = None  # (whether read watchpoints stop the program, why not), once
        self.executables = {}  # program -> another build of it that this context runs (running)

    def can_count_calls(self):
        """Whether count_with_valgrind can count this build's runs."""
        return valgrind_can_count(self.facts) and 'valgrind' not in self.without

    def watchpoints(self, program):
        """(True, None) where gdb's read watchpoints stop this build's programs
        here, or (False, why not): tried once per book, on the first program
        asked about (read_watchpoints)."""
        with self.watching:
            if self.watchpoints_found is None:
                self.watchpoints_found = read_watchpoints(self, program)
            return self.watchpoints_found

    def counted_calls(self, program):
        """The calls of each of the program's functions in one run, counted once
        for the recording and the picture (count_with_valgrind); the first to ask counts,
        the others wait for its count."""
        with self.counting:
            lock = self.counting_program.setdefault(program, threading.Lock())
        with lock:
            if program not in self.counts:
                self.counts[program] = count_with_valgrind(self, program)
            return self.counts[program]

    def executable(self, program):
        return self.executables.get(program) or os.path.join(self.facts['bin'], program + self.facts['exe_suffix'])

    def running(self, program, executable):
        """This context, running another build of program (the shipped one,
        built on the side) in its place: the same environment, folder and
        input, its calls counted anew."""
        other = copy.copy(self)
        other.executables = dict(self.executables, **{program: executable})
        other.counts, other.counting, other.counting_program = {}, threading.Lock(), {}
        return other

    def inputs(self, program):
        """The files holding the standard input of each of the program's runs;
        none where it is given nothing (it runs once, with empty input)."""
        return self.facts['traits'][program]['inputs']

    def input_file(self, program):
        """The file that the walk-through, the probe and the recording give the
        program as its standard input, or None."""
        return (self.inputs(program) or [None])[0]

    @staticmethod
    def text_of(path):
        """What an input file holds, or '' for none."""
        if not path:
            return ''
        with open(path, encoding='utf-8', newline='') as text:
            return text.read()

    def command(self, program):
        """The program's command as the page shows it, as a shell in the project
        folder takes it: the emulator, if any, and the executable, relative to
        the project folder where it lies inside it."""
        launcher = self.facts['launcher']
        words = [os.path.basename(launcher[0])] + launcher[1:] if launcher else []
        words.append(walkthroughs.local_path(self.executable(program), self.folder))
        return ' '.join(walkthroughs.shell_word(word) for word in words)

    def for_page(self, program):
        """What the page says once of how its program runs."""
        path = self.input_file(program)
        return {'command': self.command(program),
                'input': self.text_of(path),
                'input_file': walkthroughs.local_path(path, self.facts['build']) if path else None,
                'runs': len(self.inputs(program)) or 1,
                'kept': sorted(self.environment),
                'left_out': [name for name in self.left_out if name in READ_BY_PROGRAMS],
                'debugger': self.debugger, 'no_debugger': self.no_debugger}


def run(context, program, input_file=None, executable=None):
    """Runs the program once, as the tour does, reading input_file (or nothing);
    its output, exactly, its standard error and its exit status. executable:
    another build of it (the shipped version, built on the side)."""
    command = context.facts['launcher'] + [executable or context.executable(program)]
    with open(input_file or os.devnull, 'rb') as given:
        done = subprocess.run(command, stdin=given, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=context.environment, cwd=context.folder)
    return {'input': context.text_of(input_file),
            'stdout': done.stdout.decode(errors='replace'), 'raw': done.stdout,
            'stderr': done.stderr.decode(errors='replace'),
            'status': done.returncode}


def walkthrough(context, program):
    """The walk-through's transcript and standard error, the command it ran and
    its status, as walkthroughs/runner.py runs it for gdb-tour and lldb-tour, in the
    run context's environment; or, where the program has none, the file that is
    missing. One that runs long (a program given a much bigger value than its
    lesson's) is stopped after WALKTHROUGH_SECONDS, and says so, so that the
    book is still made in about a minute."""
    return walkthroughs.walk(context.facts, program, context.debugger,
                             environment=context.environment, timeout=WALKTHROUGH_SECONDS)


# Beyond any walk-through of the lessons' values (natively well under a
# second, under QEMU about 2 s, and several times that on a loaded machine).
WALKTHROUGH_SECONDS = 10

# valgrind's count of a run's calls runs the program some 50 times slower than
# natively: a run it has not counted in this much processor time is not
# counted. Processor time, not the clock's: on a busy machine the same run is
# counted, or not, as on an idle one, and its page is the same.
COUNT_SECONDS = 12
COUNT_WAIT = 30  # and the clock's time the book waits for it at most, on a busy machine


def count_with_valgrind(context, program):
    """How many times each of the program's own functions was called in one run,
    made as the run context makes every run: {'made': {function: calls}, 'how':
    ...}, counted by valgrind's callgrind, which counts every call without
    stopping the program; or {'unavailable': why} where valgrind cannot run
    this build (under an emulator, on another system, not installed) or did
    not finish in COUNT_SECONDS of processor time."""
    facts = context.facts
    if not context.can_count_calls():
        why = ('it runs under %s' % os.path.basename(facts['launcher'][0]) if facts['launcher']
               else 'valgrind was not found when this build was configured' if not facts.get('valgrind')
               else 'the book was made with %s=valgrind, as on a machine without it' % WITHOUT)
        return {'unavailable': 'valgrind, which counts every call, cannot run this build (%s)' % why}
    executable = context.executable(program)
    with tempfile.TemporaryDirectory(prefix='calls ') as folder:
        output = os.path.join(folder, 'callgrind.out')
        # The shell's ulimit -t: the system stops valgrind after that much
        # processor time.
        command = ['/bin/sh', '-c', 'ulimit -t %d && exec "$@"' % COUNT_SECONDS, 'sh', facts['valgrind'],
                   '--tool=callgrind', '--compress-strings=no', '--callgrind-out-file=' + output, executable]
        too_long = {'unavailable': 'valgrind had not finished counting the run\'s calls after %d s of processor '
                                   'time, and the book waits no longer' % COUNT_SECONDS, 'too_long': True}
        try:
            with open(context.input_file(program) or os.devnull, 'rb') as given:
                done = subprocess.run(command, stdin=given, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      env=context.environment, cwd=context.folder, timeout=COUNT_WAIT)
        except subprocess.TimeoutExpired:
            return too_long
        try:
            with open(output, encoding='utf-8', errors='replace') as text:
                lines = text.readlines()
        except OSError:
            lines = []
        # A count valgrind finished ends with its totals.
        if not any(line.startswith('totals:') for line in lines[-5:]):
            return too_long if done.returncode < 0 or done.returncode > 128 else \
                {'unavailable': 'valgrind could not count the run\'s calls'}
    return {'made': read_callgrind(lines, executable), 'how': 'valgrind'}


def valgrind_can_count(facts):
    """Whether valgrind can count this build's runs (RunContext.can_count_calls
    says whether the book has it do so)."""
    return not facts['crosscompiling'] and bool(facts.get('valgrind'))


def read_watchpoints(context, program):
    """(True, None) where a read watchpoint of gdb's stops a program of this
    build when the word it watches is read, or (False, why not). Some machines
    take the watchpoint and never stop there (a virtual machine that drops the
    processor's debug registers): so it is tried, on the word holding main's
    return address, which main's ret reads, in a run of the program."""
    facts = context.facts
    if 'watchpoints' in context.without:
        return False, 'the book was made with %s=watchpoints, as on a machine without them' % WITHOUT
    if context.debugger != 'gdb' or facts['crosscompiling'] or facts['arch'] != 'x86-64':
        return False, 'only gdb on x86-64 natively watches the word a return address is in'
    commands = ['set confirm off', 'set pagination off', 'set may-call-functions off', 'break *main',
                'run < "%s"' % (context.input_file(program) or os.devnull),
                'rwatch -location *(unsigned long *)$sp', 'continue', 'kill']
    command = [context.debugger_path, '-q', '-batch', '-nx', '-iex', 'set debuginfod enabled off']
    for line in commands:
        command += ['-ex', line]
    try:
        done = subprocess.run(command + [context.executable(program)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=context.environment,
                              cwd=context.folder, timeout=60)
    except subprocess.TimeoutExpired:
        return False, 'gdb did not answer when a read watchpoint was tried'
    said = done.stdout.decode(errors='replace')
    if re.search(r'^Hardware read watchpoint \d+: .*\n\nValue = ', said, re.M):
        return True, None
    if 'exited' in said:
        return False, 'gdb took a read watchpoint here, but the program ran on past it'
    return False, 'gdb could not set a read watchpoint here'


def read_callgrind(lines, executable):
    """The calls of each function of the executable, from callgrind's output
    (written with --compress-strings=no): the calls= line after each call's
    callee (cfn=), whose object is the cob= line before it or else the
    caller's (ob=). A recursion's deeper levels are named fib(int)'2: the same
    function. A function is named as gdb names a frame's: fib, without its
    parameters' types."""
    made, caller_object, callee_object, callee = Counter(), None, None, None
    executable = os.path.realpath(executable)
    for line in lines:
        line = line.rstrip('\n')
        if line.startswith('ob='):
            caller_object = line[3:]
        elif line.startswith('cob='):
            callee_object = line[4:]
        elif line.startswith('cfn='):
            callee = re.sub(r"'\d+$", '', line[4:])
            callee_object, object_of_callee = None, callee_object or caller_object
        elif line.startswith('calls=') and callee is not None:
            # (a name in parentheses or an address: code without a symbol)
            if object_of_callee and os.path.realpath(object_of_callee) == executable \
                    and not callee.startswith(('(', '0x')):
                made[callee.split('(')[0]] += int(line[6:].split()[0])
            callee = None
    return dict(made)


def run_gdb(command, program, timeout=600, **options):
    """Runs gdb (command, with subprocess's options) with its standard error
    read as it comes: a line 'progress: ...' (a long recording or probe says
    how far it got) is printed at once, named by the program, and the rest is
    returned with the status, (status, standard error). Raises
    subprocess.TimeoutExpired after timeout seconds, the gdb killed."""
    done = subprocess.Popen(command, stderr=subprocess.PIPE, **options)
    kept = []

    def read():
        for line in done.stderr:
            if line.startswith(b'progress: '):
                print('%s: %s' % (program, line[len(b'progress: '):].decode(errors='replace').rstrip()),
                      flush=True)
            else:
                kept.append(line)

    reader = threading.Thread(target=read)
    reader.start()
    try:
        status = done.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        done.kill()
        done.wait()
        raise
    finally:
        reader.join()
    return status, b''.join(kept)


def gdb_command(gdb, script, settings, folder, executable, options=()):
    """The command that has gdb run script (one of the scripts gdb runs, as
    book/gdbside.py says) on the executable with its settings, written as JSON
    into folder; options go before the script's. The program's environment is
    gdb's own: nothing of the script's is in it."""
    path = os.path.join(folder, 'gdb-settings.json')
    with open(path, 'w', encoding='utf-8') as out:
        json.dump(settings, out)
    # A JSON string is a Python string literal too: any folder's name is safe in it.
    arguments = 'python import sys; sys.argv = [%s, %s]' % (json.dumps(script), json.dumps(path))
    return [gdb, '-q', '-batch', '-nx', '-iex', 'set debuginfod enabled off'] + list(options) + \
        ['-ex', arguments, '-x', script, executable]


def probe(context, program, with_calls=False):
    """What the probe of the program's picture saw of its run under gdb, as
    book/pictures/probe_gdb.py writes it: {'values': ...}, or {'error': ...}
    where gdb could not tell; None where gdb cannot run the program, or wrote
    nothing. with_calls: the probe is given the run's calls as the book
    counts them (counted_calls)."""
    if context.debugger != 'gdb':
        return None
    path = context.debugger_path
    with tempfile.TemporaryDirectory() as folder:
        result = os.path.join(folder, 'probe.json')
        # As the walk-through runs: the same environment and folder, so that the
        # program's stack lies where the walk-through's does.
        settings = {'program': program, 'result': result, 'input': context.input_file(program) or os.devnull,
                    'source': os.path.join(context.folder, 'programs', program + '.cpp'),
                    'calls': context.counted_calls(program) if with_calls else None,
                    'watchpoints': context.watchpoints(program)[0]}
        run_gdb(gdb_command(path, os.path.join(HERE, 'pictures', 'probe_gdb.py'), settings, folder,
                            context.executable(program)), program,
                env=context.environment, cwd=context.folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        try:
            with open(result) as text:
                return json.load(text)
        except (OSError, ValueError):
            return None
