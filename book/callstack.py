"""The calls the recorder has followed itself, without the debugger's unwinding:
each call into the program's own code (a `call` or `bl`) pushed with its
return address and the stack pointer its caller had, each `ret` popped.

gdb finds a frame's caller from the unwind tables the compiler wrote. Clang 14's
tables for 64-bit ARM have no rows for a function's epilogue: after its
`ldp x29, x30` (or an `add sp`) has restored the caller's registers, gdb still
unwinds as if they were the function's own, and names a caller one too far up.
The calls followed here are what the machine did. Where gdb's chain of frames
is theirs, the step shows gdb's frames, with their arguments and locals; where
it is not, the step shows the followed chain, each frame as gdb last showed that
same call, and says that the debugger's tables do not cover the instruction.

Plain Python: book/record_gdb.py reads the machine and gdb's frames."""
import copy
from dataclasses import dataclass, field
from typing import List

NOT_COVERED = ('the debugger\'s unwind tables do not cover this instruction: these frames are the '
               'calls and returns the recorder followed itself')
MAIN_CALLER = 'the C library\'s start-up code\'s frame (main\'s caller)'


@dataclass
class Call:
    number: int  # the calls of the run, numbered in the order they were made
    return_address: int  # where the caller goes on
    caller_sp: int  # the stack pointer once the call has returned
    frames: List[dict] = field(default_factory=list)  # gdb's frames of this call, as last it agreed
    labels: List[list] = field(default_factory=list)  # [address, size, name, kind] of its memory then
    memory_start: int = 0
    memory: bytes = b''  # its frame's bytes then, from memory_start
    # address -> (label, bytes) of each register it saved, as gdb found it saved
    saved: dict = field(default_factory=dict)

    def function(self):
        return self.frames[-1]['function'] if self.frames else None

    def unchanged(self, address, size, now):
        """Whether the size bytes at address are what they were when gdb last
        agreed, given now(address, size) that reads them."""
        offset = address - self.memory_start
        if size is None or offset < 0 or offset + size > len(self.memory):
            return False
        return self.memory[offset:offset + size] == now(address, size)


class CallStack:
    """The calls in progress, outermost (main) first."""

    def __init__(self, return_address, caller_sp):
        self.calls = [Call(0, return_address, caller_sp)]

    def push(self, number, return_address, caller_sp):
        self.calls.append(Call(number, return_address, caller_sp))

    def pop(self):
        if len(self.calls) > 1:
            self.calls.pop()

    def innermost(self):
        return self.calls[-1]

    def caller(self):
        return self.calls[-2] if len(self.calls) > 1 else None

    def pcs(self, pc):
        """Where each call stands, innermost first: pc, then each return address
        but main's (which goes back into the C library)."""
        return [pc] + [call.return_address for call in reversed(self.calls[1:])]

    def chain(self, pc, frames, unwound, now):
        """The frames to show at pc, and whether they are gdb's: frames are gdb's
        entries, innermost first; unwound[k] is None where frames[k] is code
        inlined into the frame after it, else the stack pointer gdb unwinds for
        its caller (-1 where gdb does not say). now(address, size) reads memory.

        gdb's chain is the calls' where each frame is at the pc the call stands
        at and gdb unwinds the stack pointer its caller had: main's epilogue,
        with no caller in the program, differs from the calls only there."""
        groups, group, sps = [], [], []
        for entry, sp in zip(frames, unwound):
            group.append(entry)
            if sp is not None:
                groups.append(group)
                sps.append(sp)
                group = []
        pcs = self.pcs(pc)
        if len(groups) == len(pcs) and not group and frames[-1]['function'] == 'main' \
                and all(int(found[-1]['pc'], 16) == pc_ for found, pc_ in zip(groups, pcs)) \
                and all(sp in (-1, call.caller_sp) for sp, call in zip(sps, reversed(self.calls))):
            for found, call in zip(groups, reversed(self.calls)):
                call.frames = copy.deepcopy(found)
            return frames, True
        shown = []
        # Where the debug information has the innermost frame's locals depends on
        # the pc alone, not on the unwinding: one it places in a register holds
        # the value gdb read from the register itself (an argument still where
        # it came, in a prologue).
        innermost = frames[0] if frames else {}
        in_registers = {name: home for name, home in innermost.get('where', {}).items()
                        if home not in ('memory', 'constant', 'nowhere') and not home.startswith('computed')}
        for depth, (call, pc_) in enumerate(zip(reversed(self.calls), pcs)):
            entries = copy.deepcopy(call.frames) or [{'function': '??', 'args': {}, 'locals': {}, 'addresses': {}}]
            sizes = {label[2]: label[1] for label in call.labels}
            for entry in entries:
                entry['pc'] = '0x%x' % pc_
                if depth == 0 and entry is entries[0] and entry['function'] == innermost.get('function'):
                    entry['where'] = dict(innermost.get('where', {}))
                for name in list(entry['locals']):
                    if name in entry.get('constants', ()):
                        continue
                    if depth == 0 and entry is entries[0] and name in in_registers \
                            and name in innermost.get('locals', {}):
                        entry['locals'][name] = innermost['locals'][name]
                        if name in entry['args']:
                            entry['args'][name] = entry['locals'][name]
                        continue
                    address = entry['addresses'].get(name)
                    # A value gdb read when it still agreed is still true if its
                    # bytes are, or if a caller keeps it in a register: a call
                    # gives its caller's registers back as it found them. The
                    # innermost call's registers are what its epilogue is undoing.
                    if address is None and depth > 0:
                        continue
                    if address is None or not call.unchanged(int(address, 16), sizes.get(name), now):
                        entry['locals'][name] = '<not known at this instruction>'
                        if name in entry['args']:
                            entry['args'][name] = entry['locals'][name]
            shown += entries
        shown[0]['note'] = NOT_COVERED
        return shown, False
