"""How long the book's server (book/serve.py, the serve target) takes from a
save to the open page showing the new run: for hello and for 05-try, in a copy
of the project (a git clone where the project is one, so that a saved program
differs from the shipped one, as in a learner's clone) configured like the
build (the two programs alone), with hello's
and 05-try's pages open in headless Chromium as the book tests start it. For
each save it prints the wall time (and the part of it that the server took to
build the program and make its page, as it says; the rest is the page's
asking, once a second, and its loading again) and the processor time (user+sys) of the
server and all it ran (the build, book/make.py and its debuggers); the browser's
own is not counted.

    follow.py <build>/facts.json [saves]

with a Python that has the book's modules and Selenium (Debian: /usr/bin/python3).
Linux alone: the processor time is read from /proc. The copy's book is made
first (not timed), then each program's source is saved `saves` times (3)."""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source folder
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'tests', 'book'))
import browser  # noqa: E402 (tests/book/browser.py)
from selenium.common.exceptions import WebDriverException  # noqa: E402

SAVES = {'hello': ('std::puts("Hello, World");', 'std::puts("Hello, save %d");'),
         '05-try': ('std::puts("Nope");', 'std::puts("Nope, save %d");')}


def processor(pid):
    """The processor time, user and system, of the process and of the children it has waited for."""
    with open('/proc/%d/stat' % pid) as text:
        fields = text.read().rsplit(')', 1)[1].split()
    return sum(int(value) for value in fields[11:15]) / os.sysconf('SC_CLK_TCK')


def descendant(root, name):
    """The process under root whose command line names name."""
    parents, named = {}, []
    for entry in os.listdir('/proc'):
        try:
            with open('/proc/%s/stat' % entry) as text:
                parents[int(entry)] = int(text.read().rsplit(')', 1)[1].split()[1])
            with open('/proc/%s/cmdline' % entry, 'rb') as text:
                if name.encode() in text.read():
                    named.append(int(entry))
        except (OSError, ValueError):
            continue
    for pid in named:
        above = pid
        while above in parents and above != root:
            above = parents[above]
        if above == root:
            return pid
    return None


def shows(driver, text):
    try:
        return text in driver.execute_script("var run = document.getElementById('run'); return run ? run.textContent : '';")
    except WebDriverException:  # asked while the page was loading again
        return False


def main():
    with open(sys.argv[1], encoding='utf-8') as text:
        facts = json.load(text)
    saves = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    scratch = tempfile.mkdtemp(prefix='follow-')
    copy = os.path.join(scratch, 'My Lessons')
    served = driver = None
    try:
        # A git clone where the project is one, as a learner's is: a saved
        # program then differs from the shipped one, whose run the book sets
        # beside it.
        if os.path.isdir(os.path.join(facts['source'], '.git')) and shutil.which('git'):
            subprocess.run(['git', 'clone', '-q', facts['source'], copy], check=True)
        else:
            shutil.copytree(facts['source'], copy, ignore=shutil.ignore_patterns('build*', '.git', '__pycache__'))
        path = os.path.join(copy, 'programs', 'programs.json')
        with open(path) as text:
            programs = [entry for entry in json.load(text) if entry['name'] in SAVES]
        with open(path, 'w') as text:
            json.dump(programs, text)
        other = os.path.join(copy, 'build')
        command = [facts['cmake'], '-S', copy, '-B', other, '-D', 'CMAKE_BUILD_TYPE=' + facts['build_type']]
        command += ['-G', facts['generator']] if facts['generator'] else []
        command += ['-D', 'CMAKE_CXX_COMPILER=' + facts['cxx']] if facts['cxx'] else []
        command += ['-D', 'CMAKE_TOOLCHAIN_FILE=' + facts['toolchain']] if facts['toolchain'] else []
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        print('Making the book of a copy (not timed) ...', flush=True)
        served = subprocess.Popen([facts['cmake'], '--build', other, '--target', 'serve'], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, universal_newlines=True, start_new_session=True)
        port = None
        for line in served.stdout:
            found = re.fullmatch(r'http://127\.0\.0\.1:(\d+)/\n', line)
            if found:
                port = int(found.group(1))
                break
        if port is None:
            sys.exit('The serve target printed no address.')
        said = []  # what the server says of each save, with the time it took
        threading.Thread(target=lambda: said.extend(served.stdout), daemon=True).start()
        server = descendant(served.pid, 'book.serve')  # python -B -m book.serve
        driver = browser.start(os.path.join(other, 'book'))
        driver.set_window_size(1280, 900)
        print('load average %.1f at the start' % os.getloadavg()[0])
        for program, (old, new) in SAVES.items():
            driver.get('http://127.0.0.1:%d/%s.html' % (port, program))
            source = os.path.join(copy, 'programs', program + '.cpp')
            walls, parts, spent = [], [], []
            for number in range(1, saves + 1):
                with open(source, encoding='utf-8') as text:
                    content = text.read()
                if old not in content:
                    sys.exit('%s does not hold %s' % (source, old))
                shown = re.search(r'"(.*)"', new % number).group(1)
                before = processor(server)
                started = time.monotonic()
                with open(source, 'w', encoding='utf-8') as text:
                    text.write(content.replace(old, new % number))
                if not browser.soon(lambda: shows(driver, shown), 300):
                    sys.exit('%s: save %d not shown after 300 s' % (program, number))
                walls.append(time.monotonic() - started)
                spent.append(processor(server) - before)
                old = new % number
                browser.soon(lambda: any(line.startswith(program + ': ') for line in said), 5)
                made = [float(found.group(1)) for found in (re.search(r'^%s: .*\((\d+\.\d) s\)$' % re.escape(program), line)
                                                            for line in said) if found]
                said.clear()
                parts.append(made[-1] if made else float('nan'))
                print('%-7s save %d: %5.1f s wall (the server %4.1f s), %5.1f s processor (user+sys)'
                      % (program, number, walls[-1], parts[-1], spent[-1]), flush=True)
            print('%-7s median: %5.1f s wall (the server %4.1f s), %5.1f s processor' % (
                program, statistics.median(walls), statistics.median(parts), statistics.median(spent)))
        print('load average %.1f at the end' % os.getloadavg()[0])
    finally:
        if driver:
            browser.stop(driver)
        if served and served.poll() is None:
            os.killpg(served.pid, signal.SIGINT)
            served.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == '__main__':
    main()
