"""Serves the lesson book to this machine alone and follows the programs'
sources: when one is saved, it builds that program again and makes its page
again, and every page of the book open in a browser reloads itself.

    python -B -m book.serve FACTS   (from the project's folder)

FACTS is the build's facts.json. `cmake --build <build> --target serve` runs it
(cmake/Book.cmake) with the Python that makes the book, once the book is made.
It prints the book's address, http://127.0.0.1:PORT/ (a port the system
chose), on a line of its own, and runs until Ctrl-C.

The server only reads: it answers GET and HEAD with the files of the book's
folder (never a path with .., nor one that leads out of the folder through a
link) and every other method with 405. It runs no command a request names: the
builds it runs follow the saves it sees.
"""
import http.server
import json
import mimetypes
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
LOOPBACK = '127.0.0.1'  # this machine alone: never every address (0.0.0.0)
VERSION = '/__version'

# Added to each page as the server sends it (the book's files stay as make.py
# wrote them, and open from the disk as ever): every second the page asks
# which version of the book is served, and reloads itself when it is another
# than the one it was sent with. While a page is made again it says so, at the
# top (a phone's stepper keeps its bar at the bottom).
FOLLOW = '''<script>
(function () {
  'use strict';
  var sent = %s, note = null;
  function making(what) {
    if (what && !note) {
      note = document.createElement('p');
      note.setAttribute('role', 'status');
      note.style.cssText = 'position: fixed; right: 0.5rem; top: 0.5rem; margin: 0; padding: 0.3rem 0.6rem; ' +
        'border: 1px solid var(--rule); background: var(--panel); color: var(--text); z-index: 10;';
      document.body.appendChild(note);
    }
    if (note) {
      note.hidden = !what;
      note.textContent = what ? 'Making ' + what + ' again\\u2026' : '';
    }
  }
  function ask() {
    fetch('%s', {cache: 'no-store'}).then(function (answer) { return answer.json(); }).then(function (now) {
      if (now.version !== sent) {
        location.reload();
      } else {
        making(now.making);
        setTimeout(ask, 1000);
      }
    }, function () { setTimeout(ask, 1000); });
  }
  setTimeout(ask, 1000);
})();
</script>
'''


class Book:
    """The book's folder and the version of it that is served: one more each
    time a page (or the whole book) is made again."""

    def __init__(self, folder):
        self.folder = os.path.realpath(folder)
        self.version = 1
        self.making = None
        self.lock = threading.Lock()

    def state(self):
        with self.lock:
            return {'version': self.version, 'making': self.making}

    def start(self, what):
        with self.lock:
            self.making = what

    def made(self):
        with self.lock:
            self.version += 1
            self.making = None

    def file(self, path):
        """The file that a request's path names, as (status, file): 200 and the
        file in the book; 403 for a path that is not the book's (.., an absolute
        path, a link that leads out of the folder); 404 for one that is not
        there."""
        # The path alone, without query or fragment ("//etc" is a path here, not a host).
        if not path.startswith('/'):
            path = urllib.parse.urlsplit(path).path
        path = urllib.parse.unquote(path.split('?', 1)[0].split('#', 1)[0])
        if not path.startswith('/') or '\0' in path or '\\' in path:
            return 403, None
        relative = path[1:]
        if relative.startswith('/') or os.path.isabs(relative) or '..' in relative.split('/'):
            return 403, None
        found = os.path.realpath(os.path.join(self.folder, relative))
        if os.path.isdir(found):
            found = os.path.realpath(os.path.join(found, 'index.html'))
        if os.path.commonpath([self.folder, found]) != self.folder:
            return 403, None
        return (200, found) if os.path.isfile(found) else (404, None)


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = 'LessonBook'

    def do_GET(self):
        self.answer(body=True)

    def do_HEAD(self):
        self.answer(body=False)

    def __getattr__(self, name):
        # Every other method, POST, PUT, DELETE and any made up, is refused
        # (http.server would answer a method it has no do_ for with 501).
        if name.startswith('do_'):
            return self.refuse
        raise AttributeError(name)

    def refuse(self):
        # Whatever body came with it is not read: the connection ends here.
        self.close_connection = True
        self.send_plain(405, 'Only GET and HEAD: the book is read, never written.\n', {'Allow': 'GET, HEAD'})

    def answer(self, body):
        book = self.server.book
        if self.path.split('?', 1)[0] == VERSION:
            self.send_content(200, json.dumps(book.state()).encode(), 'application/json', body)
            return
        status, found = book.file(self.path)
        if status == 403:
            self.send_plain(403, 'Not a file of the book.\n', body=body)
            return
        try:
            with open(found or '', 'rb') as data:
                content = data.read()
        except OSError:
            self.send_plain(404, 'No such file in the book.\n', body=body)
            return
        kind = mimetypes.guess_type(found)[0] or 'application/octet-stream'
        if kind == 'text/html':
            text = content.decode('utf-8', errors='replace')
            end = text.rfind('</body>')
            end = len(text) if end < 0 else end
            follow = FOLLOW % (json.dumps(book.state()['version']), VERSION)
            content = (text[:end] + follow + text[end:]).encode('utf-8')
        if kind.startswith('text/') or kind in ('application/javascript', 'application/json'):
            kind += '; charset=utf-8'
        self.send_content(200, content, kind, body)

    def send_plain(self, status, text, headers=None, body=True):
        self.send_content(status, text.encode(), 'text/plain; charset=utf-8', body, headers)

    def send_content(self, status, content, kind, body, headers=None):
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(content)))
        # Always the file as it is now: a page made again is never taken from a cache.
        self.send_header('Cache-Control', 'no-store')
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if body:
            self.wfile.write(content)

    def log_message(self, format, *arguments):
        pass  # each open page asks every second: the terminal is for the saves


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A browser that closes a page while it is sent is no error of the book's.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class Follower:
    """Watches the sources of the build's programs and programs/programs.json
    (their times of change, looked at a few times a second), and makes the
    book follow them."""

    def __init__(self, facts_path, book):
        self.facts_path = facts_path
        self.book = book
        self.read_facts()
        self.seen = self.times()

    def read_facts(self):
        with open(self.facts_path, encoding='utf-8') as text:
            self.facts = json.load(text)

    def watched(self):
        folder = os.path.join(self.facts['source'], 'programs')
        files = {program: os.path.join(folder, program + '.cpp') for program in self.facts['programs']}
        files[None] = os.path.join(folder, 'programs.json')  # the list: the whole book
        return files

    def times(self):
        found = {}
        for program, path in self.watched().items():
            try:
                found[program] = os.stat(path).st_mtime_ns
            except OSError:
                found[program] = None
        return found

    def look(self):
        now = self.times()
        changed = [program for program in now if now[program] != self.seen.get(program)]
        self.seen = now
        if None in changed:
            self.whole_book()
        else:
            for program in changed:
                self.page(program)

    def run(self, *arguments):
        """Runs a command (an argument list, no shell) in the project's folder,
        its output kept."""
        return subprocess.run(list(arguments), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True, errors='replace', cwd=os.path.dirname(HERE))

    def page(self, program):
        started = time.monotonic()
        self.book.start(program + "'s page")
        cmake, build = self.facts['cmake'], self.facts['build']
        built = self.run(cmake, '--build', build, '--target', 'listing-' + program)
        make = [sys.executable, '-B', '-m', 'book.make', self.facts_path, '--program', program]
        if built.returncode:
            with tempfile.NamedTemporaryFile('w', encoding='utf-8', suffix='.txt', delete=False) as message:
                message.write(built.stdout)
            try:
                made = self.run(*make, '--compile-error', message.name)
            finally:
                os.remove(message.name)
            said = 'does not compile: its page shows the compiler\'s message'
        else:
            made = self.run(*make)
            said = 'its page made again'
        if made.returncode:
            said = 'its page was not made (book/make.py failed):\n' + made.stdout
        self.book.made()
        say('%s: %s (%.1f s)' % (program, said, time.monotonic() - started))

    def whole_book(self):
        started = time.monotonic()
        self.book.start('the book')
        made = self.run(self.facts['cmake'], '--build', self.facts['build'], '--target', 'book')
        self.read_facts()
        self.seen = self.times()
        self.book.made()
        if made.returncode:
            say('programs/programs.json: the book was not made again:\n' + made.stdout)
        else:
            say('programs/programs.json: the book made again (%.1f s)' % (time.monotonic() - started))


def say(text):
    try:
        print(text, flush=True)
    except OSError:
        # No one reads it any more: under cmake --build, Ctrl-C has ended the
        # cmake that passed it on. What is left to say goes nowhere.
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)


def main():
    # Ctrl-C ends it, even started where SIGINT is ignored (in the background of a script).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    facts_path = os.path.abspath(sys.argv[1])
    with open(facts_path, encoding='utf-8') as text:
        facts = json.load(text)
    book = Book(facts['book'])
    server = Server((LOOPBACK, 0), Handler)
    server.book = book
    follower = Follower(facts_path, book)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    say('The lesson book, made again as you save a program (programs/*.cpp, programs/programs.json):')
    say('http://%s:%d/' % (LOOPBACK, server.server_address[1]))
    say('Ctrl-C stops it.')
    try:
        while True:
            time.sleep(0.25)
            follower.look()
    except KeyboardInterrupt:
        # Ctrl-C reaches a build or make.py under way too, which ends with it;
        # a second one while the server stops changes nothing.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        server.shutdown()
        server.server_close()
        say('The server stopped.')


if __name__ == '__main__':
    main()
