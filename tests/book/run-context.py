"""Checks that every run the book makes of a program is made the same way (the
run context): with TRY_EXPECTED set where the book is made (to 1234, for a
book of this test's own in SCRATCH: the other book tests make the build's
book again as they run), 05-try's run, walk-through and recorded run all
earn "Good password!" for 1337, and the page says the variable was left out;
and on every page, each stack address that gdb's walk-through prints at a
stop (the stack pointer, `print $sp`; a local's bytes, `x/...`) is, at the
same line in the stepper's recording, the stack pointer or a local's
address, and the picture's stack pointer (local-array's "sp = ") is the
recording's; and that the standard error of a run, a walk-through and a
recording is captured, and the stepper shows the recorded one's.

    run-context.py BUILD SCRATCH
"""
import html
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import book_made_apart, check, finish, read_facts, recording  # noqa: E402

build, scratch = sys.argv[1:]
facts = read_facts(build)
book = book_made_apart(facts, scratch, {'TRY_EXPECTED': '1234'})
if book is None:
    finish()
# The walk-throughs are written for a build whose machine code follows the
# source (the default build, or Debug); elsewhere they may fail, and say so.
follows_source = facts['build_type'] in ('', 'Debug')


def page_text(program):
    with open(os.path.join(book, program + '.html'), encoding='utf-8') as text:
        return text.read()


def transcript(page):
    """The walk-through's transcript, where gdb ran it, or None."""
    if 'walkthroughs/' not in page or not re.search(r'<code>walkthroughs/[^<]*\.gdb</code>', page):
        return None
    found = re.search(r'<pre class="transcript">(.*?)</pre>', page, re.S)
    return html.unescape(found.group(1)) if found else None


# 05-try, with TRY_EXPECTED=1234 where the book was made.
tried = page_text('05-try')
runs = re.findall(r'<pre class="output">(.*?)</pre>', tried, re.S)
check(runs and 'Good password!' in runs[0],
      '05-try\'s first run, typing 1337, does not say "Good password!": %s' % runs[:1])
check('TRY_EXPECTED was set there and left out' in html.unescape(re.sub(r'<[^>]+>', '', tried)),
      '05-try\'s page does not say that TRY_EXPECTED was left out')
walked = transcript(tried)
if walked is not None and follows_source:
    check('Good password!' in walked, '05-try\'s walk-through does not end "Good password!"')
recorded = recording(os.path.join(book, '05-try.html'))
if recorded is not None:
    check('Good password!' in recorded['end']['stdout'] and recorded['end']['status'] == 0,
          '05-try\'s recorded run ends %r, status %s' % (recorded['end']['stdout'][-30:],
                                                         recorded['end']['status']))

# The stack's addresses, page by page.
STOP = re.compile(r'^(?:Temporary breakpoint|Breakpoint) [\d.]+, (?:0x[0-9a-f]+ in )?(\S+) \(.*\) at .*:(\d+)$')
SHOWN = re.compile(r'^\$\d+ = \(void \*\) (0x[0-9a-f]+)$|^(0x[0-9a-f]+):\t')
compared = 0
for program in facts['programs']:
    page = page_text(program)
    walked = transcript(page)
    recorded = recording(os.path.join(book, program + '.html'))
    if walked is None or recorded is None:
        continue
    sp = 'sp' if recorded['arch'] == 'aarch64' else 'rsp'
    stop, dumping = None, False
    for line in walked.splitlines():
        stopped = STOP.match(line)
        if stopped:
            stop = (stopped.group(1), int(stopped.group(2)))
            continue
        shown = SHOWN.match(line)
        # A memory dump's first line starts at what was asked for; the rest follow it.
        following, dumping = dumping, bool(shown and shown.group(2))
        if not (stop and shown) or (shown.group(2) and following):
            continue
        address = int(shown.group(1) or shown.group(2), 16)
        if abs(address - int(recorded['steps'][0]['registers'][sp], 16)) > 1 << 20:
            continue  # not the stack: the program's data
        step = next((step for step in recorded['steps'] if step['line'] == stop[1]
                     and step['frames'] and step['frames'][0]['function'] == stop[0]), None)
        if not check(step, '%s: the recording has no step at line %d in %s, where the walk-through '
                           'stops' % (program, stop[1], stop[0])):
            continue
        known = {int(step['registers'][sp], 16)} | {
            int(value, 16) for value in step['frames'][0].get('addresses', {}).values()}
        compared += 1
        check(address in known, '%s: the walk-through shows 0x%x at line %d, where the recording has '
                                 '%s 0x%x and locals at %s' % (
                                     program, address, stop[1], sp, int(step['registers'][sp], 16),
                                     step['frames'][0].get('addresses')))
    drawn = re.search(r'\bsp = (0x[0-9a-f]+)', html.unescape(page))
    if drawn:
        check(any(int(step['registers'][sp], 16) == int(drawn.group(1), 16) for step in recorded['steps']),
              '%s: the picture\'s sp = %s is nowhere the recording\'s stack pointer' % (program, drawn.group(1)))

# Standard error, captured for every run, and shown: 05-try given a TRY_EXPECTED
# that is not a number (put into the run context by hand: the book leaves it
# out) says so on standard error, in its run, its walk-through and its
# recording, and the page's templates show each.
sys.path.insert(0, facts['source'])
import jinja2  # noqa: E402
from book import observe  # noqa: E402
from book import recording as recorder  # noqa: E402

context = observe.RunContext(facts)
context.environment['TRY_EXPECTED'] = 'abc'
refused = '05-try: TRY_EXPECTED is not a number'
ran = observe.run(context, '05-try', context.input_file('05-try'))
check(ran['status'] == 2 and ran['stderr'].startswith(refused),
      '05-try\'s run with TRY_EXPECTED=abc: status %s, standard error %r' % (ran['status'], ran['stderr']))
if context.debugger and follows_source:
    walked = observe.walkthrough(context, '05-try')
    check(refused in walked.get('stderr', ''),
          '05-try\'s walk-through with TRY_EXPECTED=abc: standard error %r' % walked.get('stderr'))
made = recorder.record(context, '05-try')
if 'unavailable' not in made:
    check(made['end']['status'] == 2 and made['end'].get('stderr', '').startswith(refused),
          '05-try\'s recording with TRY_EXPECTED=abc ends with status %s, standard error %r'
          % (made['end']['status'], made['end'].get('stderr')))
    stepper = jinja2.Environment(loader=jinja2.FileSystemLoader(
        os.path.join(facts['source'], 'book', 'templates')), autoescape=True).get_template('stepper.html')
    check(refused in html.unescape(stepper.render(page={'recording': recorder.for_page(made)})),
          'the stepper does not show the recorded run\'s standard error')

if facts['gdb'] and not facts['crosscompiling'] and follows_source:
    check(compared >= 2, 'only %d stack addresses of the walk-throughs were compared' % compared)
finish('%d stack addresses of the walk-throughs compared with the recordings' % compared)
