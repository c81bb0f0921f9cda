// What the instruction just run did: after each step of the stepper, #effect
// says in a sentence or two what that instruction means (its meaning in the
// listing, from the project's table in instructions/) and what it did in
// this run, read from the recording's states before and after it: registers
// old → new, bytes written and the variable they belong to, the flags a
// comparison set, whether a branch was taken and why, where a call goes and
// comes back to, what a return returns.
//
// window.stepEffect is for the page's other scripts:
//   stepEffect.diff(before, after): what changed between two states of
//     stepper.state(i, j): {registers: [{name, old, new}] (values as the
//     recording has them, "0x2a"; the pc and the flags left out), flags:
//     {old, new} or null, bytes: [{address, old, new, size, label, whole}]
//     (each run of changed bytes in the innermost frame's memory or a global,
//     as hex in memory order, "??" for a byte not shown before; label the
//     variable or frame slot there, whole when the run is all of a variable
//     of up to 8 bytes), stdout: the text written}.
//   stepEffect.previous(i, j): the place {step, insn} of the instruction that
//     ran just before place (i, j), or null (the first step, or after a fold).
//   stepEffect.instruction(pc): the listing's instruction at a run's pc, or
//     null (runModel.instruction: {address, text, mnemonic, explain, ...}).
//   stepEffect.explain(i, j): the sentences #effect shows for place (i, j),
//     with code (an instruction, a variable) between backticks.
(function () {
  'use strict';
  var api = window.stepper;
  var model = window.runModel;
  if (!api || !model || !model.recording) {
    return;
  }
  var architecture = model.architecture;
  var arm = architecture.name === 'aarch64';
  var flagsName = architecture.flags;
  var pcName = architecture.pc;
  var returnRegister = architecture.result;
  var instruction = model.instruction;
  var previous = model.previous;

  function diff(before, after, written) {
    var changes = model.changes(before, after);
    var registers = changes.registers.filter(function (change) {
      return change.name !== pcName && change.name !== flagsName;
    });
    var flags = before.registers[flagsName] !== after.registers[flagsName]
      ? {old: before.registers[flagsName], new: after.registers[flagsName]} : null;
    var was = model.bytes(before), now = model.bytes(after);
    // A byte that differs, or one that came into view where the instruction
    // writes (a push's or a call's new top of the stack), was written.
    var changed = Object.keys(now).filter(function (address) {
      return changes.bytes[address] || !was[address] && written && BigInt(address) >= written[0] && BigInt(address) < written[1];
    }).map(BigInt).sort(function (a, b) { return a < b ? -1 : a > b ? 1 : 0; });
    var runs = [];
    changed.forEach(function (address) {
      var key = '0x' + address.toString(16);
      var label = now[key].label ? now[key].label.name : null;
      var last = runs[runs.length - 1];
      if (last && last.end === address && last.label === label) {
        last.old += was[key] ? was[key].byte : '??';
        last.new += now[key].byte;
        last.end = address + 1n;
      } else {
        runs.push({start: address, end: address + 1n, label: label, old: was[key] ? was[key].byte : '??',
                   new: now[key].byte, named: now[key].label});
      }
    });
    // A variable of up to 8 bytes is shown whole: a store of 1337 over a 0
    // changes two of its four bytes, but it wrote all four.
    runs.forEach(function (run) {
      if (run.named && run.named.size <= 8) {
        var first = run.start - BigInt(run.named.offset), last = first + BigInt(run.named.size);
        if (first < run.start || last > run.end) {
          run.old = run.new = '';
          for (var at = first; at < last; at++) {
            var place = '0x' + at.toString(16);
            run.old += was[place] ? was[place].byte : '??';
            run.new += now[place] ? now[place].byte : '??';
          }
          run.start = first;
          run.end = last;
        }
      }
    });
    var bytes = runs.map(function (run) {
      return {address: '0x' + run.start.toString(16), old: run.old, new: run.new, label: run.label,
              size: Number(run.end - run.start),
              whole: Boolean(run.named) && Number(run.end - run.start) === run.named.size};
    });
    return {registers: registers, flags: flags, bytes: bytes, stdout: changes.stdout};
  }

  // Numbers: the recording's values are hex texts ("0x2a").
  function unsigned(text, bits) {
    var value = BigInt(text);
    return bits ? BigInt.asUintN(bits, value) : value;
  }
  function signed(value, bits) {
    return BigInt.asIntN(bits, value);
  }
  function littleEndian(hex) {
    var value = 0n;
    for (var k = hex.length - 2; k >= 0; k -= 2) {
      value = value * 256n + BigInt(parseInt(hex.substr(k, 2), 16));
    }
    return value;
  }
  function shown(value) {
    // A value as hex, with its decimal where that reads better (a small number).
    var hex = '0x' + BigInt.asUintN(64, value).toString(16);
    return value >= -1000000n && value <= 1000000000n && (value < 0n || value > 9n) ? hex + ' (' + value + ')' : hex;
  }
  function registerValue(text) {
    return shown(unsigned(text, 64));
  }
  // A number as the sentences give it: in decimal, but a 64-bit one beyond
  // what 32 bits hold in hex: an address (rax = 0x7fffffffe0e0), read as one.
  function numberText(value, bits) {
    return bits === 64 && (value >= 0x100000000n || value < -0x100000000n) ? '0x' + BigInt.asUintN(64, value).toString(16)
      : String(value);
  }

  // The register an operand names, as the recording has it, and which part:
  // x86's eax, ax, al and ah, A64's w registers are parts of the full one.
  function register(name) {
    return architecture.parts[name] || null;
  }
  function valueOf(registers, reg) {
    return reg[0] === 'zero' ? 0n : model.part(registers[reg[0]], reg);
  }

  var sizes = {BYTE: 8, WORD: 16, DWORD: 32, QWORD: 64};
  // The innermost frame's locals (and arguments) that hold value; of several,
  // those that live in a register (they have no address), as a register's
  // value can only be one of them.
  function localsWithValue(state, value, bits) {
    var frame = state.frames[0];
    if (!frame) {
      return [];
    }
    var names = Object.keys(frame.locals).filter(function (name) {
      if ((frame.not_set || []).indexOf(name) >= 0 || !/^-?\d+$/.test(frame.locals[name])) {
        return false;
      }
      return BigInt.asUintN(bits, BigInt(frame.locals[name])) === BigInt.asUintN(bits, value);
    });
    var inRegisters = names.filter(function (name) { return !(frame.addresses || {})[name]; });
    return names.length > 1 && inRegisters.length ? inRegisters : names;
  }

  // The variable whose value a register holds at a place: the one local with
  // its value; where several have it (i and sum both 0), the one the register
  // alone matched last, earlier in the same call. Where the debug information
  // does not say that a local lives in the register (livesIn), the page says
  // "eax (the value of `i`)", a fact of the run, never that eax is i.
  // The local that the debug information says lives in the register's family
  // at this place (where several or none do, null): "`i`, in eax".
  function livesIn(reg, state) {
    var frame = state.frames[0];
    if (!frame || !frame.where) {
      return null;
    }
    var names = Object.keys(frame.where).filter(function (name) {
      var home = register(frame.where[name]);
      return home && home[0] === reg[0] && (frame.not_set || []).indexOf(name) < 0;
    });
    return names.length === 1 ? names[0] : null;
  }

  function registerVariable(reg, place) {
    var state = api.state(place.step, place.insn);
    var value = valueOf(state.registers, reg);
    var names = localsWithValue(state, value, reg[1]);
    if (names.length < 2) {
      return names[0] || null;
    }
    for (var back = 0, at = previous(place.step, place.insn); at && back < 60; back++, at = previous(at.step, at.insn)) {
      var earlier = api.state(at.step, at.insn);
      if (!earlier.frames[0] || earlier.frames[0].function !== state.frames[0].function ||
          earlier.frames.length !== state.frames.length || names.some(function (name) {
            return !(name in earlier.frames[0].locals) || (earlier.frames[0].not_set || []).indexOf(name) >= 0;
          })) {
        break; // another call, or a time when the others had no value to tell apart
      }
      var then = localsWithValue(earlier, valueOf(earlier.registers, reg), reg[1]);
      if (then.length === 1) {
        return names.indexOf(then[0]) >= 0 ? then[0] : null;
      }
    }
    return null;
  }

  // An operand's value in a state: {value (BigInt, unsigned in its bits),
  // bits, text (how to name it), name (a variable), address}; or null.
  function evaluate(operand, place, bitsHint) {
    var found;
    var state = api.state(place.step, place.insn), next = model.following(state.pc);
    operand = operand.replace(/^#/, '');
    if (/^-?(0x[0-9a-f]+|\d+)$/i.test(operand)) {
      var number = BigInt(operand.replace(/^-/, ''));
      number = operand[0] === '-' ? -number : number;
      return {value: number, bits: bitsHint || 64, text: String(number), constant: true};
    }
    var reg = register(operand);
    if (reg) {
      var value = valueOf(state.registers, reg);
      var lives = reg[0] === 'zero' ? null : livesIn(reg, state);
      var name = lives || (reg[0] === 'zero' ? null : registerVariable(reg, place));
      return {value: value, bits: reg[1], register: operand,
              text: (lives ? '`' + lives + '`, in ' + operand : name ? operand + ' (the value of `' + name + '`)' : operand),
              name: name};
    }
    found = arm ? /^\[([^\]]+)\]!?$/.exec(operand) : /^(?:(BYTE|WORD|DWORD|QWORD) PTR )?(?:\w+:)?\[([^\]]+)\]$/.exec(operand);
    if (!found) {
      return null;
    }
    var address = address_of(arm ? found[1] : found[2], state, next);
    if (address === null) {
      return null;
    }
    var bits = arm ? bitsHint || 64 : sizes[found[1]] || bitsHint || 64;
    var read = model.bytesAt(state, address, bits / 8);
    if (!read) {
      return {address: address, bits: bits, text: '[0x' + address.toString(16) + ']'};
    }
    var hex = '', label = null;
    read.forEach(function (at) {
      hex += at.byte;
      label = label || (at.label && !at.label.leftover ? at.label : null);
    });
    var named = label && label.offset === 0 ? label.name : null;
    return {value: littleEndian(hex), bits: bits, address: address, name: named,
            text: named ? labelText(named) : 'the ' + bits / 8 + ' bytes at 0x' + address.toString(16)};
  }

  // The address an operand's brackets name: x86 "rbp-0x14", "rax+rdx*4+0x10",
  // "rip+0x2e8f"; A64 "x29, #-4", "sp, #16", "x0, x1, lsl #2".
  function address_of(inside, state, next) {
    var total = 0n;
    var parts = arm ? inside.split(',').map(function (p) { return p.trim(); }) : inside.replace(/-/g, '+-').split('+');
    for (var k = 0; k < parts.length; k++) {
      var part = parts[k].trim().replace(/^#/, '');
      if (!part) {
        continue;
      }
      var negative = part[0] === '-';
      part = part.replace(/^-/, '');
      var scaled = /^(\w+)\*(\d)$/.exec(part);
      var shift = arm && /^lsl #?(\d+)$/.exec(part);
      var value;
      if (shift) {
        continue; // applied with the index below
      } else if (part === 'rip') {
        if (next === null) {
          return null;
        }
        value = next;
      } else if (/^(0x[0-9a-f]+|\d+)$/i.test(part)) {
        value = BigInt(part);
      } else {
        var reg = register(scaled ? scaled[1] : part);
        if (!reg) {
          return null;
        }
        value = valueOf(state.registers, reg);
        if (scaled) {
          value *= BigInt(scaled[2]);
        }
        var after = arm && parts[k + 1] && /^lsl #?(\d+)$/.exec(parts[k + 1].trim());
        if (after) {
          value <<= BigInt(after[1]);
        }
        if (arm && reg[1] === 32 && k > 0) {
          value = signed(value, 32); // sxtw index
        }
      }
      total += negative ? -value : value;
    }
    return BigInt.asUintN(64, total);
  }

  // A branch's conditions: which comparison each names, and whether it reads
  // signed or unsigned values.
  var conditions = {
    e: ['==', 0], z: ['==', 0], eq: ['==', 0], ne: ['!=', 0], nz: ['!=', 0],
    l: ['<', 1], lt: ['<', 1], ge: ['>=', 1], le: ['<=', 1], g: ['>', 1], gt: ['>', 1],
    b: ['<', 2], lo: ['<', 2], cc: ['<', 2], ae: ['>=', 2], hs: ['>=', 2], cs: ['>=', 2],
    be: ['<=', 2], ls: ['<=', 2], a: ['>', 2], hi: ['>', 2],
    s: ['< 0', 3], mi: ['< 0', 3], ns: ['>= 0', 3], pl: ['>= 0', 3],
    o: ['overflow', 4], vs: ['overflow', 4], no: ['no overflow', 4], vc: ['no overflow', 4],
    p: ['even parity', 5], pe: ['even parity', 5], np: ['odd parity', 5], po: ['odd parity', 5]
  };
  var opposite = {'==': '!=', '!=': '==', '<': '>=', '>=': '<', '<=': '>', '>': '<='};

  function condition(mnemonic) {
    var found = arm ? /^b\.(\w+)$/.exec(mnemonic) : /^j(n?[a-z]{1,2})$/.exec(mnemonic);
    return found && conditions[found[1]] && mnemonic !== 'jmp' ? conditions[found[1]] : null;
  }

  function holds(relation, a, b) {
    return {'==': a === b, '!=': a !== b, '<': a < b, '>=': a >= b, '<=': a <= b, '>': a > b}[relation];
  }

  function flagsText(value, parity) {
    var bits = BigInt(value);
    var names = arm ? [['N', 31], ['Z', 30], ['C', 29], ['V', 28]] : [['ZF', 6], ['SF', 7], ['CF', 0], ['OF', 11]];
    if (parity) {
      names = names.concat([['PF', 2]]); // x86's parity of the result's low byte: jp and jnp read it
    }
    return names.map(function (flag) {
      return flag[0] + ' = ' + ((bits >> BigInt(flag[1])) & 1n);
    }).join(', ');
  }

  function fromPlace(place) {
    return {state: api.state(place.step, place.insn), insn: instruction(api.state(place.step, place.insn).pc)};
  }

  // Why a branch went the way it did: the comparison before it (within a few
  // instructions of the same function), in the program's terms.
  function why(place, relation, kind, taken) {
    var later = place; // the place just after at: where at's result shows
    for (var back = 0, at = previous(place.step, place.insn); at && back < 6;
         back++, later = at, at = previous(at.step, at.insn)) {
      var before = fromPlace(at);
      if (!before.insn) {
        return '';
      }
      var mnemonic = before.insn.mnemonic;
      if (/^(cmp|subs|test|tst)$/.test(mnemonic)) {
        var ops = before.insn.operands;
        var three = arm && mnemonic === 'subs'; // subs's first operand is where the difference goes
        var first = evaluate(ops[three ? 1 : 0], at);
        var second = evaluate(ops[three ? 2 : 1], at, first && first.bits);
        var withZero = /^(test|tst)$/.test(mnemonic);
        if (!first || !second || first.value === undefined || second.value === undefined || kind >= 4 ||
            withZero && ops[0] !== ops[1] || !withZero && kind === 3) {
          return '';
        }
        var bits = first.bits;
        var a = kind === 2 ? BigInt.asUintN(bits, first.value) : signed(BigInt.asUintN(bits, first.value), bits);
        // test x, x compares x with zero
        var b = withZero ? 0n : kind === 2 ? BigInt.asUintN(bits, second.value) : signed(BigInt.asUintN(bits, second.value), bits);
        var truth, text;
        if (kind === 3) {
          truth = relation === '< 0' ? a < 0n : a >= 0n;
          text = first.text + ' = ' + numberText(a, bits) + (truth ? ' is ' : ' is not ') + relation;
        } else {
          truth = holds(relation, a, b);
          text = first.text + ' = ' + numberText(a, bits) + ' ' + (truth ? relation : opposite[relation]) + ' ' +
            (withZero || second.constant ? numberText(b, bits) : second.text + ' = ' + numberText(b, bits)) +
            (kind === 2 ? ', unsigned' : '');
        }
        return truth === taken ? text : '';
      }
      // Arithmetic sets the zero and sign flags by its result: a loop's
      // count going down to 0, say.
      if ((arm ? /^(adds|ands)$/ : /^(add|sub|and|or|xor|inc|dec|neg)$/).test(mnemonic) && (kind === 0 || kind === 3)) {
        var result = evaluate(before.insn.operands[0], later);
        if (!result || result.value === undefined) {
          return '';
        }
        var value = signed(BigInt.asUintN(result.bits, result.value), result.bits);
        var truth = kind === 0 ? (relation === '==') === (value === 0n) : (relation === '< 0') === (value < 0n);
        var said = kind === 0 ? (value === 0n ? ' is 0' : ' is not 0') : (value < 0n ? ' is negative' : ' is not negative');
        return truth === taken ? 'the result of ' + mnemonic + ', ' + result.text + ' = ' + numberText(value, result.bits) + ',' + said : '';
      }
      if (!/^(mov|movzx|movsx|movsxd|lea|ldr|ldur|ldrb|ldrsw|nop)$/.test(mnemonic)) {
        return '';
      }
    }
    return '';
  }

  // A memory label as the sentences name it: a variable as code, a slot of
  // the frame (the return address, a saved register) in words.
  function labelText(name) {
    return /^(return address|saved )/.test(name) ? 'the ' + name : '`' + name + '`';
  }

  function bytesText(changes) {
    return changes.bytes.map(function (run) {
      var value = /\?/.test(run.new) ? null : littleEndian(run.new);
      var shownBytes = run.new.match(/../g);
      var text = run.size + (run.size === 1 ? ' byte' : ' bytes') + ' at ' + run.address + ' (' +
        shownBytes.slice(0, 8).join(' ') + (shownBytes.length > 8 ? ' …' : '') + ')';
      if (run.label) {
        text += ', ' + labelText(run.label);
        if (value !== null && run.whole && run.size <= 8 && !/^(return address|saved )/.test(run.label)) {
          text += ' ← ' + signed(value, run.size * 8);
        }
      } else {
        text += ', not a named variable';
      }
      return text;
    }).join('; ');
  }

  // part: the operand the instruction wrote, where it names a part of a
  // register (eax, ax, al, w0): what the part holds is told after the whole
  // register's change where it reads otherwise (upper bits set, or negative).
  function registersText(changes, part) {
    return changes.registers.map(function (change) {
      var text = change.name + ' ' + registerValue(change.old) + ' → ' + registerValue(change.new);
      var reg = part && register(part);
      if (reg && reg[0] === change.name && reg[1] < 64) {
        var value = model.part(change.new, reg), whole = unsigned(change.new, 64);
        if (value !== whole || signed(value, reg[1]) < 0n) {
          text += ', so ' + part + ' = ' + value + (signed(value, reg[1]) < 0n ? ' (' + signed(value, reg[1]) + ' signed)' : '');
        }
      }
      return text;
    }).join(', ');
  }

  function explain(i, j) {
    var from = previous(i, j);
    if (!from) {
      if (i === 0 && j === 0) {
        return 'Nothing has run yet: this is the machine just before the first instruction of main.';
      }
      return 'Before this step the recorder ran on without recording each instruction (the note above says what the ' +
        'skipped part did): which instruction ran last, and what it changed, is not recorded.';
    }
    var before = api.state(from.step, from.insn), after = api.state(i, j);
    var insn = instruction(before.pc);
    if (!insn) {
      return 'The instruction just run, at ' + before.pc + ', is not in the listing: what it did is not told here.';
    }
    var mnemonic = insn.mnemonic, ops = insn.operands;
    var sentences = ['Just run: `' + insn.text.replace(/\s+(#|\/\/) .*$/, '') + '` — ' + (insn.explain || 'no meaning in the table') + '.'];
    var written = null;
    var oldSp = BigInt(before.registers[architecture.stack]), newSp = BigInt(after.registers[architecture.stack]);
    if (/^(push|call)$/.test(mnemonic) && newSp < oldSp) {
      written = [newSp, oldSp];
    } else if (arm && /^(stp|str)$/.test(mnemonic) && /!$/.test(ops[ops.length - 1]) && newSp < oldSp) {
      var size = (mnemonic === 'stp' ? 2 : 1) * (/^w/.test(ops[0]) ? 4 : 8);
      written = [newSp, newSp + BigInt(size)];
    }
    var changes = diff(before, after, written);
    var did = [];
    var branch = condition(mnemonic);
    var continued = model.following(before.pc);
    var wentOn = BigInt(after.pc) === continued;
    var callee = after.frames[0] ? after.frames[0].function : '?';
    var caller = before.frames[0] ? before.frames[0].function : '?';
    if (/^(call|bl|blr)$/.test(mnemonic)) {
      var target = (/<([^>]+)>/.exec(insn.text) || [])[1];
      if (wentOn) {
        did.push('called ' + (target || 'a function') + ' and came back to the next instruction (the recorder runs the ' +
          'C library\'s code through, not stepping into it); it returned ' + registerValue(after.registers[returnRegister]) +
          ' in ' + returnRegister);
      } else {
        did.push('called ' + callee + ', at ' + after.pc + '; its return will come back to ' +
          (continued !== null ? '0x' + continued.toString(16) : 'the instruction after the call') + ', in ' + caller +
          (arm ? ' (the return address, now in x30)' : ' (the return address, pushed on the stack)'));
      }
    } else if (mnemonic === 'ret') {
      var value = BigInt(before.registers[returnRegister]);
      var back = after.frames[0] ? after.frames[0].function : null;
      // An int comes back in eax (w0); a value that needs more than 32 bits,
      // a pointer say, in all of rax (x0).
      did.push(caller + ' returned' + (back && (back !== caller || after.frames.length < before.frames.length) ? ' to ' + back + ', at ' + after.pc + ',' : '') +
        ' with ' + (value >= 0x100000000n
          ? returnRegister + ' = ' + shown(signed(value, 64)) + ' (all 64 bits: an address, or a 64-bit number)'
          : (arm ? 'w0 = ' : 'eax = ') + signed(value, 32) + ' (its value, if it returns one)'));
    } else if (branch || /^(cbz|cbnz|tbz|tbnz)$/.test(mnemonic)) {
      var taken = !wentOn;
      var reason = '';
      if (branch) {
        reason = why(from, branch[0], branch[1], taken);
      } else {
        var tested = evaluate(ops[0], from);
        if (tested && tested.value !== undefined) {
          if (/^cb/.test(mnemonic)) {
            reason = tested.text + ' = ' + numberText(signed(tested.value, tested.bits), tested.bits) +
              (tested.value === 0n ? ' is 0' : ' is not 0');
          } else {
            var bit = Number(ops[1].replace('#', ''));
            reason = 'bit ' + bit + ' of ' + tested.text + ' is ' + ((tested.value >> BigInt(bit)) & 1n);
          }
        }
      }
      did.push((taken ? 'taken: jumped to ' + after.pc : 'not taken: went on with the next instruction') +
        (reason ? ', as ' + reason : '') +
        (branch && !reason ? ' (the flags: ' + flagsText(before.registers[flagsName], branch[1] === 5) + ')' : ''));
    } else if (/^(jmp|b|br)$/.test(mnemonic)) {
      did.push('jumped to ' + after.pc);
    }
    if (/^(cmp|cmn|test|tst|ccmp|ccmn)$/.test(mnemonic)) {
      var first = evaluate(ops[0], from), second = evaluate(ops[1], from, first && first.bits);
      var compared = '';
      if (first && second && first.value !== undefined && second.value !== undefined) {
        var a = signed(BigInt.asUintN(first.bits, first.value), first.bits);
        compared = /^(test|tst)$/.test(mnemonic) && ops[0] === ops[1]
          ? 'tested ' + first.text + ' = ' + numberText(a, first.bits) + ' against itself (which compares it with 0)'
          : 'compared ' + first.text + ' = ' + numberText(a, first.bits) + ' with ' +
            (second.constant ? numberText(signed(BigInt.asUintN(first.bits, second.value), first.bits), first.bits)
              : second.text + ' = ' + numberText(signed(BigInt.asUintN(second.bits, second.value), second.bits), second.bits));
      }
      did.push((compared ? compared + ': the' : 'the') + ' flags are now ' + flagsText(after.registers[flagsName]) +
        (changes.flags ? '' : ' (as they were)'));
    } else if (changes.flags && !/^(call|bl|blr|ret)$/.test(mnemonic)) {
      did.push('set the flags: ' + flagsText(after.registers[flagsName]));
    }
    if (/^(mov|movzx|movsx|movsxd|ldr|ldrb|ldrh|ldrsb|ldrsh|ldrsw|ldur|ldurb)$/.test(mnemonic)) {
      // A load: where the value came from, and whose it is.
      var source = evaluate(ops[1] || '', from, (register(ops[0]) || [])[1]);
      if (source && source.address !== undefined && source.value !== undefined && source.name) {
        did.push('read ' + source.text + ' = ' + (/^(return address|saved )/.test(source.name) ? shown(source.value)
          : signed(source.value, source.bits)) + ' from 0x' + source.address.toString(16));
      }
    }
    if (changes.registers.length) {
      did.push(registersText(changes, /^(cmp|cmn|test|tst|push|pop|call|bl|blr|ret|str|stur|stp)/.test(mnemonic) ? null : ops[0]));
    }
    if (changes.bytes.length) {
      did.push('wrote ' + bytesText(changes));
    }
    if (changes.stdout) {
      did.push('wrote ' + JSON.stringify(changes.stdout) + ' to standard output');
    }
    if (!did.length) {
      var kept = /^(mov|ldr|ldur|ldrb|ldurb|add|sub|and|orr|or|xor|eor|lea)/.test(mnemonic) && register(ops[0] || '');
      did.push(kept && kept[0] !== 'zero' ? ops[0] + ' already held what it wrote: ' + registerValue(after.registers[kept[0]]) +
        '; nothing changed but the ' + pcName : 'changed no register but the ' + pcName + ' and no byte shown');
    }
    sentences.push('This run: ' + did.join('; ') + '.');
    return sentences.join(' ');
  }

  var shownIn = document.getElementById('effect');
  window.stepEffect = {
    diff: function (before, after) { return diff(before, after, null); },
    previous: previous,
    instruction: instruction,
    explain: explain
  };
  // The sentences shown: what stands between backticks (an instruction, a
  // variable) as code, "Just run:" and "This run:" in bold.
  function update(i, j) {
    if (!shownIn) {
      return;
    }
    shownIn.textContent = '';
    explain(i, j).split('`').forEach(function (part, k) {
      if (k % 2) {
        shownIn.appendChild(document.createElement('code')).textContent = part;
        return;
      }
      part.split(/(Just run:|This run:)/).forEach(function (piece, m) {
        if (m % 2) {
          shownIn.appendChild(document.createElement('strong')).textContent = piece;
        } else if (piece) {
          shownIn.appendChild(document.createTextNode(piece));
        }
      });
    });
    shownIn.scrollTop = 0;
    moreCue();
  }
  // The box keeps one height (stepper.css): where the text is longer, it
  // scrolls, and its foot says there is more (class more) until read to its end.
  function moreCue() {
    shownIn.classList.toggle('more', shownIn.scrollTop + shownIn.clientHeight < shownIn.scrollHeight - 1);
  }
  if (shownIn) {
    shownIn.addEventListener('scroll', moreCue, {passive: true});
    window.addEventListener('resize', moreCue);
  }
  document.addEventListener('stepper-step', function (event) {
    update(event.detail.step, event.detail.insn);
  });
  var now = api.at();
  update(now.step, now.insn);
})();
