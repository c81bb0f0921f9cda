"""The shipped program beside a changed one. Where a program differs from the
version git has committed (shipped.changed), the book builds that version on
the side, never over the learner's file: the project as committed (git
archive of HEAD) in <build>/shipped/source, configured like the build (its
compiler, toolchain, generator, build type and TRY_EXPECTED) in
<build>/shipped/build, and the program alone built there. Its page then
shows the change as a diff, the shipped program's run beside the learner's
(given the same input), and the machine code of each changed part, before
and after; and links the two runs stepped side by side, the shipped one
recorded as the learner's is (compare.shipped_page)."""
import difflib
import io
import os
import shutil
import subprocess
import tarfile

from book import observe, recording
from listing import listing

SIDE = 'shipped'  # the folder in the build
# How alike two lines of a changed part must be to be one line edited (difflib.Differ's cutoff).
ALIKE = 0.75


def committed_source(project, program):
    """The program's source as git has it committed, or None."""
    git = shutil.which('git')
    if not git:
        return None
    done = subprocess.run([git, '--no-optional-locks', 'show', 'HEAD:./programs/%s.cpp' % program], cwd=project,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return done.stdout.decode('utf-8', errors='replace') if done.returncode == 0 else None


def unpack_committed(project, folder):
    """The project's files as committed, written into folder (emptied first).
    Returns why not, or None."""
    git = shutil.which('git')
    done = subprocess.run([git, '--no-optional-locks', 'archive', '--format=tar', 'HEAD'], cwd=project,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode:
        return 'git could not give the committed files: %s' % done.stderr.decode(errors='replace').strip()
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with tarfile.open(fileobj=io.BytesIO(done.stdout)) as archive:
        members = archive.getmembers()
        # Only plain files and folders, each inside the folder: nothing a
        # crafted archive could write elsewhere.
        for member in members:
            if not (member.isfile() or member.isdir()) or os.path.isabs(member.name) or \
                    '..' in member.name.replace('\\', '/').split('/'):
                return 'the committed files hold %s, which the book does not unpack' % member.name
        archive.extractall(folder, members=members)
    return None


def build(facts, program):
    """The shipped program's executable, built on the side, and None; or None
    and why it could not be built."""
    side = os.path.join(facts['build'], SIDE)
    source, other = os.path.join(side, 'source'), os.path.join(side, 'build')
    why = unpack_committed(facts['source'], source)
    if why:
        return None, why
    command = [facts['cmake'], '-S', source, '-B', other, '-D', 'CMAKE_BUILD_TYPE=' + facts['build_type'],
               '-D', 'TRY_EXPECTED=' + facts['try_expected']]
    if not os.path.exists(os.path.join(other, 'CMakeCache.txt')):
        command += ['-G', facts['generator'], '-D', 'CMAKE_CXX_COMPILER=' + facts['cxx']]
        command += ['-D', 'CMAKE_TOOLCHAIN_FILE=' + facts['toolchain']] if facts['toolchain'] else []
    for step in (command, [facts['cmake'], '--build', other, '--target', program]):
        done = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode:
            lines = done.stdout.decode(errors='replace').strip().splitlines()
            return None, 'the shipped %s did not build: %s' % (program, ' '.join(lines[-3:]))
    return os.path.join(other, 'bin', program + facts['exe_suffix']), None


def machine_code(executable, lines):
    """The instructions the listing has under the given source lines, as
    (line, [instruction text])."""
    found, current = {}, None
    for row in executable.rows:
        if row['kind'] == 'source':
            current = row['line'] if row.get('own') and row['line'] in lines else None
        elif row['kind'] == 'heading':
            current = None
        elif row['kind'] == 'instruction' and current is not None:
            found.setdefault(current, []).append(row['instruction'])
    return sorted(found.items())


def corresponding(yours, shipped):
    """Each of your lines' number (from 1) with the number of the shipped
    line it corresponds to, or None for a line of yours alone: the lines
    difflib finds unchanged, and in a changed part the lines edited in place,
    paired as difflib.Differ pairs them (the most alike pair first, at least
    ALIKE alike, then the same before and after it)."""
    found = {}

    def pair(j1, j2, i1, i2):
        best, at = ALIKE, None
        for j in range(j1, j2):
            for i in range(i1, i2):
                ratio = difflib.SequenceMatcher(None, yours[j], shipped[i], autojunk=False).ratio()
                if ratio > best:
                    best, at = ratio, (j, i)
        if at:
            found[at[0] + 1] = at[1] + 1
            pair(j1, at[0], i1, at[1])
            pair(at[0] + 1, j2, at[1] + 1, i2)

    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, shipped, yours, autojunk=False).get_opcodes():
        if tag == 'equal':
            found.update((j1 + k + 1, i1 + k + 1) for k in range(i2 - i1))
        elif tag == 'replace':
            pair(j1, j2, i1, i2)
    return {number: found.get(number) for number in range(1, len(yours) + 1)}


def side_by_side(context, program, now):
    """What the page of a changed program shows of the shipped one: {'diff',
    'run' (the shipped program's run), 'parts' (each changed part: the shipped
    lines and yours, with their machine code)}, or {'why': why there is none}.
    now: the learner's build's listing of the program (listing.Executable)."""
    facts = context.facts
    shipped_text = committed_source(facts['source'], program)
    if shipped_text is None:
        return {'why': 'git has no committed version of programs/%s.cpp to compare with.' % program}
    with open(os.path.join(facts['source'], 'programs', program + '.cpp'), encoding='utf-8',
              errors='replace') as text:
        yours_text = text.read()
    shipped, yours = shipped_text.splitlines(), yours_text.splitlines()
    diff = '\n'.join(difflib.unified_diff(shipped, yours, 'programs/%s.cpp (shipped)' % program,
                                          'programs/%s.cpp (yours)' % program, lineterm=''))
    executable, why = build(facts, program)
    if executable is None:
        return {'diff': diff, 'why': why}
    run = observe.run(context, program, context.input_file(program), executable)
    # Its run recorded as yours is, for the two runs stepped side by side (compare.shipped_page).
    recorded = recording.record(context.running(program, executable), program)
    before = listing.read(facts['objdump'], executable,
                          os.path.join(facts['build'], SIDE, 'source', 'programs', program + '.cpp')) \
        if facts.get('objdump') else listing.Executable()
    parts = []
    matcher = difflib.SequenceMatcher(None, shipped, yours, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == 'equal':
            continue
        parts.append({'shipped': [(number, shipped[number - 1]) for number in range(i1 + 1, i2 + 1)],
                      'yours': [(number, yours[number - 1]) for number in range(j1 + 1, j2 + 1)],
                      'shipped_code': machine_code(before, set(range(i1 + 1, i2 + 1))),
                      'yours_code': machine_code(now, set(range(j1 + 1, j2 + 1)))})
    return {'diff': diff, 'run': run, 'parts': parts, 'by_line': now.debug_lines, 'recorded': recorded,
            'listing': before, 'facts': os.path.join(facts['build'], SIDE, 'build', 'facts.json'),
            'lines': corresponding(yours, shipped)}
