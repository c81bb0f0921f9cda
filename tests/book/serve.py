"""Checks the book's server (book/serve.py, the serve target) in a copy of the
project that lists hello and 05-try alone, configured like the build in a folder named
with a blank and a non-ASCII letter: the target prints the address on a line of
its own, http://127.0.0.1:PORT/; hello's page, open in headless Chromium at
1280 and at 390 px, shows "Hello, Moon" after hello.cpp is saved with that
greeting, having reloaded itself (no reload by hand); a save that does not compile puts the
compiler's message on the page (as text, never as markup) in place of the run,
and the next save that compiles brings the run back; programs/programs.json
saved makes the whole book again and the open pages reload; the book's files open
from the disk as ever, without a console error; the server listens on
127.0.0.1 alone (its socket's address, and another local address not served),
answers GET and HEAD, refuses POST, PUT and DELETE with 405, and a path with
.., an absolute one or a link out of the book with 403; and it ends on
SIGINT, as Ctrl-C sends it, without a traceback.

Saves screenshots of the followed page and of the compile error's at 1280 and
390 px, light and dark, in <build>/book-screenshots.

    serve.py BUILD SOURCE CMAKE CXX TOOLCHAIN GENERATOR BUILD_TYPE
"""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source folder

from selenium.common.exceptions import WebDriverException

import browser
from browser import soon
from harness import check, finish

build, source, cmake, cxx, toolchain, generator, build_type = sys.argv[1:]
SHOTS = os.path.join(build, 'book-screenshots')
# Limits that guard against a hang, not figures: how long a save takes to
# reach the page is the benchmark's (bench/follow.py: under 10 s on a quiet
# machine, several times that on a busy one), and so is the end after SIGINT.
FOLLOWS = 120  # seconds from a save to the open page showing it
ENDS = 15  # seconds from SIGINT to the server's end
REMADE = 600  # at most, for the whole book (a bound to stop waiting, not a measure)
GREETING = '    std::puts("Hello, World");\n'
MOON = '    std::puts("Hello, Moon");\n'
# A semicolon short, with markup in it that the page must show as text.
BROKEN = '    std::puts("Hello, <b>Moon</b>")\n'


class Served:
    """The serve target, started in a session of its own (so that SIGINT
    reaches it as Ctrl-C does, the whole group at once), its output read as
    it comes."""

    def __init__(self, other):
        self.process = subprocess.Popen([cmake, '--build', other, '--target', 'serve'], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, encoding='utf-8', errors='replace',
                                        start_new_session=True)
        self.lines = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line)

    def output(self):
        return ''.join(self.lines)

    def address(self):
        """The port of the address it printed, once the book is made; None where it ended first."""
        while True:
            for line in list(self.lines):
                found = re.fullmatch(r'http://127\.0\.0\.1:(\d+)/\n', line)
                if found:
                    return int(found.group(1))
            if self.process.poll() is not None:
                self.reader.join()
                return None
            time.sleep(0.2)

    def end(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


def ask(port, method, path, body=None, host='127.0.0.1'):
    """(status, headers, body) of one request."""
    connection = http.client.HTTPConnection(host, port, timeout=30)
    try:
        connection.request(method, path, body=body)
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()
    finally:
        connection.close()


def raw(port, path):
    """The status line of a GET of path sent as it is written (a client would tidy ../ away)."""
    with socket.create_connection(('127.0.0.1', port), timeout=30) as connection:
        connection.sendall(('GET %s HTTP/1.0\r\n\r\n' % path).encode())
        answer = b''
        while True:
            part = connection.recv(65536)
            if not part:
                break
            answer += part
    return answer.split(b'\r\n', 1)[0].decode(), answer


def served_at(address, port):
    """Whether an HTTP answer comes from address:port."""
    family = socket.AF_INET6 if ':' in address else socket.AF_INET
    try:
        with socket.socket(family, socket.SOCK_STREAM) as connection:
            connection.settimeout(3)
            connection.connect((address, port))
            connection.sendall(b'GET / HTTP/1.0\r\n\r\n')
            return connection.recv(16).startswith(b'HTTP/')
    except OSError:
        return False


def listening(port):
    """The local addresses of the sockets that listen on port (Linux's /proc/net/tcp and tcp6, in hex)."""
    found = []
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        try:
            with open(table) as text:
                rows = text.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            local, state = row.split()[1], row.split()[3]
            address, hex_port = local.split(':')
            if state == '0A' and int(hex_port, 16) == port:
                found.append(address)
    return found


def other_addresses():
    """This machine's addresses other than 127.0.0.1: another of the loopback
    network, the IPv6 loopback, and those its name has."""
    found = {'127.0.0.2', '::1'}
    try:
        found |= {entry[4][0] for entry in socket.getaddrinfo(socket.gethostname(), None)}
    except OSError:
        pass
    return sorted(found - {'127.0.0.1'})


def save(path, old, new):
    """Writes the file with old replaced by new, as an editor saves it."""
    with open(path, encoding='utf-8') as text:
        content = text.read()
    check(old in content, '%s does not hold %r' % (path, old))
    with open(path, 'w', encoding='utf-8') as text:
        text.write(content.replace(old, new))


def run_text(driver):
    return driver.execute_script("var run = document.getElementById('run'); return run ? run.textContent : null;")


def compiler_output(driver):
    return driver.execute_script("""
        var shown = document.getElementById('compiler-output');
        return shown && [shown.textContent, shown.querySelector('b') !== null, document.getElementById('run') !== null];""")


def reloaded(driver):
    """Whether the page was loaded again since it was marked (mark())."""
    return driver.execute_script('return window.notReloaded === undefined;')


def mark(driver):
    driver.execute_script('window.notReloaded = true;')


def shot(driver, name, section=None):
    """A screenshot of the page, scrolled to section where given."""
    os.makedirs(SHOTS, exist_ok=True)
    if section:
        driver.execute_script('var shown = document.getElementById(arguments[0]); if (shown) shown.scrollIntoView();',
                              section)
    driver.save_screenshot(os.path.join(SHOTS, name))


def asked(driver, condition):
    try:
        return condition(driver)
    except WebDriverException:  # asked while the page was loading again
        return False


def follows(drivers, what, condition):
    """Whether every open page shows what condition looks for within FOLLOWS seconds of now (the save)."""
    end = time.monotonic() + FOLLOWS
    for where, driver in drivers:
        shown = soon(lambda: asked(driver, lambda driver: reloaded(driver) and condition(driver)),
                     max(0, end - time.monotonic()))
        check(shown, '%s: the open page does not show %s within %d s of the save' % (where, what, FOLLOWS))


def console_errors(driver):
    # The browser asks for /favicon.ico of a served page, which the book has not.
    return [error for error in browser.errors(driver) if 'favicon.ico' not in error]


def check_requests(port, book, other):
    status, headers, body = ask(port, 'GET', '/hello.html')
    check(status == 200 and b'Hello, World' in body and headers.get('Content-Type') == 'text/html; charset=utf-8',
          'GET /hello.html: %d %s' % (status, headers.get('Content-Type')))
    status, headers, body = ask(port, 'HEAD', '/hello.html')
    check(status == 200 and body == b'' and int(headers.get('Content-Length', 0)) > 0,
          'HEAD /hello.html: %d, %d bytes of body' % (status, len(body)))
    check(ask(port, 'GET', '/')[0] == 200, 'GET / is not the index')
    check(ask(port, 'GET', '/no-such-page.html')[0] == 404, 'GET of a page the book has not is not 404')
    page = os.path.join(book, 'hello.html')
    before = os.stat(page).st_mtime_ns
    for method in ('POST', 'PUT', 'DELETE', 'PATCH'):
        status, headers, _ = ask(port, method, '/hello.html', body=b'<p>written</p>')
        check(status == 405 and headers.get('Allow') == 'GET, HEAD',
              '%s /hello.html: %d, Allow %r, not 405' % (method, status, headers.get('Allow')))
    check(os.stat(page).st_mtime_ns == before, 'hello.html changed after a POST, PUT or DELETE')
    # Outside the book: the facts, beside it in the build folder; a file of the
    # system; and a link out of the book.
    os.symlink(os.path.join(other, 'facts.json'), os.path.join(book, 'out.json'))
    for path in ('/../facts.json', '/%2e%2e/facts.json', '/..%2ffacts.json', '//etc/passwd', '/%2fetc/passwd',
                 '/out.json'):
        status, answer = raw(port, path)
        # (http.server itself reads //etc/passwd as /etc/passwd: a file the book has not.)
        wanted = ['404'] if path == '//etc/passwd' else ['403']
        check(status.split()[1:2] == wanted and b'"source"' not in answer and b'root:' not in answer,
              'GET %s: %r, not %s' % (path, status, wanted[0]))


def check_listening(port):
    addresses = listening(port)
    check(addresses == ['0100007F'], 'the sockets listening on port %d have the addresses %s (hex), not 127.0.0.1 alone'
          % (port, addresses))
    check(served_at('127.0.0.1', port), 'nothing served at 127.0.0.1:%d' % port)
    for address in other_addresses():
        check(not served_at(address, port), 'served at %s, port %d' % (address, port))


def main():
    scratch = tempfile.mkdtemp(prefix='book-')
    copy = os.path.join(scratch, 'My Lessons', 'Übung 1')
    served = None
    drivers = []
    try:
        shutil.copytree(source, copy, ignore=shutil.ignore_patterns('build*', '.git', '__pycache__'))
        path = os.path.join(copy, 'programs', 'programs.json')
        with open(path) as text:
            programs = json.load(text)
        # hello, and 05-try (which the build needs) given a short run: the book is
        # made in a fraction of the time.
        with open(path, 'w') as text:
            json.dump([dict(entry, stdin=['1\n']) if entry['name'] == '05-try' else entry
                       for entry in programs if entry['name'] in ('05-try', 'hello')], text)
        other = os.path.join(copy, 'build here')
        command = [cmake, '-S', copy, '-B', other, '-D', 'CMAKE_BUILD_TYPE=' + build_type]
        command += ['-G', generator] if generator else []
        command += ['-D', 'CMAKE_CXX_COMPILER=' + cxx] if cxx else []
        command += ['-D', 'CMAKE_TOOLCHAIN_FILE=' + toolchain] if toolchain else []
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        if done.returncode:
            sys.exit('%s failed:\n%s' % (' '.join(command), done.stdout))
        book = os.path.join(other, 'book')
        hello = os.path.join(copy, 'programs', 'hello.cpp')

        served = Served(other)
        port = served.address()
        if not check(port is not None, 'the serve target printed no line http://127.0.0.1:PORT/:\n' + served.output()):
            return
        base = 'http://127.0.0.1:%d/' % port
        check_listening(port)
        check_requests(port, book, other)

        # Light: the page follows a save, then a save that does not compile.
        drivers = [('1280 px', browser.start(book)), ('390 px', browser.start(book, phone=True))]
        drivers[0][1].set_window_size(1280, 900)
        for where, driver in drivers:
            browser.errors(driver)
            driver.get(base + 'hello.html')
            check('Hello, World' in (run_text(driver) or ''), '%s: hello\'s served page shows %r' % (where, run_text(driver)))
            check(not console_errors(driver), '%s: console errors on the served page: %s' % (where, console_errors(driver)))
            mark(driver)
        save(hello, GREETING, MOON)
        follows(drivers, '"Hello, Moon"', lambda driver: 'Hello, Moon' in (run_text(driver) or ''))
        for where, driver in drivers:
            check(not console_errors(driver), '%s: console errors after the page followed: %s' % (where, console_errors(driver)))
            shot(driver, 'serve-followed-%s-light.png' % where.split()[0], 'run')
            mark(driver)
        save(hello, MOON, BROKEN)
        follows(drivers, 'the compiler\'s message', lambda driver: compiler_output(driver) is not None)
        for where, driver in drivers:
            shown = compiler_output(driver)
            if check(shown, '%s: no compiler\'s message' % where):
                text, markup, run = shown
                check(re.search(r'hello\.cpp:6:\d+: error', text) and 'puts("Hello, <b>Moon</b>")' in text,
                      '%s: the compiler\'s message does not name line 6 and show it as written: %r' % (where, text))
                check(not markup and not run, '%s: the message\'s <b> is markup (%s), or a run is still shown (%s)'
                      % (where, markup, run))
            wide = driver.execute_script('return [document.documentElement.scrollWidth, document.documentElement.clientWidth];')
            check(wide[0] <= wide[1], '%s: the compile error\'s page is %d px wide in a window %d px wide' % (where, *wide))
            shot(driver, 'serve-compile-error-%s-light.png' % where.split()[0])
        # The book still opens from the disk, without the server's script.
        driver = drivers[0][1]
        browser.load(driver, 'index.html')
        with open(os.path.join(book, 'hello.html'), encoding='utf-8') as text:
            check('__version' not in text.read(), 'the book\'s hello.html on the disk has the server\'s script')
        for _, driver in drivers:
            browser.stop(driver)
        drivers = []

        # Dark: the compile error's page, then the save that compiles again.
        drivers = [('1280 px', browser.start(book, dark=True)), ('390 px', browser.start(book, dark=True, phone=True))]
        drivers[0][1].set_window_size(1280, 900)
        for where, driver in drivers:
            driver.get(base + 'hello.html')
            check(compiler_output(driver) is not None, '%s, dark: the compile error\'s page is not served' % where)
            shot(driver, 'serve-compile-error-%s-dark.png' % where.split()[0])
            mark(driver)
        save(hello, BROKEN, MOON)
        follows(drivers, '"Hello, Moon" again', lambda driver: 'Hello, Moon' in (run_text(driver) or ''))
        for where, driver in drivers:
            shot(driver, 'serve-followed-%s-dark.png' % where.split()[0], 'run')
            mark(driver)
        # The list saved: the whole book is made again (05-try given 2 now), and the open pages reload.
        save(path, '"stdin": ["1\\n"]', '"stdin": ["2\\n"]')
        remade = 'programs/programs.json: the book made again'
        if check(soon(lambda: remade in served.output(), REMADE), 'the book not made again after programs.json was saved:\n'
                 + served.output()):
            with open(os.path.join(book, '05-try.html'), encoding='utf-8') as text:
                check('Typing <kbd>2</kbd>' in text.read(), '05-try\'s page after programs.json was saved: not given 2')
            for where, driver in drivers:
                check(soon(lambda: asked(driver, reloaded), FOLLOWS), '%s: the open page did not reload when the book was made again' % where)
        for _, driver in drivers:
            browser.stop(driver)
        drivers = []

        # Ctrl-C: the whole group at once.
        sent = time.monotonic()
        os.killpg(served.process.pid, signal.SIGINT)
        try:
            served.process.wait(timeout=ENDS)
        except subprocess.TimeoutExpired:
            pass
        check(served.process.poll() is not None, 'the serve target still runs %d s after SIGINT' % ENDS)
        check(soon(lambda: not served_at('127.0.0.1', port) and not listening(port), max(0, sent + ENDS - time.monotonic())),
              'the server still listens %d s after SIGINT' % ENDS)
        served.reader.join(timeout=ENDS)
        check('Traceback' not in served.output(), 'a traceback after SIGINT:\n' + served.output())
        check('hello: its page made again' in served.output()
              and 'hello: does not compile: its page shows the compiler\'s message' in served.output(),
              'the server did not say what it made:\n' + served.output())
    finally:
        for _, driver in drivers:
            browser.stop(driver)
        if served:
            served.end()
        shutil.rmtree(scratch, ignore_errors=True)


main()
finish()
