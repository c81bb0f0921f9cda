"""How long the lesson book takes over a program given a value far bigger than
its lesson's, and how large that page grows: the figures of docs/benchmark.md.

    big-values.py SOURCE [case ...]

with any Python that has the book's modules (Debian: /usr/bin/python3). Each
case (fib20, fib25, fib40, try-big; all by default) is a copy of the project
in a scratch folder with one program changed, built with the default
settings; then its book is made, and the benchmark prints the time of the
changed program's part of the book (its runs, walk-through, picture and
recording, as the book makes them), the time of the whole book, the page's
size and what the page counted."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source folder
SOURCE = os.path.abspath(sys.argv[1])
sys.path.insert(0, SOURCE)  # the project's folder: its book/ and listing/

# case -> (program, file changed, text before, text after)
CASES = {
    'fib20': ('04-fib', 'programs/04-fib.cpp', 'return fib(5);', 'return fib(20);'),
    'fib25': ('04-fib', 'programs/04-fib.cpp', 'return fib(5);', 'return fib(25);'),
    'fib40': ('04-fib', 'programs/04-fib.cpp', 'return fib(5);', 'return fib(40);'),
    'try-big': ('05-try', 'programs/programs.json', '"stdin": ["1337\\n", "1234\\n"]', '"stdin": ["2147483647\\n"]'),
}


def copy_of(folder, case):
    program, path, before, after = CASES[case]
    copy = os.path.join(folder, case, 'Übung 1')
    shutil.copytree(SOURCE, copy, ignore=shutil.ignore_patterns('build*', '.git', '__pycache__'))
    with open(os.path.join(copy, path), encoding='utf-8') as text:
        changed = text.read()
    if before not in changed:
        sys.exit('%s no longer holds %s' % (path, before))
    with open(os.path.join(copy, path), 'w', encoding='utf-8') as text:
        text.write(changed.replace(before, after))
    return program, copy


def counted(page):
    """What the page says it counted: its sentences with a number of calls or passes."""
    text = re.sub(r'(?s)<script.*?</script>', '', page)  # not the recording the page embeds
    found = re.findall(r'[^.<>]{0,200}\b[\d,]{4,} (?:calls|more pass)[^<]{0,300}', text)
    return sorted(set(sentence.strip() for sentence in found))[:3]


def main():
    cases = sys.argv[2:] or list(CASES)
    folder = tempfile.mkdtemp(prefix='big values ')
    try:
        for case in cases:
            program, copy = copy_of(folder, case)
            build = os.path.join(copy, 'build')
            for step in (['cmake', '-S', copy, '-B', build], ['cmake', '--build', build, '--parallel', '2']):
                subprocess.run(step, check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(build, 'facts.json'), encoding='utf-8') as text:
                facts = json.load(text)
            from book import make, observe
            from listing import listing
            context = observe.RunContext(facts)
            executable = listing.load(os.path.join(build, 'listings', program + '.json'))
            started, cpu = time.time(), os.times()
            gathered = make.gather(context, program, executable)
            part, used = time.time() - started, os.times()
            children = (used.children_user - cpu.children_user) + (used.children_system - cpu.children_system)
            started = time.time()
            subprocess.run(['cmake', '--build', build, '--target', 'book'], check=True, stdout=subprocess.DEVNULL)
            whole = time.time() - started
            path = os.path.join(build, 'book', program + '.html')
            with open(path, encoding='utf-8') as text:
                page = text.read()
            recorded = gathered['recording']
            print('%-8s %s: its part %.1f s (%.1f s of processor time in gdb and the runs), the whole book '
                  '%.1f s, its page %.2f MB, recording %s s'
                  % (case, program, part, children, whole, os.path.getsize(path) / 1e6, recorded.get('seconds')),
                  flush=True)
            for sentence in counted(page):
                print('         ' + sentence, flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
