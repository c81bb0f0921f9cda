# lit configuration for the programs' tests. CMake (cmake/Tests.cmake) passes the
# build's facts as --param; ctest runs one folder of tests per program.
import os
import shlex
import sys

import lit.formats

params = lit_config.params


def param(name):
    value = params.get(name)
    if value is None:
        lit_config.fatal('missing --param %s=...: run the tests through ctest' % name)
    return value


config.name = 'machine-lessons'
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = ['.test']
config.excludes = ['tools']
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = param('exec_root')

# The platform decides the form of "%p" and the bytes that end a line.
platform = param('platform')
config.available_features.add(platform)
config.available_features.add('system-' + param('system').lower())
# The machine code is x86-64's or ARM's A64; listings show x86 in Intel syntax.
arm = param('processor').lower() in ('aarch64', 'arm64')
config.available_features.add('aarch64' if arm else 'x86')
config.substitutions.append(('%{syntax}', 'A64' if arm else 'Intel'))
# objdump reads the symbols of a GCC or Clang build, ELF or PE; MSVC keeps them apart.
if param('objdump') and param('compiler') != 'MSVC':
    config.available_features.add('objdump')
# Listings interleave source lines only where the build keeps debug info.
if param('build_type') in ('', 'Debug', 'RelWithDebInfo'):
    config.available_features.add('debug-info')
# The default build and Debug keep machine code that follows the source.
if param('build_type') in ('', 'Debug'):
    config.available_features.add('follows-source')
# The sanitizers add code and libraries of their own.
if param('sanitize') in ('ON', 'TRUE', '1'):
    config.available_features.add('sanitize')
if param('valgrind'):
    config.available_features.add('valgrind')
if param('launcher'):
    config.available_features.add('emulated')
if param('try_expected') == '1787569':
    config.available_features.add('default-expected')

# The interpreter that runs lit runs the helpers too (a version manager's shim
# in front of it can cost half a second a start), without site-packages (-S):
# they need only the standard library, and start three times as fast.
python = shlex.quote(sys.executable) + ' -S'
tools = os.path.join(config.test_source_root, 'tools')

# lit runs tests in an environment of its own; an emulator's settings pass through.
for name in ('WINEPREFIX', 'WINEDEBUG', 'WINEDLLOVERRIDES', 'HOME'):
    if name in os.environ:
        config.environment[name] = os.environ[name]
launcher = param('launcher').replace(';', ' ')

# "%run <program>" runs a built program, through the launcher (an emulator) if any.
run = '%s "%s/\\g<1>%s"' % (launcher, param('bin'), param('exe_suffix'))
config.substitutions.append(('%{bin}', param('bin')))
config.substitutions.append(('%{exe}', param('exe_suffix')))
config.substitutions.append(('%{launcher}', launcher))
config.substitutions.append((r'%run\s+([\w.-]+)', run.strip()))
config.substitutions.append(('%lines', '%s %s/lines.py --%s' % (
    python, tools, 'crlf' if platform == 'windows' else 'lf')))
config.substitutions.append(('%empty', '%s %s/lines.py --empty' % (python, tools)))
config.substitutions.append(('%exits', '%s %s/exits.py' % (python, tools)))
# "%setting <text> <answer>": what the build's check and 05-try make of a TRY_EXPECTED text.
config.substitutions.append(('%setting', '%s %s/setting.py %s %s %s' % (
    python, tools, shlex.quote(param('cmake')),
    shlex.quote(os.path.join(param('source'), 'cmake', 'TryExpected.cmake')),
    shlex.quote(run.replace('\\g<1>', '05-try').strip()))))
config.substitutions.append(('%{python}', python))
config.substitutions.append(('%{objdump}', shlex.quote(param('objdump'))))
# "%check <file>": FileCheck on whole lines, every blank counting.
config.substitutions.append(('%check', 'FileCheck --match-full-lines --strict-whitespace'))
config.substitutions.append((r'\bFileCheck\b', shlex.quote(param('filecheck'))))
config.substitutions.append(('%{platform}', platform.upper()))

toolchain = param('toolchain')
config.substitutions.append(('%configure', '%s -S %s -G %s -D CMAKE_CXX_COMPILER=%s%s' % (
    shlex.quote(param('cmake')), shlex.quote(param('source')), shlex.quote(param('generator')),
    shlex.quote(param('cxx')), ' -D CMAKE_TOOLCHAIN_FILE=' + shlex.quote(toolchain) if toolchain else '')))
config.substitutions.append(('%{cmake}', shlex.quote(param('cmake'))))
config.substitutions.append(('%{build}', param('build')))
config.substitutions.append(('%{source}', param('source')))
# Any finding of memcheck (a bad read or write, a use of unset memory, a leak)
# makes valgrind exit with 99.
config.substitutions.append(('%valgrind', '%s --quiet --error-exitcode=99 --leak-check=full'
                             % shlex.quote(param('valgrind'))))

# The debugger walk-throughs, run as the gdb-tour and lldb-tour targets run
# them (cmake/walkthroughs.cmake), one program at a time: "%gdb <program>",
# "%lldb <program>". Clang's default build (-Og, taken as -O1) inlines and folds
# more than the others; "%{kept}" names the FileCheck prefixes for what the
# build keeps: CHECK for every build, KEPT or FOLDED by the build.
for debugger in ('gdb', 'lldb'):
    if param(debugger):
        config.available_features.add(debugger)
        config.substitutions.append((r'%%%s\s+([\w.-]+)' % debugger, ' '.join([
            shlex.quote(param('cmake')), '-D', shlex.quote('debugger=' + param(debugger)),
            '-D', 'kind=' + debugger, '-D', shlex.quote('bin=' + param('bin')),
            '-D', 'programs=\\g<1>', '-D', shlex.quote('source=' + param('source')),
            '-P', shlex.quote(os.path.join(param('source'), 'cmake', 'walkthroughs.cmake'))])))
folded = param('compiler') == 'Clang' and param('build_type') == ''
config.substitutions.append(('%{kept}', '--allow-unused-prefixes --check-prefixes=CHECK,%s'
                             % ('FOLDED' if folded else 'KEPT')))
