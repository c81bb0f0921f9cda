// The stepper: replays the recorded run (the JSON in #recording) a line or an
// instruction at a time. The step's source line and instruction get the class
// at-step; the registers, the frames, the memory and the output so far are
// shown for it, as they are just before that instruction runs, with what the
// instruction just run changed marked. #S<n> opens step n (from 1). Stepping
// never scrolls the page, only the panes that hold what is marked: the bar at
// the window's foot repeats the step's line and instruction.
(function () {
  'use strict';
  var model = window.runModel; // the run and the listing (run-model.js)
  if (!model || !model.recording) {
    return;
  }
  var recording = model.recording;
  var steps = recording.steps;
  if (!steps.length) {
    return;
  }
  var offset = BigInt(recording.load_offset);
  var code = document.getElementById('code');
  var slider = document.getElementById('step-slider');
  var where = document.getElementById('step-where');
  var foldHere = document.getElementById('fold-here');
  var panes = document.querySelector('#stepper .step-panes');
  var kept = null; // where the last step left the panes in the window, and the page's scroll then
  var at = {step: 0, insn: 0};
  // What the page's other scripts use: the recording, the state at a step, the
  // place shown, show/go to move (see go below), and make, which makes an element.
  var api = window.stepper = {
    recording: recording,
    state: model.state,
    at: function () { return {step: at.step, insn: at.insn}; },
    show: function (i, j, scroll) { show(i, j, scroll); },
    go: function (i, j, scroll) { go(i, j, scroll); },
    make: make,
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

  function shownAddress(pc) {
    return offset !== 0n && model.instruction(pc) ? pc + ' (listing ' + model.listed(pc) + ')' : pc;
  }

  // The listing's row of the instruction at pc, to mark it.
  function row(pc) {
    var insn = model.instruction(pc);
    return insn && code ? code.querySelector('.insn[data-address="' + insn.address + '"]') : null;
  }

  // What changed on the way to instruction j of step i, and by which instruction:
  // within a line step, the one instruction before; at a line step's start,
  // each instruction of the line step before, the last to change a value
  // taking the credit. Each register and byte maps to {before, pc} (pc: the
  // instruction's; folded: true where it changed in the passes folded away
  // just before this step).
  function changes(i, j) {
    var found = {registers: {}, bytes: {}};
    if (i === 0 && j === 0) {
      return found;
    }
    var ran = []; // the states the instructions ran from, in order
    if (j > 0) {
      ran.push(model.state(i, j - 1));
    } else {
      for (var k = 0; k < steps[i - 1].instructions.length; k++) {
        ran.push(model.state(i - 1, k));
      }
    }
    var end = model.state(i, j);
    var folded = j === 0 && recording.folds.some(function (fold) { return fold.after === i; });
    var after = ran.slice(1).concat([end]);
    var each = ran.map(function (from, k) { return model.changes(from, after[k]); }); // each instruction's
    var names = each.map(function (found) {
      return found.registers.map(function (change) { return change.name; });
    });
    end.changed.forEach(function (name) {
      var before = ran[0].registers[name];
      for (var k = ran.length - 1; k >= 0; k--) {
        if (names[k].indexOf(name) >= 0) {
          found.registers[name] = {before: before, pc: ran[k].pc, folded: folded && k === ran.length - 1};
          return;
        }
      }
      found.registers[name] = {before: before, pc: null, folded: folded};
    });
    var whole = model.changes(ran[0], end).bytes;
    Object.keys(whole).forEach(function (address) {
      for (var k = ran.length - 1; k >= 0; k--) {
        if (each[k].bytes[address]) {
          found.bytes[address] = {before: whole[address].old, pc: ran[k].pc, folded: folded && k === ran.length - 1};
          return;
        }
      }
      found.bytes[address] = {before: whole[address].old, pc: null, folded: folded};
    });
    return found;
  }

  // Which instruction changed a value, in words: "add ebx,edx at 0x1149".
  function changedBy(change) {
    if (change.folded) {
      return 'in the passes folded away before this step';
    }
    if (change.pc === null) {
      return 'by the line step before';
    }
    var insn = model.instruction(change.pc);
    return 'by ' + (insn ? insn.text + ' at ' + insn.address : 'the instruction at ' + change.pc);
  }

  function showRegisters(now, changed) {
    var table = document.getElementById('step-registers');
    table.textContent = '';
    recording.registers.forEach(function (name) {
      var change = changed.registers[name];
      var row = make('tr', null, change ? 'changed' : '');
      row.appendChild(make('th', name));
      row.appendChild(make('td', now.registers[name]));
      row.dataset.register = name;
      if (change) {
        row.appendChild(make('td', 'was ' + change.before + ', ' + changedBy(change), 'was'));
        row.title = name + ' was ' + change.before + '; changed ' + changedBy(change);
        row.dataset.before = change.before;
        if (change.pc) {
          row.dataset.changedBy = change.pc;
        }
      }
      table.appendChild(row);
    });
  }

  // A local whose line has not run yet shows no value: its bytes are whatever
  // was there before. A constant of the debug information has no place at all.
  // Where it lives at this instruction, as the debug information says: a
  // register, memory (its address), nowhere, or worked out from registers.
  function livesAt(frame, name) {
    var addresses = frame.addresses || {};
    var where = (frame.where || {})[name];
    if (addresses[name]) {
      return 'at ' + addresses[name];
    }
    if ((frame.not_made || []).indexOf(name) >= 0) {
      return 'not in memory yet: its function has not made room for it on the stack';
    }
    if (where === 'nowhere') {
      return 'not anywhere at this instruction';
    }
    if (where === 'constant') {
      return 'in no register or memory: the debug information gives its value here';
    }
    if (where && where.indexOf('computed') === 0) {
      return 'in no one place: gdb works it out, ' + where;
    }
    if (where && where !== 'memory' && where !== 'constant') {
      return 'in ' + where;
    }
    return 'in a register or nowhere';
  }

  function variableTable(frame) {
    var table = make('table', null, 'variables');
    var addresses = frame.addresses || {};
    Object.keys(frame.locals).forEach(function (name) {
      var row = make('tr');
      row.dataset.variable = name;
      row.appendChild(make('th', name));
      var where = livesAt(frame, name);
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

  // Rows of eight bytes from start, each with the names of the variables there;
  // a byte in changed is marked, and a note under its row says what it was and
  // which instruction wrote it.
  function hexRows(start, hex, labels, changed) {
    var table = make('table', null, 'bytes');
    var base = BigInt(start);
    for (var row = 0; row < hex.length / 2; row += 8) {
      var line = make('tr');
      line.appendChild(make('th', '0x' + (base + BigInt(row)).toString(16)));
      var cell = make('td', null, 'hex');
      var written = {}; // what wrote the row's changed bytes: its words -> [byte, was]
      for (var k = row; k < Math.min(row + 8, hex.length / 2); k++) {
        if (k > row) {
          cell.appendChild(document.createTextNode(' '));
        }
        var address = '0x' + (base + BigInt(k)).toString(16);
        var change = changed[address];
        var byte = make('span', hex.substr(k * 2, 2), change ? 'changed' : '');
        if (change) {
          byte.title = address + ' was ' + change.before + '; written ' + changedBy(change);
          byte.dataset.before = change.before;
          var by = changedBy(change);
          (written[by] = written[by] || []).push([k - row, change.before]);
        }
        cell.appendChild(byte);
      }
      line.appendChild(cell);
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
      var label = make('td', names.length ? names.join(', ') : (labels ? 'not named (padding, or a temporary)' : ''), 'label');
      if (labels && !names.length) {
        label.classList.add('unnamed');
      }
      line.appendChild(label);
      table.appendChild(line);
      Object.keys(written).forEach(function (by) {
        var bytes = written[by];
        var note = make('tr', null, 'change-note');
        var words = (bytes.length === 1 ? 'byte ' + bytes[0][0] + ' was ' : 'bytes ' + bytes.map(function (b) { return b[0]; }).join(', ') + ' were ') +
          bytes.map(function (b) { return b[1]; }).join(' ') + ', written ' + by;
        var text = make('td', words, 'was');
        text.colSpan = 3;
        note.appendChild(text);
        table.appendChild(note);
      });
    }
    return table;
  }

  function showMemory(now, changed) {
    var pane = document.getElementById('step-memory');
    pane.textContent = '';
    if (now.memory) {
      pane.appendChild(make('p', 'The innermost frame, from the stack pointer ' + now.memory.start + ' up:', 'caption'));
      pane.appendChild(hexRows(now.memory.start, now.memory.bytes, now.memory.labels, changed.bytes));
    }
    Object.keys(now.globals || {}).forEach(function (name) {
      var global = now.globals[name];
      pane.appendChild(make('p', name + ' (' + global.type + ', ' + global.size + ' bytes at ' + global.address + ') = ' + global.value, 'caption global'));
      if (global.bytes) {
        pane.appendChild(hexRows(global.address, global.bytes, null, changed.bytes));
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

  // Scrolls the pane that holds element (not the page) so that element is in
  // it, a third of the way down if it has to move.
  function reveal(element) {
    var pane = element && element.closest('.source, .asm, .step-pane');
    if (!pane || element.offsetParent === null) {
      return;
    }
    var p = pane.getBoundingClientRect(), e = element.getBoundingClientRect();
    if (e.top >= p.top && e.bottom <= p.top + pane.clientHeight) {
      return;
    }
    pane.scrollTop += e.top - p.top - Math.max(0, (pane.clientHeight - e.height) / 3);
  }

  function mark(step, pc, scroll) {
    document.querySelectorAll('.at-step').forEach(function (e) { e.classList.remove('at-step'); });
    var line = document.getElementById('L' + step.line);
    var insn = row(pc);
    [line, insn].forEach(function (e) {
      if (e) {
        e.classList.add('at-step');
        reveal(e);
      }
    });
    var lineText = line && line.querySelector('code');
    document.getElementById('step-line-number').textContent = 'L' + step.line;
    document.getElementById('step-line-text').textContent = lineText ? lineText.textContent.trim() : '';
    var here = model.instruction(pc);
    document.getElementById('step-insn').textContent = here ? here.text + '  at ' + here.address : pc;
  }

  function show(i, j, scroll) {
    i = Math.min(Math.max(i, 0), steps.length - 1);
    j = Math.min(Math.max(j, 0), steps[i].instructions.length - 1);
    at = {step: i, insn: j};
    var step = steps[i];
    var now = model.state(i, j);
    var top = panes.getBoundingClientRect().top;
    if (kept && kept.scrollY === window.scrollY) {
      top = kept.top; // where the step before meant them to be: no drift, step after step
    }
    var changed = changes(i, j);
    mark(step, now.pc, scroll);
    slider.value = String(i + 1);
    where.textContent = 'Step ' + (i + 1) + ' of ' + steps.length + ' · instruction ' + (j + 1) + ' of ' +
      step.instructions.length + ' · line ' + step.line + ' in ' + step.function + ' · ' + shownAddress(now.pc);
    var folds = recording.folds.concat(recording.calls ? recording.calls.folded : []);
    var fold = folds.filter(function (f) { return f.after === i; })[0];
    var notes = fold && j === 0 ? ['Before this step: ' + window.foldSentences.of(fold, recording)] : [];
    if (i === steps.length - 1 && j === step.instructions.length - 1) {
      // The last step: what ran after it unrecorded, and where the recording
      // ends before the program did, why.
      folds.filter(function (f) { return f.after === steps.length; }).forEach(function (f) {
        notes.push('After this step: ' + window.foldSentences.of(f, recording));
      });
      if (recording.cut_short) {
        notes.push('The recording ends here, before the program did: ' + ((recording.calls && recording.calls.stopped) ||
          'the run is longer than the book records (' + recording.instructions + ' instructions).'));
      }
    }
    foldHere.hidden = !notes.length;
    foldHere.textContent = notes.join(' ');
    showRegisters(now, changed);
    showFrames(now);
    showMemory(now, changed);
    showOutput(now);
    reveal(document.querySelector('#step-registers tr.changed'));
    reveal(document.querySelector('#step-memory span.changed'));
    if (scroll !== null) {
      history.replaceState(null, '', '#S' + (i + 1));
      // The panes the learner reads stay put: where something above them grew
      // or shrank (a collapsed part of the listing opened for this step, a
      // marked line wrapping, a longer note), the page moves by as much, once
      // the page's other scripts have had the step.
      Promise.resolve().then(function () {
        var moved = panes.getBoundingClientRect().top - top;
        if (moved) {
          window.scrollBy(0, moved); // to the nearest whole device pixel
        }
        kept = {top: top, scrollY: window.scrollY};
      });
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

  // A swipe on the bar: to the left the next step, to the right the one before;
  // on the instruction an instruction, elsewhere a line. Dragging the slider is
  // no swipe.
  var bar = document.getElementById('step-bar');
  var touch = null;
  bar.addEventListener('touchstart', function (event) {
    touch = event.touches.length === 1 && event.target.type !== 'range' ? {
      x: event.touches[0].clientX, y: event.touches[0].clientY,
      instruction: !!event.target.closest('#bar-insn')} : null;
  }, {passive: true});
  bar.addEventListener('touchend', function (event) {
    if (!touch || !event.changedTouches.length) {
      return;
    }
    var dx = event.changedTouches[0].clientX - touch.x, dy = event.changedTouches[0].clientY - touch.y;
    var instruction = touch.instruction;
    touch = null;
    if (Math.abs(dx) < 40 || Math.abs(dx) < 2 * Math.abs(dy)) {
      return;
    }
    if (instruction) {
      nextInstruction(dx < 0 ? 1 : -1);
    } else if (dx < 0) {
      go(at.step + 1, 0, true);
    } else {
      go(at.step - (at.insn ? 0 : 1), 0, true);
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
  if (fromFragment()) {
    // A link to a step opens the page at the stepper's panes, once the page
    // below them is laid out too.
    window.addEventListener('load', function () {
      document.getElementById('stepper').scrollIntoView();
    });
  } else {
    show(0, 0, null); // marked, but not put in the page's link
  }
})();
