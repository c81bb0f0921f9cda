"""Checks, without a build, that each fold of a loop the page's stepper shows
names a line: one trimmed to its passes keeps the line the recorder gave it,
and one counted in part (the recorder gives it none) takes the line of the last
step recorded before it, in the loop.

    fold-line.py SOURCE
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, sys.argv[1])

from book import recording  # noqa: E402

import harness  # noqa: E402
from harness import check  # noqa: E402


def step(line):
    return {'line': line, 'function': 'check_password(int)', 'frames': [{'addresses': {}}], 'instructions': [],
            'stdout': ''}


# (the fold as recorded, the lines of the steps, the line the page must name)
CASES = [
    ({'after': 3, 'function': 'check_password(int)', 'before': {}, 'passes': 1333, 'line': 49, 'first_pass': 4,
      'last_pass': 1336}, [48, 49, 48, 49, 48, 51], 49),
    ({'after': 3, 'function': 'check_password(int)', 'before': {}, 'counted': 5001}, [48, 49, 48, 51], 48),
    ({'after': 2, 'function': 'check_password(int)', 'before': {}, 'counted': 7,
      'worked_out': {'word': 'rax', 'step': 1, 'passes': 2147483647, 'first_pass': 4}}, [47, 49, 51], 49),
]
for fold, lines, line in CASES:
    page = recording.for_page({'folds': [dict(fold)], 'steps': [step(n) for n in lines],
                               'end': {'stdout': ''}, 'load_offset': '0x0'})
    shown = page['recording']['folds'][0]
    check(shown.get('line') == line, 'the fold %s names line %s, not %s' % (fold, shown.get('line'), line))
harness.finish()
