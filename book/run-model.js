// The run as the page's scripts read it: the recorded run (the JSON in
// #recording) and the listing (the JSON in #listing-data, which book/make.py
// writes from the same rows as the listing shown), read once here. The other
// scripts ask window.runModel; none reads the listing back from the page.
//
//   listedAt(address): the listing's instruction at an address as the listing
//     writes it (hex, no 0x), or null. A page without a recorded run has
//     this alone, with recording null and the architecture.
//   recording, architecture: the recording as embedded; the architecture's
//     facts: {name, pc, flags, result, stack (register names), parts
//     (name -> [register, bits, lowest bit]: eax, w0), prefixes}.
//   instruction(pc): the listing's instruction at a run's pc, or null:
//     {address (hex, as the listing writes it), text, mnemonic, operands,
//     line, explain (its meaning, or null), index}.
//   following(pc): the run's address (a BigInt) of the listing's instruction
//     after the one at pc, or null.
//   listed(pc): a run's address as the listing writes it (hex, no 0x), or null.
//   state(i, j): the state at instruction j of line step i.
//   bytes(state): the bytes a state shows (the innermost frame's and the
//     globals'), {'0x…': {byte, label}}; label {name, leftover, offset, size}
//     of the variable or frame slot there, or null.
//   bytesAt(state, address, size): [{byte, label}] of the size bytes from
//     address (a BigInt), or null where a byte is not shown.
//   changes(before, after): what differs between two states: {registers:
//     [{name, old, new}] in the recording's order, bytes: {'0x…': {old, new,
//     label}} of the bytes shown in both, locals: [[name, value]] of the same
//     call (an array's one changed element as a[1]), stdout: the text written}.
//   part(value, part): a register's part ([register, bits, lowest bit]) of
//     its value (the recording's text), unsigned, as a BigInt.
//   next(i, j), previous(i, j): the place {step, insn} after or before
//     place (i, j): null past either end, and previous null after a fold.
//   foldBefore(i): the fold (of a loop's passes or of calls) just before
//     step i, or null.
(function () {
  'use strict';
  // The model of the run embedded as #recordingId, with the listing embedded
  // as #listingId. The page's own run is window.runModel; a page with two runs
  // (compare.js) makes one for each with window.makeRunModel.
  function makeRunModel(recordingId, listingId) {
    var data = document.getElementById(listingId);
    var listing = data ? JSON.parse(data.textContent) : {architecture: {}, instructions: []};
    var byAddress = {};
    listing.instructions.forEach(function (insn, index) {
      insn.index = index;
      byAddress[insn.address] = insn;
    });

    function listedAt(address) {
      return byAddress[address] || null;
    }

    var element = document.getElementById(recordingId);
    if (!element) {
      // A page without a recorded run still has its listing.
      return {recording: null, architecture: listing.architecture, listedAt: listedAt};
    }
    var recording = JSON.parse(element.textContent);
    var steps = recording.steps;
    var offset = BigInt(recording.load_offset);

    function listed(pc) {
      var address = BigInt(pc) - offset;
      return address >= 0n ? address.toString(16) : null;
    }

    function instruction(pc) {
      return byAddress[listed(pc)] || null;
    }

    function following(pc) {
      var here = instruction(pc);
      var next = here && listing.instructions[here.index + 1];
      return next ? BigInt('0x' + next.address) + offset : null;
    }

    // The step's own state, then each instruction's changes up to j.
    function state(i, j) {
      var step = steps[i];
      var result = {registers: Object.assign({}, step.registers), frames: step.frames, memory: step.memory,
                    globals: step.globals, stdout: step.stdout, changed: step.changed, pc: step.pc};
      for (var k = 1; k <= j; k++) {
        var instruction = step.instructions[k];
        Object.assign(result.registers, instruction.registers);
        ['frames', 'memory', 'globals', 'stdout'].forEach(function (key) {
          if (key in instruction) {
            result[key] = instruction[key];
          }
        });
      }
      if (j > 0) {
        result.changed = step.instructions[j].changed;
        result.pc = step.instructions[j].pc;
      } else if (i === 0) {
        result.changed = []; // nothing ran before the first step
      }
      return result;
    }

    function bytes(now) {
      var found = {};
      function add(start, hex, labels) {
        var base = BigInt(start);
        for (var k = 0; k < hex.length / 2; k++) {
          var label = null;
          (labels || []).forEach(function (l) {
            if (k >= l[0] && k < l[0] + l[1]) {
              label = {name: l[2], leftover: l[3] === 'leftover', offset: k - l[0], size: l[1]};
            }
          });
          found['0x' + (base + BigInt(k)).toString(16)] = {byte: hex.substr(k * 2, 2), label: label};
        }
      }
      if (now.memory) {
        add(now.memory.start, now.memory.bytes, now.memory.labels);
      }
      Object.keys(now.globals || {}).forEach(function (name) {
        var global = now.globals[name];
        if (global.bytes) {
          // An array's elements each by name (array[1]), as the stack's labels are.
          var size = global.bytes.length / 2;
          var count = /\[(\d+)\]$/.exec(global.type || '');
          var each = count && size % Number(count[1]) === 0 ? size / Number(count[1]) : size;
          var labels = [];
          for (var k = 0; k < size; k += each) {
            labels.push([k, each, each < size ? name + '[' + k / each + ']' : name, 'global']);
          }
          add(global.address, global.bytes, labels);
        }
      });
      return found;
    }

    function bytesAt(now, address, size) {
      var shown = bytes(now), found = [];
      for (var k = 0n; k < BigInt(size); k++) {
        var at = shown['0x' + (address + k).toString(16)];
        if (!at) {
          return null;
        }
        found.push(at);
      }
      return found;
    }

    function unread(value) {
      return /^<|<optimized out>/.test(value);
    }

    function elements(value) {
      var found = /^\{(.*)\}$/.exec(value);
      return found ? found[1].split(/,\s*/) : null;
    }

    // Locals of the same call whose value changed: a value the debugger could
    // not read, or one that only became set, is none.
    function changedLocals(before, after) {
      var was = before.frames[0], is = after.frames[0];
      if (!was || !is || was.function !== is.function || before.frames.length !== after.frames.length) {
        return [];
      }
      var changed = [];
      Object.keys(is.locals).forEach(function (name) {
        var value = is.locals[name];
        if (!(name in was.locals) || was.locals[name] === value || (is.not_set || []).indexOf(name) >= 0 ||
            unread(value) || unread(was.locals[name])) {
          return;
        }
        var old = elements(was.locals[name]), items = elements(value);
        if (old && items && old.length === items.length) {
          var differ = items.map(function (item, k) { return item !== old[k] ? k : -1; })
            .filter(function (k) { return k >= 0; });
          if (differ.length === 1) {
            changed.push([name + '[' + differ[0] + ']', items[differ[0]]]);
            return;
          }
        }
        changed.push([name, value]);
      });
      return changed;
    }

    function changes(before, after) {
      var registers = recording.registers.filter(function (name) {
        return before.registers[name] !== after.registers[name];
      }).map(function (name) {
        return {name: name, old: before.registers[name], new: after.registers[name]};
      });
      var was = bytes(before), now = bytes(after), changed = {};
      Object.keys(now).forEach(function (address) {
        if (was[address] && was[address].byte !== now[address].byte) {
          changed[address] = {old: was[address].byte, new: now[address].byte, label: now[address].label};
        }
      });
      var stdout = after.stdout.length > before.stdout.length ? after.stdout.substr(before.stdout.length) : '';
      return {registers: registers, bytes: changed, locals: changedLocals(before, after), stdout: stdout};
    }

    function part(value, which) {
      return (BigInt(value) >> BigInt(which[2])) & ((1n << BigInt(which[1])) - 1n);
    }

    var folds = {};
    recording.folds.concat(recording.calls ? recording.calls.folded : []).forEach(function (fold) {
      folds[fold.after] = fold;
    });

    function foldBefore(i) {
      return folds[i] || null;
    }

    function next(i, j) {
      if (j + 1 < steps[i].instructions.length) {
        return {step: i, insn: j + 1};
      }
      return i + 1 < steps.length ? {step: i + 1, insn: 0} : null;
    }

    function previous(i, j) {
      if (j > 0) {
        return {step: i, insn: j - 1};
      }
      if (i === 0 || folds[i]) {
        return null;
      }
      return {step: i - 1, insn: steps[i - 1].instructions.length - 1};
    }

    return {
      recording: recording,
      architecture: listing.architecture,
      listedAt: listedAt,
      instruction: instruction,
      following: following,
      listed: listed,
      state: state,
      bytes: bytes,
      bytesAt: bytesAt,
      changes: changes,
      part: part,
      next: next,
      previous: previous,
      foldBefore: foldBefore
    };
  }

  window.makeRunModel = makeRunModel;
  window.runModel = makeRunModel('recording', 'listing-data');
})();
