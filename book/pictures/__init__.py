"""A picture per program, as inline SVG, drawn from the values of this build and
run: the executable's initial data (objdump), the program's output, and where
a debugger could run it, what the debugger saw.

A program's picture is its own file here, <program>.py; a program without one
has no picture yet. The file has

- draw(facts, executable, runs), which returns (SVG, caption), or (None, why
  there is no picture);
- where the picture needs values only a debugger sees: probe(debugged), which
  runs inside gdb (probe_gdb.py runs it) and returns those values; then draw
  takes them as a fourth argument, and draw_unwatched(facts, executable, runs,
  why) draws what the run alone shows, saying in its caption why no debugger
  could tell, in the few words why gives.

picture() runs the probe and judges its outcome, once: draw is given only the
values of a probe that worked."""
import importlib
import os

from book import observe

HERE = os.path.dirname(os.path.abspath(__file__))


def module(program):
    """The module that draws the program's picture, or None where it has none."""
    if not os.path.isfile(os.path.join(HERE, program + '.py')):
        return None
    return importlib.import_module('%s.%s' % (__name__, program))


def why_unwatched(context):
    """Why no debugger could tell a picture what it needs, in a few words."""
    return context.watchers.no_probe or 'gdb could not stop it'


def picture(context, program, executable, runs):
    """(SVG, caption) of the program's picture, or (None, why there is none);
    its probe, where it has one, is run in gdb (slow), as the run context
    makes every run."""
    drawing = module(program)
    if drawing is None:
        return None, 'There is no picture of %s yet: its run and its walk-through show what it does.' % program
    probed = observe.probe(context, program, getattr(drawing, 'COUNTS_CALLS', False)) \
        if hasattr(drawing, 'probe') else None
    try:
        if not hasattr(drawing, 'probe'):
            return drawing.draw(context.facts, executable, runs)
        if probed and 'values' in probed:
            return drawing.draw(context.facts, executable, runs, probed['values'])
        return drawing.draw_unwatched(context.facts, executable, runs, why_unwatched(context))
    except (ValueError, KeyError, IndexError, TypeError) as error:
        # A program changed beyond what its picture knows: say so, not fail the book.
        return None, 'No picture: this program\'s values did not fit it (%s: %s).' % (type(error).__name__, error)
