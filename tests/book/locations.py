"""Checks where each page's recording says a local lives, at every instruction,
against the debug information read without gdb: llvm-dwarfdump's dump of the
executable's DWARF, each variable's location list taken apart here. A
register's name must be of the register the location names (eax for rax's
low half), "memory" a location in the frame or at an address, "nowhere" a pc
that no range of its list covers, "computed ..." an expression whose value
gdb works out (DW_OP_stack_value) from registers, "constant" one of
literals alone.

    locations.py BUILD

Where llvm-dwarfdump is not found, or a build is not recorded, it says so and
checks nothing.
"""
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source folder

import harness
from harness import check

build = sys.argv[1]
facts = harness.read_facts(build)


def dwarfdump():
    """llvm-dwarfdump: beside FileCheck (the build found LLVM's tools), or on PATH."""
    beside = os.path.join(os.path.dirname(facts['filecheck']), 'llvm-dwarfdump')
    if os.path.exists(beside):
        return beside
    return shutil.which('llvm-dwarfdump') or shutil.which('llvm-dwarfdump-14')


class Variable:
    def __init__(self, name, block):
        self.name, self.block = name, block  # block: (low, high) of its lexical block, or None
        self.location = None  # one expression, or [(low, high, expression)]
        self.constant = False

    def at(self, pc):
        """The expression that places it at pc, '' where no range covers pc, or
        None where it has no location at all."""
        if isinstance(self.location, list):
            return next((expression for low, high, expression in self.location if low <= pc < high), '')
        return self.location


def functions_of(executable, tool):
    """{function name: [Variable]}: the variables and parameters of each
    function with code (DW_TAG_subprogram with a low pc), those of code inlined
    into it left out."""
    text = subprocess.run([tool, '--debug-info', executable], stdout=subprocess.PIPE,
                          universal_newlines=True, errors='replace').stdout
    found, function, skip_below, blocks, current, in_location = {}, None, None, [], None, False
    for line in text.splitlines():
        tag = re.match(r'0x[0-9a-f]+:( +)(DW_TAG_\w+|NULL)', line)
        if tag:
            indent, kind = len(tag.group(1)), tag.group(2)
            in_location, current = False, None
            if skip_below is not None and indent > skip_below:
                continue
            skip_below = None
            blocks = [block for block in blocks if block[0] < indent]
            if function is not None and indent <= function['indent']:
                function = None  # past the function's own entries
            if kind == 'DW_TAG_subprogram':
                function = {'indent': indent, 'name': None, 'code': False, 'variables': []}
            elif function is None:
                continue
            elif kind == 'DW_TAG_inlined_subroutine':
                skip_below = indent
            elif kind == 'DW_TAG_lexical_block':
                blocks.append([indent, None, None])
            elif kind in ('DW_TAG_variable', 'DW_TAG_formal_parameter'):
                current = Variable(None, blocks[-1] if blocks else None)
                function['variables'].append(current)
            continue
        if function is None or (skip_below is not None):
            continue
        attribute = re.match(r'\s+(DW_AT_\w+)\s+\((.*)$', line)
        if attribute:
            name, value = attribute.groups()
            in_location = False
            if current is None:
                if name == 'DW_AT_name' and function['name'] is None and not blocks:
                    function['name'] = value.strip('")')
                    found.setdefault(function['name'], function)
                elif name == 'DW_AT_low_pc' and not blocks:
                    function['code'] = True
                elif name in ('DW_AT_low_pc', 'DW_AT_high_pc') and blocks:
                    blocks[-1][1 if name == 'DW_AT_low_pc' else 2] = int(value.strip(')'), 16)
            elif name == 'DW_AT_name':
                current.name = value.strip('")')
            elif name == 'DW_AT_const_value':
                current.constant = True
            elif name == 'DW_AT_location':
                if value.startswith('0x'):
                    current.location, in_location = [], True
                else:
                    current.location = value[:-1]
            continue
        ranged = re.match(r'\s+\[(0x[0-9a-f]+), (0x[0-9a-f]+)\): (.*)$', line)
        if in_location and ranged:
            expression = ranged.group(3)
            current.location.append((int(ranged.group(1), 16), int(ranged.group(2), 16),
                                     expression[:-1] if expression.endswith(')') and expression.count(')') >
                                     expression.count('(') else expression))
    return {name: function['variables'] for name, function in found.items() if function['code']}


def family(register):
    """The 64-bit register a name is part of (eax, ax, al: rax; w0: x0)."""
    register = register.lower()
    if re.match(r'[wx]\d+$', register):
        return 'x' + register[1:]
    found = re.match(r'r(\d+)[dwb]?$', register)
    if found:
        return 'r' + found.group(1)
    found = re.match(r'[re]?([abcd])[xlh]$', register)
    if found:
        return 'r%sx' % found.group(1)
    found = re.match(r'[re]?(si|di|bp|sp)l?$', register)
    if found:
        return 'r' + found.group(1)
    return register


def expected(expression):
    """What the recording must say of a variable placed by expression: a
    register family, 'memory', 'nowhere', 'computed' or None (not checked)."""
    if expression == '':
        return 'nowhere'
    if expression is None:
        return None
    if 'DW_OP_stack_value' in expression and not re.search(r'DW_OP_(b?reg|fbreg|entry_value|GNU_entry)', expression):
        return 'constant'  # a value of literals alone: gdb says "the constant"
    if 'DW_OP_stack_value' in expression or 'entry_value' in expression:
        return 'computed'
    if 'DW_OP_piece' in expression:
        return None
    alone = re.match(r'DW_OP_reg\d+ (\w+)$', expression.strip())
    if alone:
        return family(alone.group(1))
    if re.search(r'DW_OP_(fbreg|breg\d+|addr)\b', expression):
        return 'memory'
    return None


tool = dwarfdump()
if tool is None:
    harness.finish('llvm-dwarfdump was not found: where the locals live was not checked.')
checked = 0
for program in facts['programs']:
    recording = harness.recording(os.path.join(facts['book'], program + '.html'))
    if recording is None:
        continue
    offset = int(recording['load_offset'], 16)
    functions = functions_of(os.path.join(facts['bin'], program + facts['exe_suffix']), tool)
    seen = set()
    for number, step in enumerate(recording['steps'], 1):
        frames = step['frames']
        for instruction in step['instructions']:
            frames = instruction.get('frames', frames)
            for depth, frame in enumerate(frames):
                if 'not known at this instruction' in str(frame.get('locals')):
                    continue  # gdb's reading was not taken here: the calls followed were
                pc = int(frame['pc'], 16) - offset - (1 if depth else 0)
                if (program, frame['function'], pc) in seen:
                    continue
                seen.add((program, frame['function'], pc))
                variables = functions.get(frame['function'].split('(')[0], [])
                for name in frame['locals']:
                    candidates = [variable for variable in variables if variable.name == name and (
                        variable.block is None or variable.block[1] is None or
                        variable.block[1] <= pc < variable.block[2])]
                    if len(candidates) != 1 or candidates[0].constant:
                        continue
                    want = expected(candidates[0].at(pc))
                    said = (frame.get('where') or {}).get(name)
                    if want is None:
                        continue
                    checked += 1
                    if want == 'computed':
                        ok = bool(said) and said.startswith('computed')
                    elif want in ('memory', 'nowhere', 'constant'):
                        ok = said == want
                    else:
                        ok = bool(said) and family(said) == want
                    check(ok, '%s, step %d at 0x%x: %s in %s lives %s by the debug information (%s), the page '
                              'says %r' % (program, number, pc, name, frame['function'], want,
                                           candidates[0].at(pc), said))
harness.finish('%d places of locals checked against the debug information' % checked)
