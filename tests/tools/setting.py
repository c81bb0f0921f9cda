"""Reads each TRY_EXPECTED text of a table both ways 05-try reads it: as the
build's setting, while 05-try.cpp is compiled, and as the environment variable,
when 05-try runs. Fails unless both give the verdict the table gives.

    setting.py CXX SOURCE RUN TABLE SCRATCH

CXX is the compiler, SOURCE is programs/05-try.cpp, RUN starts 05-try (one argument),
SCRATCH names a file to write. TABLE is a file whose "ROW:" lines each hold a
text, an answer and a verdict, as the words of a shell line (quote a text with
blanks): "Good password!" or "Nope" for the answer, where the text is taken,
or what is wrong with the text ("is out of range"). All rows are compiled in
one go: a static_assert per row holds the build's verdict to the table's.
"""
import os
import shlex
import subprocess
import sys

cxx, source, run, table, scratch = sys.argv[1:]
rows = []
with open(table, encoding='utf-8') as lines:
    for line in lines:
        if line.startswith('ROW:'):
            text, answer, verdict = shlex.split(line[4:])
            rows.append((text, int(answer), verdict))


def c_string(text):
    """text as a C string literal, every byte that is not plain ASCII escaped."""
    return '"%s"' % ''.join(chr(byte) if 32 <= byte < 127 and chr(byte) not in '"\\?'
                            else '\\%03o' % byte for byte in text.encode('utf-8'))


failures = []
for text, answer, verdict in rows:
    program = subprocess.run(shlex.split(run), input=('%d\n' % answer).encode(),
                             env=dict(os.environ, TRY_EXPECTED=text),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if program.returncode == 0:
        said = program.stdout.decode().splitlines()[-1]
    elif program.returncode == 2:
        message = program.stderr.decode()
        said = message[len('05-try: TRY_EXPECTED '):message.find(';')]
    else:
        said = 'exit status %d' % program.returncode
    if said != verdict:
        failures.append('%r at run time: %r, not %r' % (text, said, verdict))

with open(scratch, 'w', encoding='utf-8') as check:
    # The folder goes to the compiler as an argument: a path in an #include
    # is taken byte for byte, escapes and all.
    check.write('#include "%s"\n' % os.path.basename(source))
    check.write('''
constexpr bool same(const char *a, const char *b)
{
    while (*a != '\\0' && *a == *b)
        a++, b++;
    return *a == *b;
}

constexpr const char *verdict(const char *text, std::uint32_t square)
{
    std::uint32_t value = 0;
    const char *wrong = read_setting(text, value);
    return wrong != nullptr ? wrong : value == square ? "Good password!" : "Nope";
}
''')
    for text, answer, verdict in rows:
        square = answer * answer % 2**32
        check.write('static_assert(same(verdict(%s, %du), %s), %s);\n' % (
            c_string(text), square, c_string(verdict),
            c_string('build: %r is not %r' % (text, verdict))))
build = subprocess.run([cxx, '-std=c++17', '-fsyntax-only', '-I',
                                           os.path.dirname(os.path.abspath(source)), scratch],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
if build.returncode != 0:
    failures.append(build.stdout.decode(errors='replace'))

for failure in failures:
    print(failure)
print('%d texts, read alike by the build and by 05-try' % len(rows) if not failures else '')
sys.exit(1 if failures else 0)
