# lit configuration for the programs' tests. The build writes the site config
# (tests/lit.site.cfg.py in the build folder), which reads this build's facts
# (<build>/facts.json) into config.facts and then loads this file.
import os
import sys

import lit.formats

if not hasattr(config, 'facts'):
    lit_config.fatal('run the tests of a build: <build>/lit.py <build>/tests, '
                     'or ctest in the build folder')

config.name = config.suite_folder or 'machine-lessons'
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = ['.test']
config.excludes = ['tools']
# Each folder is a suite of its own (the build writes a site config for each):
# ctest runs them side by side, each keeping its own records.
config.test_source_root = os.path.join(os.path.dirname(__file__), config.suite_folder)
facts = config.facts
config.test_exec_root = os.path.join(facts['build'], 'tests', config.suite_folder)


def quoted(text):
    """text as one word of a RUN line: folders may hold blanks, and lit's shell
    keeps a backslash inside double quotes unless it escapes one of them."""
    return '"%s"' % text.replace('\\', '\\\\').replace('"', '\\"')


programs = facts['programs']
launcher = ' '.join(quoted(part) for part in facts['launcher'])
compiler = facts['compiler']
build_type = facts['build_type']

# The platform decides the form of "%p" and the bytes that end a line.
platform = 'windows' if facts['system'] == 'Windows' else 'posix'
features = config.available_features
features.add(platform)
features.add('system-' + facts['system'].lower())
# The machine code is x86-64's or ARM's A64; listings show x86 in Intel syntax.
arm = facts['arch'] == 'aarch64'
features.add('aarch64' if arm else 'x86')
# objdump reads the symbols of a GCC or Clang build, ELF or PE; MSVC keeps them apart.
if compiler == 'MSVC':
    features.add('msvc')
if facts['objdump'] and compiler != 'MSVC':
    features.add('objdump')
# Listings interleave source lines only where the build keeps debug info.
if build_type in ('', 'Debug', 'RelWithDebInfo'):
    features.add('debug-info')
# The default build and Debug keep machine code that follows the source.
follows_source = build_type in ('', 'Debug')
if follows_source:
    features.add('follows-source')
# The sanitizers add code and libraries of their own.
sanitize = facts['sanitize']
if sanitize:
    features.add('sanitize')
if facts['valgrind']:
    features.add('valgrind')
if launcher:
    features.add('emulated')
if facts['try_expected'] == '1787569':
    features.add('default-expected')
# The debugger walk-throughs read the native x86-64 build that follows the
# source, on Linux or macOS, without the sanitizers' code.
walkthroughs = follows_source and not arm and not launcher and not sanitize \
    and platform == 'posix'
for debugger in ('gdb', 'lldb'):
    if walkthroughs and facts[debugger]:
        features.add('walkthrough-' + debugger)

# The interpreter that runs lit runs the helpers too (a version manager's shim
# in front of it can cost half a second a start), without site-packages (-S):
# they need only the standard library, and start three times as fast.
python = quoted(sys.executable) + ' -S'
tools = os.path.join(os.path.dirname(__file__), 'tools')


def tool(name):
    return '%s %s' % (python, quoted(os.path.join(tools, name)))


# lit runs tests in an environment of its own: what the programs' runs keep
# of this one passes through, as the book's runs have it (book/observe.py,
# which says why), the programs' own settings (facts' run_environment) where
# not set already. The locale is among it, by which Wine turns the names of
# folders into Windows' (without it, "Übung" cannot be opened). Where none is
# set, UTF-8's, the encoding of the names here.
sys.path.insert(0, facts['source'])
sys.dont_write_bytecode = True
from book import observe  # noqa: E402

for name, value in observe.environment(facts).items():
    config.environment.setdefault(name, value)  # lit's own PATH and temporary folder stay
if not any(os.environ.get(name) for name in ('LANG', 'LC_ALL', 'LC_CTYPE')):
    config.environment['LC_CTYPE'] = 'C.UTF-8'

bin = facts['bin']
exe = facts['exe_suffix']


def substitute(pattern, text):
    """Replaces pattern by text in RUN lines; in text, "<name>" stands for
    what the pattern's group matched (a program's name)."""
    text = text.replace('\\', '\\\\').replace('<name>', '\\g<1>')
    config.substitutions.append((pattern, text))


# "%run <program>": a built program, through the launcher (an emulator) if any;
# "%exe <program>": its file. "{}" for the program stands for each one under %each.
name = r'([\w.-]+|\{\})'
substitute(r'%run\s+' + name, (launcher + ' ' if launcher else '') + quoted(bin + '/<name>' + exe))
substitute(r'%exe\s+' + name, quoted(bin + '/<name>' + exe))
# "%each [options] <command with {}>": the command once per program (tools/each.py).
substitute('%each', '%s %s' % (tool('each.py'), quoted(os.path.join(facts['build'], 'facts.json'))))
substitute('%{programs}', ' '.join(programs))
substitute('%{launcher}', launcher)
substitute('%{syntax}', 'A64' if arm else 'Intel')
substitute('%{platform}', platform.upper())
substitute('%lines', '%s --%s' % (tool('lines.py'), 'crlf' if platform == 'windows' else 'lf'))
substitute('%empty', tool('lines.py') + ' --empty')
substitute('%exits', tool('exits.py'))
substitute('%{python}', python)
substitute('%{tools}', tools)
substitute('%{objdump}', quoted(facts['objdump']))
# "%check <file>": FileCheck on whole lines, every blank counting.
substitute('%check', 'FileCheck --match-full-lines --strict-whitespace')
substitute(r'\bFileCheck\b', quoted(facts['filecheck']))
# Folders are substituted bare, for RUN lines to quote: "%{source}/cmake".
substitute('%{bin}', bin)
substitute('%{exe}', exe)
substitute('%{source}', facts['source'])
substitute('%{build}', facts['build'])
substitute('%{cmake}', quoted(facts['cmake']))
substitute('%{cxx}', quoted(facts['cxx']))
toolchain = facts['toolchain']
# "%configure": a scratch build of the project like this one. Python is named
# as the interpreter itself: through a version manager's shim, CMake's search
# for it takes seconds.
substitute('%configure', '%s -S %s -G %s -D CMAKE_CXX_COMPILER=%s -D Python3_EXECUTABLE=%s%s' % (
    quoted(facts['cmake']), quoted(facts['source']), quoted(facts['generator']),
    quoted(facts['cxx']), quoted(sys.executable),
    ' -D CMAKE_TOOLCHAIN_FILE=' + quoted(toolchain) if toolchain else ''))
# Any finding of memcheck (a bad read or write, a use of unset memory, a leak)
# makes valgrind exit with 99.
substitute('%valgrind', '%s --quiet --error-exitcode=99 --leak-check=full'
           % quoted(facts['valgrind']))

# The debugger walk-throughs, run as the gdb-tour and lldb-tour targets run
# them (walkthroughs/runner.py), one program at a time: "%gdb <program>",
# "%lldb <program>".
for debugger in ('gdb', 'lldb'):
    substitute(r'%%%s\s+%s' % (debugger, name), ' '.join([
        python, quoted(os.path.join(facts['source'], 'walkthroughs', 'runner.py')),
        quoted(os.path.join(facts['build'], 'facts.json')), debugger, '<name>']))
# Clang's default build (-Og, taken as -O1) inlines and folds more than the
# others; "%{prefixes}" names the FileCheck prefixes for what the build keeps:
# CHECK for every build, KEPT or FOLDED by the build.
folded = compiler == 'Clang' and build_type == ''
substitute('%{prefixes}', '--allow-unused-prefixes --check-prefixes=CHECK,%s'
           % ('FOLDED' if folded else 'KEPT'))
