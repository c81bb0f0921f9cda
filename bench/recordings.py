"""How long the lesson book takes to record each program's run for the page's
stepper (book/recording.py, with gdb), and how large each recording is: the
figures of docs/benchmark.md.

    recordings.py <build>/facts.json [program ...]

with any Python that has the book's modules (Debian: /usr/bin/python3). The
programs are recorded one after another, as the book records them."""
import json
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from book import observe, recording  # noqa: E402


def main():
    with open(sys.argv[1], encoding='utf-8') as text:
        facts = json.load(text)
    context = observe.RunContext(facts)
    total = 0.0
    for name in sys.argv[2:] or facts['programs']:
        made = recording.record(context, name)
        if 'unavailable' in made:
            print('%-13s no recording: %s' % (name, made['unavailable']))
            continue
        total += made['seconds']
        print('%-13s %6.2f s  %4d steps  %5d instructions  %4d kB  %d run(s)'
              % (name, made['seconds'], len(made['steps']), made['instructions'],
                 len(recording.for_page(made)['json']) // 1024, made['runs']))
    print('%-13s %6.2f s, one after another' % ('all', total))


if __name__ == '__main__':
    main()
