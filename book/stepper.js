// The stepper: replays the recorded run (the JSON in #recording) a line or an
// instruction at a time. The step's source line and instruction get the class
// at-step; the registers, the frames, the memory and the output so far are
// shown for it. #S<n> opens step n (from 1).
(function () {
  'use strict';
  var element = document.getElementById('recording');
  if (!element) {
    return;
  }
  var recording = JSON.parse(element.textContent);
  var steps = recording.steps;
  if (!steps.length) {
    return;
  }
  var offset = BigInt(recording.load_offset);
  var code = document.getElementById('code');
  var byAddress = {};
  if (code) {
    code.querySelectorAll('.insn').forEach(function (insn) {
      var address = insn.querySelector('.address');
      if (address) {
        byAddress[address.textContent.replace(':', '').trim()] = insn;
      }
    });
  }
  var slider = document.getElementById('step-slider');
  var where = document.getElementById('step-where');
  var foldHere = document.getElementById('fold-here');
  var at = {step: 0, insn: 0};
  // What the page's other scripts use: the recording, the state at a step, the
  // place shown, and show/go to move (see go below).
  var api = window.stepper = {
    recording: recording,
    state: function (i, j) { return state(i, j); },
    at: function () { return {step: at.step, insn: at.insn}; },
    show: function (i, j, scroll) { show(i, j, scroll); },
    go: function (i, j, scroll) { go(i, j, scroll); },
    intercept: null
  };

  function make(tag, text, className) {
    var made = document.createElement(tag);
    if (text !== undefined && text !== null) {
      made.textContent = text;
    }
    if (className) {
      made.className = className;
    }
    return made;
  }

  // An address of the program's code as the listing has it (hex, no 0x).
  function listed(pc) {
    var address = BigInt(pc) - offset;
    return address >= 0n ? address.toString(16) : null;
  }

  function shownAddress(pc) {
    var address = listed(pc);
    return offset !== 0n && address && byAddress[address] ? pc + ' (listing ' + address + ')' : pc;
  }

  // The state at instruction j of line step i: the step's own, then each
  // instruction's changes up to j.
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
    }
    return result;
  }

  function showRegisters(now) {
    var table = document.getElementById('step-registers');
    table.textContent = '';
    recording.registers.forEach(function (name) {
      var row = make('tr', null, now.changed.indexOf(name) >= 0 ? 'changed' : '');
      row.appendChild(make('th', name));
      row.appendChild(make('td', now.registers[name]));
      row.dataset.register = name;
      table.appendChild(row);
    });
  }

  // A local whose line has not run yet shows no value: its bytes are whatever
  // was there before. A constant of the debug information has no place at all.
  function variableTable(frame) {
    var table = make('table', null, 'variables');
    var addresses = frame.addresses || {};
    Object.keys(frame.locals).forEach(function (name) {
      var row = make('tr');
      row.dataset.variable = name;
      row.appendChild(make('th', name));
      var where = addresses[name] ? 'at ' + addresses[name] : 'in a register or nowhere';
      if ((frame.not_set || []).indexOf(name) >= 0) {
        row.className = 'not-set';
        row.appendChild(make('td', 'not set yet', 'value'));
        where += addresses[name] ? ': leftover bytes, not a value' : '';
      } else {
        row.appendChild(make('td', frame.locals[name], 'value'));
        if ((frame.constants || []).indexOf(name) >= 0) {
          row.className = 'constant';
          where = 'a constant in the debug information: no memory, no register';
        } else if ((frame.set_early || []).indexOf(name) >= 0) {
          row.className = 'set-early';
          where += ' (set by the compiler before its line ran)';
        }
      }
      row.appendChild(make('td', where, 'where'));
      table.appendChild(row);
    });
    return table;
  }

  function showFrames(now) {
    var pane = document.getElementById('step-frames');
    pane.textContent = '';
    if (now.frames.length && now.frames[0].note) {
      pane.appendChild(make('p', 'Followed, not unwound: ' + now.frames[0].note + '.', 'hint followed'));
    }
    now.frames.forEach(function (frame, index) {
      var box = make('div', null, 'frame' + (index ? '' : ' innermost'));
      box.dataset.function = frame.function;
      box.appendChild(make('p', frame.function + (index ? ', to go on at ' : ', at ') + shownAddress(frame.pc) + (index ? ' when its call returns' : ''), 'frame-name'));
      if (Object.keys(frame.locals).length) {
        box.appendChild(variableTable(frame));
      } else {
        box.appendChild(make('p', 'no arguments or locals in scope', 'hint'));
      }
      pane.appendChild(box);
    });
  }

  function hexRows(start, hex, labels) {
    var table = make('table', null, 'bytes');
    var base = BigInt(start);
    for (var row = 0; row < hex.length / 2; row += 8) {
      var line = make('tr');
      line.appendChild(make('th', '0x' + (base + BigInt(row)).toString(16)));
      var bytes = [];
      for (var k = row; k < Math.min(row + 8, hex.length / 2); k++) {
        bytes.push(hex.substr(k * 2, 2));
      }
      line.appendChild(make('td', bytes.join(' '), 'hex'));
      var width = Math.min(8, hex.length / 2 - row);
      var covered = 0;
      var names = (labels || []).filter(function (label) {
        return label[0] < row + width && label[0] + label[1] > row;
      }).map(function (label) {
        var from = Math.max(label[0], row) - row, to = Math.min(label[0] + label[1], row + width) - row;
        covered += to - from;
        // bytes from..to-1 of the row, where the name does not cover it all
        return label[2] + (label[3] === 'leftover' ? ', not set yet: leftover bytes' : '') +
          (to - from < width ? ' (bytes ' + from + '–' + (to - 1) + ')' : '');
      });
      if (labels && names.length && covered < width) {
        names.push('the rest not named');
      }
      var cell = make('td', names.length ? names.join(', ') : (labels ? 'not named (padding, or a temporary)' : ''), 'label');
      if (labels && !names.length) {
        cell.classList.add('unnamed');
      }
      line.appendChild(cell);
      table.appendChild(line);
    }
    return table;
  }

  function showMemory(now) {
    var pane = document.getElementById('step-memory');
    pane.textContent = '';
    if (now.memory) {
      pane.appendChild(make('p', 'The innermost frame, from the stack pointer ' + now.memory.start + ' up:', 'caption'));
      pane.appendChild(hexRows(now.memory.start, now.memory.bytes, now.memory.labels));
    }
    Object.keys(now.globals || {}).forEach(function (name) {
      var global = now.globals[name];
      pane.appendChild(make('p', name + ' (' + global.type + ', ' + global.size + ' bytes at ' + global.address + ') = ' + global.value, 'caption global'));
      if (global.bytes) {
        pane.appendChild(hexRows(global.address, global.bytes, null));
      }
    });
  }

  function showOutput(now) {
    var pane = document.getElementById('step-stdout');
    pane.textContent = '';
    var written = now.stdout.length;
    var start = 0;
    recording.output_lines.forEach(function (line) {
      if (start >= written) {
        return;
      }
      var text = line.text.substr(0, written - start);
      if (text.length === line.text.length && line.step) {
        var link = make('a', text);
        link.href = '#S' + line.step;
        link.title = 'written by step ' + line.step;
        pane.appendChild(link);
      } else {
        pane.appendChild(document.createTextNode(text));
      }
      start += line.text.length;
    });
  }

  function mark(step, pc, scroll) {
    document.querySelectorAll('.at-step').forEach(function (e) { e.classList.remove('at-step'); });
    var line = document.getElementById('L' + step.line);
    var insn = byAddress[listed(pc)];
    [line, insn].forEach(function (e) {
      if (e) {
        e.classList.add('at-step');
        if (scroll) {
          e.scrollIntoView({block: 'nearest'});
        }
      }
    });
  }

  function show(i, j, scroll) {
    i = Math.min(Math.max(i, 0), steps.length - 1);
    j = Math.min(Math.max(j, 0), steps[i].instructions.length - 1);
    at = {step: i, insn: j};
    var step = steps[i];
    var now = state(i, j);
    mark(step, now.pc, scroll);
    slider.value = String(i + 1);
    where.textContent = 'Step ' + (i + 1) + ' of ' + steps.length + ' · line ' + step.line + ' in ' + step.function +
      ' · instruction ' + (j + 1) + ' of ' + step.instructions.length + ' · ' + shownAddress(now.pc);
    var fold = recording.folds.concat(recording.calls ? recording.calls.folded : [])
      .filter(function (f) { return f.after === i; })[0];
    foldHere.hidden = !(fold && j === 0);
    if (fold) {
      foldHere.textContent = 'Before this step: ' + fold.text;
    }
    showRegisters(now);
    showFrames(now);
    showMemory(now);
    showOutput(now);
    if (scroll !== null) {
      history.replaceState(null, '', '#S' + (i + 1));
    }
    document.dispatchEvent(new CustomEvent('stepper-step', {detail: {step: i, insn: j, state: now}}));
  }

  // Every move the learner asks for goes through go: a mode of the page (predict,
  // say) may take the move over by setting stepper.intercept to a function that
  // returns true; it then calls stepper.show itself when it is ready.
  function go(i, j, scroll) {
    if (api.intercept && api.intercept(i, j, scroll)) {
      return;
    }
    show(i, j, scroll);
  }

  function nextInstruction(direction) {
    var i = at.step, j = at.insn + direction;
    if (j >= steps[i].instructions.length) {
      i += 1;
      j = 0;
    } else if (j < 0) {
      i -= 1;
      j = i >= 0 ? steps[i].instructions.length - 1 : 0;
    }
    if (i >= 0 && i < steps.length) {
      go(i, j, true);
    }
  }

  function bind(id, action) {
    document.getElementById(id).addEventListener('click', action);
  }
  bind('step-first', function () { go(0, 0, true); });
  bind('step-last', function () { go(steps.length - 1, 0, true); });
  bind('step-back', function () { go(at.step - (at.insn ? 0 : 1), 0, true); });
  bind('step-next', function () { go(at.step + 1, 0, true); });
  bind('insn-back', function () { nextInstruction(-1); });
  bind('insn-next', function () { nextInstruction(1); });
  slider.addEventListener('input', function () { go(Number(slider.value) - 1, 0, true); });

  document.addEventListener('keydown', function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey ||
        /INPUT|TEXTAREA|SELECT/.test(event.target.tagName) && !/checkbox|range/.test(event.target.type)) {
      return;
    }
    var action = {n: function () { go(at.step + 1, 0, true); },
                  p: function () { go(at.step - (at.insn ? 0 : 1), 0, true); },
                  s: function () { nextInstruction(1); },
                  a: function () { nextInstruction(-1); }}[event.key];
    if (action) {
      event.preventDefault();
      action();
    }
  });

  function fromFragment() {
    var match = /^#S(\d+)$/.exec(location.hash);
    if (match) {
      show(Number(match[1]) - 1, 0, true);
      return true;
    }
    return false;
  }
  window.addEventListener('hashchange', fromFragment);
  if (!fromFragment()) {
    show(0, 0, null); // marked, but neither scrolled to nor put in the address
  }
})();
