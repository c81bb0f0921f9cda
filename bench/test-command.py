"""How long the README's test command, `cmake --workflow --preset test`, takes
from a fresh clone: the figures of the README and docs/benchmark.md.

    test-command.py [--commit REV]... [--rounds N] [--cores N] [--busy N] [--per-test] [--keep]

Each run clones this project's repository (its last commit, or each REV given)
into a new temporary folder whose path holds a blank and a non-ASCII letter,
as a learner's may, runs the test command there, and prints its wall time, its
processor time (user and sys of every process it started, from the operating
system's own count of the finished children, which depends far less than the
wall time on what else the machine does), its exit status, and the load
average just before and just after. Several commits are run in turns, round
after round (--rounds), so that each meets the same load. --per-test then runs
each of ctest's tests alone again in that clone and prints its own times;
--keep keeps the clones. A failed run prints the command's output.

--cores N runs everything on the first N of the processors this process may
use (Linux), as on a machine that has N cores; --busy N keeps N more processes
busy on them all the while (an endless loop each), as other work would.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(command, cwd):
    """Runs command; returns (exit status, wall seconds, user+sys seconds, output)."""
    started = time.monotonic()
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    # os.wait4 counts the child and every process it waited for, down the tree.
    output = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    child.stdout.close()
    wall = time.monotonic() - started
    return child.returncode, wall, usage.ru_utime + usage.ru_stime, output.decode(errors='replace')


def load():
    return '%.2f' % os.getloadavg()[0]


def clone(folder, commit):
    place = os.path.join(folder, 'Übung %s' % (commit or 'HEAD'))
    subprocess.run(['git', 'clone', '--quiet', PROJECT, place], check=True)
    if commit:
        subprocess.run(['git', '-c', 'advice.detachedHead=false', 'checkout', '--quiet', commit],
                       cwd=place, check=True)
    return place


def per_test(place):
    listed = subprocess.run(['ctest', '--preset', 'test', '--show-only=json-v1'], cwd=place,
                            stdout=subprocess.PIPE, check=True).stdout.decode()
    for test in json.loads(listed)['tests']:
        name = test['name']
        status, wall, cpu, _ = timed(['ctest', '--preset', 'test', '-R', '^%s$' % re.escape(name)], place)
        print('  %-14s %6.1f s wall %6.1f s user+sys%s' % (
            name, wall, cpu, '' if status == 0 else '  (exit status %d)' % status))
        sys.stdout.flush()


def busy(count):
    """count processes that each spin until stopped, on this process's processors."""
    return [subprocess.Popen([sys.executable, '-c', 'while True: pass']) for _ in range(count)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--commit', action='append', default=[], help='a commit to clone (default: the last)')
    parser.add_argument('--rounds', type=int, default=1)
    parser.add_argument('--cores', type=int, help='run on this many processors (Linux)')
    parser.add_argument('--busy', type=int, default=0, help='processes kept busy meanwhile')
    parser.add_argument('--per-test', action='store_true')
    parser.add_argument('--keep', action='store_true')
    arguments = parser.parse_args()
    commits = arguments.commit or [None]
    if arguments.cores:
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:arguments.cores])
    cores = len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else os.cpu_count()
    spinning = busy(arguments.busy)
    print('%d cores%s; cmake --workflow --preset test from a fresh clone' % (
        cores, ', %d processes kept busy' % arguments.busy if arguments.busy else ''))
    try:
        return run_all(arguments, commits)
    finally:
        for process in spinning:
            process.kill()
            process.wait()


def run_all(arguments, commits):
    failed = 0
    for round in range(arguments.rounds):
        for commit in commits:
            folder = tempfile.mkdtemp(prefix='test command ')
            try:
                place = clone(folder, commit)
                before = load()
                status, wall, cpu, output = timed(['cmake', '--workflow', '--preset', 'test'], place)
                after = load()
                tests = re.findall(r'^(\d+% tests passed.*)$', output, re.MULTILINE)
                print('%s: %.1f s wall, %.1f s user+sys, exit status %d, load %s before, %s after; %s' % (
                    commit or 'HEAD', wall, cpu, status, before, after, tests[-1] if tests else 'no tests ran'))
                sys.stdout.flush()
                if status:
                    failed += 1
                    print(output)
                if arguments.per_test:
                    per_test(place)
            finally:
                if arguments.keep:
                    print('  kept: %s' % folder)
                else:
                    shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
