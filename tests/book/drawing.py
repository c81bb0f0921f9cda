"""Checks, without a build, what the book makes of values a build could give:
objdump's lines for x86 (Intel syntax) and A64 are highlighted with no error
token, objdump's symbols and notes whole; addition's picture draws no call
that was not made; 04-fib's picture stays legible for any number of calls;
local-array's picture draws value where it lives, or says it has no memory,
names the saved registers' slots, and says when func was inlined into main;
05-try's caption does not end a verdict twice; a picture is drawn from what its
probe saw only where the probe worked, and otherwise says why no debugger could
tell, and a program without a picture's file has none; the runs' environment
leaves out what would change them.

    drawing.py SOURCE
"""
import os
import re
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, sys.argv[1])

from book import make, observe, pictures

import harness
from harness import check


class Executable:
    """An executable with no symbols and no data."""
    sections, symbols = {}, {}

    def read(self, name, size=None):
        return None

    def size(self, name):
        return None


nothing = Executable()


# objdump's instructions as the listings hold them (after "<address>:\t").
LINES = [
    ('Intel', 'mov    QWORD PTR [rip+0x2edb],0xffffffffffffffff        # 4060 <array>', '# 4060 <array>'),
    ('Intel', 'je     123c <readint()+0x33>', '<readint()+0x33>'),
    ('Intel', 'call   1040 <printf@plt>', '<printf@plt>'),
    ('Intel', 'lea    rdi,[rip+0xe5b]        # "array[%lld] = %lld\\n"', '# "array[%lld] = %lld\\n"'),
    ('Intel', 'mov    rdx,QWORD PTR [rip+0x2e98]        # 40b0 <stdin@GLIBC_2.2.5>', '<stdin@GLIBC_2.2.5>'),
    ('A64', 'b\t95c <func()+0x48>', '<func()+0x48>'),
    ('A64', 'b.le\t934 <func()+0x20>', '<func()+0x20>'),
    ('A64', 'bl\t914 <func()>', '<func()>'),
    ('A64', 'adrp\tx0, 20000 <__libc_start_main@GLIBC_2.34>', '<__libc_start_main@GLIBC_2.34>'),
    ('A64', 'mov\tx1, #0xffffffffffffffff    \t// #-1', '// #-1'),
    ('A64', 'add\tx0, x0, #0xa00\t// "array[%lld] = %lld\\n"', '// "array[%lld] = %lld\\n"'),
    ('A64', 'stp\tx29, x30, [sp, #-32]!', '[sp, #-32]!'),
    ('A64', 'ldr\tx2, [x0, x19, lsl #3]', 'lsl'),
    ('A64', 'cmp\tw0, #0x2\t// n < 3 && a + b & c > d', '// n < 3 && a + b & c > d'),
]
for syntax, line, shown in LINES:
    html = make.assembly_html(line, syntax)
    text = re.sub(r'<[^>]+>', '', html).replace('&lt;', '<').replace('&gt;', '>').replace(
        '&quot;', '"').replace('&#39;', "'").replace('&amp;', '&')
    check('class="err"' not in html, '%s: an error token in %r: %s' % (syntax, line, html))
    check(text == line.expandtabs(8), '%s: %r is shown as %r' % (syntax, line, text))
    check(shown in text, '%s: %r loses %r' % (syntax, line, shown))
check('class="c1"' in make.assembly_html(LINES[0][1], 'Intel'), 'an objdump note is not a comment')

facts = {'processor': 'x86_64', 'arch': 'x86-64', 'system': 'Linux', 'launcher': [],
         'run_environment': {}}
run = {'stdout': '3 + 4 = 7\n', 'stderr': '', 'status': 0, 'input': '', 'raw': b'3 + 4 = 7\n'}

# Clang's default build: add is never called.
addition = pictures.module('addition')
svg, caption = addition.draw(facts, nothing, [run], {'called': False})
check('entry' not in svg and 'edi' not in svg and 'never called' in caption,
      'addition, add never called: the picture draws a call: %s' % svg)
svg, caption = addition.draw(facts, nothing, [run], {'called': True, 'entry': [3, 4], 'result': 7})
check('edi = 3' in svg and 'eax = 7' in svg, 'addition, add called: %s' % svg)


def fib_calls(n, depth=1):
    """The calls fib(n) makes, in order, as the probe notes them."""
    calls = [{'n': n, 'depth': depth, 'result': None}]
    if n >= 3:
        calls += fib_calls(n - 1, depth + 1) + fib_calls(n - 2, depth + 1)
    results = {1: 1, 2: 1}
    for k in range(3, n + 1):
        results[k] = results[k - 1] + results[k - 2]
    calls[0]['result'] = results[n]
    return calls


for n, count in ((5, 9), (14, 753), (20, 13529)):
    calls = fib_calls(n)
    check(len(calls) == count, 'fib(%d) makes %d calls, not %d' % (n, len(calls), count))
    fib_run = dict(run, stdout='', status=calls[0]['result'] & 0xff)
    svg, caption = pictures.module('04-fib').draw(facts, nothing, [fib_run],
                                                  {'calls': calls, 'complete': True})
    width = int(re.search(r'viewBox="0 0 (\d+) ', svg).group(1))
    check(width <= 1200, 'fib(%d): the picture is %d px wide' % (n, width))
    check(format(count, ',') in caption and 'fib(%d)' % n in svg,
          'fib(%d): the picture does not show its %d calls: %s' % (n, count, caption))

# More calls than the probe watches one by one: the first ones drawn, all of
# them counted; a run watched until the book stopped it says so.
calls = fib_calls(20)[:pictures.module('04-fib').WATCHED]
for where, probe, said in (
        ('to its end', {'counted': 13529, 'finished': True, 'seconds': 2}, ['13,529 calls of fib in this run']),
        ('by valgrind', {'counted': 13529, 'finished': True, 'seconds': 0, 'how': 'valgrind'},
         ['13,529 calls of fib in this run, counted by valgrind']),
        ('stopped', {'counted': 1234567, 'finished': False, 'seconds': 12},
         ['gdb counted 1,234,567 calls of fib in 12 s', 'stopped the run'])):
    for call in calls:  # the calls on the deepest path had not returned when the run was stopped
        call['result'] = call['result'] if probe['finished'] or call['n'] < 3 else None
    fib_run = dict(run, stdout='', status=6765 & 0xff)
    svg, caption = pictures.module('04-fib').draw(facts, nothing, [fib_run],
                                                  dict(probe, calls=calls, complete=False))
    check(all(text in caption for text in said) and 'fib(20) → fib(19)' in caption and 'fib(2)' in svg,
          '04-fib counted %s: %s' % (where, caption))
    check(('→ 6765' in svg) == probe['finished'] and ('→ ?' in svg) != probe['finished'],
          '04-fib counted %s: the results on the deepest path: %s' % (where, svg))

# local-array: value in a stack slot (volatile), or nowhere (a constant); the
# saved registers; func inlined into main.
sp, frame = 0x7fffffffe4a0, 0x7fffffffe4d0
probe = {'sp': sp, 'frame': frame, 'x': {'address': sp, 'values': [2, 3, 4]},
         'value': {'address': sp + 24, 'value': 5},
         'saved': {str(frame - 16): 'rbx', str(frame - 8): 'rip'}, 'inlined': False,
         'sections': {'.data': [0x555555558000, 0x555555558010]}}
local_run = dict(run, stdout='14\nx[0] = 2\nx[1] = 3\nx[2] = 4\n')
local_array = pictures.module('local-array')
svg, caption = local_array.draw(facts, nothing, [local_run], probe)
check('value = 5' in svg and 'value is at 0x%x' % (sp + 24) in caption,
      'local-array, value on the stack: %s / %s' % (svg, caption))
check('saved rbx' in svg and 'return address' in svg, 'local-array: the saved registers are not named')
svg, caption = local_array.draw(facts, nothing, [local_run], dict(
    probe, value={'address': None, 'value': 5}, inlined=True))
check('value = 5' in svg and 'no memory' in caption and 'inlined into main' in caption,
      'local-array, value a constant, func inlined: %s / %s' % (svg, caption))

# 05-try: the verdict ends its sentence once.
try_run = dict(run, stdout='Input password: So, your input is 0x539...\nGood password!\n', input='1337\n')
svg, caption = pictures.module('05-try').draw_unwatched(facts, nothing, [try_run],
                                                        'no debugger is installed')
check('!.' not in caption and caption.endswith('Good password!'), '05-try: %s' % caption)

# A picture's probe, judged once by the caller: hello's picture drawn from what
# gdb saw, or from the run with the reason no debugger could tell. A stand-in
# for gdb writes what the probe would.
scratch = tempfile.mkdtemp()
hello_run = dict(run, stdout='hi\n', raw=b'hi\n')
for what, changed, written, said in (
        ('an emulated build', {'crosscompiling': True, 'launcher': ['/usr/bin/qemu-aarch64']}, None,
         'no debugger watched this run (it runs under qemu-aarch64)'),
        ('no debugger', {'gdb': ''}, None, 'no debugger watched this run (no debugger is installed)'),
        ('lldb alone', {'gdb': '', 'lldb': '/usr/bin/lldb'}, None,
         'no debugger watched this run (the book watches runs with gdb, and only lldb was found)'),
        ('gdb wrote nothing', {}, '', 'no debugger watched this run (gdb could not stop it)'),
        ('gdb could not tell', {}, '{"error": "No symbol table is loaded."}',
         'no debugger watched this run (gdb could not stop it)'),
        ('gdb saw the write', {}, '{"values": {"descriptor": 1, "address": 4096, "bytes": [104, 105, 10]}}',
         'gdb stopped at the write system call')):
    stand_in = os.path.join(scratch, 'gdb')
    with open(stand_in, 'w') as script:
        # It writes the probe's result into the file its settings name (the
        # settings' file is the last word of the -ex python line).
        script.write('#!%s\nimport json, re, sys\n' % sys.executable + (
            'line = next(word for word in sys.argv if word.startswith("python import sys"))\n'
            'settings = json.load(open(json.loads(re.search(r", (\\"[^]]*\\")\\]$", line).group(1))))\n'
            'open(settings["result"], "w").write(%r)\n' % written if written else ''))
    os.chmod(stand_in, 0o755)
    given = dict(facts, crosscompiling=False, gdb=stand_in, lldb='', source=sys.argv[1], bin=scratch,
                 exe_suffix='', traits={'hello': {'inputs': [], 'status': 0}})
    given.update(changed)
    svg, caption = pictures.picture(observe.RunContext(given, {}), 'hello', nothing, [hello_run])
    check(said in caption and 'write(1, buf, 3)' in svg, 'hello\'s picture, %s: %s' % (what, caption))
shutil.rmtree(scratch)
svg, caption = pictures.picture(observe.RunContext(dict(given, gdb=''), {}), 'no-such-program', nothing, [run])
check(svg is None and caption.startswith('There is no picture of no-such-program yet'),
      'a program without a picture file: %s' % caption)

# The runs' environment: what finds the tools, nothing that changes a run.
os.environ['TRY_EXPECTED'] = 'abc'
os.environ['LD_PRELOAD'] = 'libsomething.so'
kept = observe.environment(facts)
check('TRY_EXPECTED' not in kept and 'LD_PRELOAD' not in kept and 'PATH' in kept,
      'the runs\' environment: %s' % sorted(kept))
check('TRY_EXPECTED' in observe.left_out(facts), 'TRY_EXPECTED is not said to be left out')

harness.finish()
