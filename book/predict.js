// Predict, then see: with #predict on, a move of the stepper one instruction
// forward first asks what the instruction about to run will do (the new value
// of the register or variable it changes, or whether a conditional jump is
// taken), and only then shows the step, with the truth beside the guess. A
// line forward asks about the line's next instruction, then runs the rest of
// the line. An instruction that changes nothing a learner could guess (a nop, a
// jump always taken, a comparison that sets only the flags) runs unasked.
// The guesses stay in the page: nothing is sent or stored.
//
// window.stepPredict.question(i, j) is what the mode asks at place (i, j):
// null, or {kind: 'branch', taken} or {kind: 'value', name, truth (a BigInt,
// the register's part unsigned, or the variable's text), register or variable}.
(function () {
  'use strict';
  var api = window.stepper;
  var toggle = document.getElementById('predict');
  if (!api || !toggle) {
    return;
  }
  var recording = api.recording;
  var steps = recording.steps;
  var offset = BigInt(recording.load_offset);
  var arm = recording.registers.indexOf('pc') >= 0;
  var NOT_GUESSED = arm ? ['pc', 'nzcv'] : ['rip', 'eflags'];
  var panel = document.getElementById('predict-panel');
  var questionText = document.getElementById('predict-question');
  var valueForm = document.getElementById('predict-value');
  var guess = document.getElementById('guess');
  var branchButtons = document.getElementById('predict-branch');
  var taken = document.getElementById('guess-taken');
  var notTaken = document.getElementById('guess-not-taken');
  var result = document.getElementById('predict-result');
  var score = document.getElementById('score');
  var idle = document.getElementById('predict-idle');
  var textBox = document.getElementById('predict-text');
  // Where focus goes when a question closes: the button that steps on, in the
  // bar in reach of the thumb (the mode's switch may be far off the screen).
  var onward = document.getElementById('insn-next');
  var right = 0, asked = 0;
  var open = null; // the question waiting for a guess, and the move it holds back
  var revealing = false; // the stepper is showing the answer's step

  // The listing's instructions by address (hex, as the listing writes them):
  // their text and the address of the instruction after them.
  var listing = {};
  var previous = null;
  document.querySelectorAll('#code .insn').forEach(function (insn) {
    var address = insn.querySelector('.address');
    var text = insn.querySelector('code');
    if (!address || !text) {
      return;
    }
    var entry = {address: address.textContent.replace(':', '').trim(), text: text.textContent.trim(), next: null};
    if (previous) {
      previous.next = entry.address;
    }
    listing[entry.address] = previous = entry;
  });

  function listed(pc) {
    return (BigInt(pc) - offset).toString(16);
  }

  // The place after instruction j of line step i, or null after the last.
  function after(i, j) {
    if (j + 1 < steps[i].instructions.length) {
      return {step: i, insn: j + 1};
    }
    return i + 1 < steps.length ? {step: i + 1, insn: 0} : null;
  }

  // Passes of a loop or calls the recording folded lie before these steps: the
  // move there is more than one instruction.
  var folded = {};
  recording.folds.concat(recording.calls ? recording.calls.folded : []).forEach(function (fold) {
    folded[fold.after] = true;
  });

  // The names an instruction gives a register or a part of one (x86's eax or
  // al, A64's w0): name -> [register, bits, lowest bit].
  var parts = {};
  if (arm) {
    for (var n = 0; n <= 30; n++) {
      parts['x' + n] = ['x' + n, 64, 0];
      parts['w' + n] = ['x' + n, 32, 0];
    }
    parts.sp = ['sp', 64, 0];
    parts.wsp = ['sp', 32, 0];
  } else {
    ['a', 'b', 'c', 'd'].forEach(function (letter) {
      var full = 'r' + letter + 'x';
      parts[full] = [full, 64, 0];
      parts['e' + letter + 'x'] = [full, 32, 0];
      parts[letter + 'x'] = [full, 16, 0];
      parts[letter + 'l'] = [full, 8, 0];
      parts[letter + 'h'] = [full, 8, 8];
    });
    ['si', 'di', 'bp', 'sp'].forEach(function (base) {
      var full = 'r' + base;
      parts[full] = [full, 64, 0];
      parts['e' + base] = [full, 32, 0];
      parts[base] = [full, 16, 0];
      parts[base + 'l'] = [full, 8, 0];
    });
    for (var r = 8; r <= 15; r++) {
      parts['r' + r] = ['r' + r, 64, 0];
      parts['r' + r + 'd'] = ['r' + r, 32, 0];
      parts['r' + r + 'w'] = ['r' + r, 16, 0];
      parts['r' + r + 'b'] = ['r' + r, 8, 0];
    }
  }

  function operation(text) {
    return text.split(/\s+/)[0];
  }

  // The operands as written, without objdump's note of the symbol (<main+0x1c>)
  // or its comment.
  function operands(text) {
    var rest = text.replace(/^\S+\s*/, '').replace(/\s*(<.*|#\s.*|\/\/.*)$/, '');
    var list = [], depth = 0, start = 0;
    for (var k = 0; k < rest.length; k++) {
      if (rest[k] === '[') {
        depth++;
      } else if (rest[k] === ']') {
        depth--;
      } else if (rest[k] === ',' && !depth) {
        list.push(rest.slice(start, k).trim());
        start = k + 1;
      }
    }
    if (rest.trim()) {
      list.push(rest.slice(start).trim());
    }
    return list;
  }

  function conditionalJump(op) {
    return arm ? /^(b\.\w+|cbz|cbnz|tbz|tbnz)$/.test(op) : /^(j(?!mp)\w+|loop\w*)$/.test(op);
  }

  // A jump always taken changes only where the run goes on: nothing to guess,
  // whatever the debugger says of the locals where it lands.
  function alwaysJumps(op) {
    return arm ? /^(b|br)$/.test(op) : /^jmp/.test(op);
  }

  // Whether the instruction writes memory, where a local may live: x86's
  // with a memory operand first (but those that only read it), A64's stores.
  function storesToMemory(op, text) {
    return arm ? /^st/.test(op) : /\[/.test(operands(text)[0] || '') && !/^(cmp|test|push|bt|u?comis|nop)/.test(op);
  }

  function isCall(op) {
    return arm ? /^(bl|blr)$/.test(op) : /^call/.test(op);
  }

  // A conditional jump's target, as the listing writes addresses.
  function target(text) {
    var found = operands(text).filter(function (operand) { return /^(0x)?[0-9a-f]+$/.test(operand); }).pop();
    return found ? BigInt('0x' + found.replace(/^0x/, '')).toString(16) : null;
  }

  // The registers that differ between two states, in the recording's order,
  // but the pc and the flags: effect.js's diff where the page has it.
  function changedRegisters(before, now) {
    if (window.stepEffect) {
      return window.stepEffect.diff(before, now).registers.map(function (change) { return change.name; });
    }
    return recording.registers.filter(function (name) {
      return NOT_GUESSED.indexOf(name) < 0 && before.registers[name] !== now.registers[name];
    });
  }

  function unread(value) {
    return /^<|<optimized out>/.test(value);
  }

  function elements(value) {
    var found = /^\{(.*)\}$/.exec(value);
    return found ? found[1].split(/,\s*/) : null;
  }

  // Locals of the same call whose value the instruction changed: [name,
  // value] (an array's one changed element by itself, as a[1]). A value the
  // debugger could not read, or one that only became set, is none.
  function changedLocals(before, now) {
    var was = before.frames[0], is = now.frames[0];
    if (!was || !is || was.function !== is.function || before.frames.length !== now.frames.length) {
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

  // What to ask about the instruction at place (i, j), or null to step on.
  function questionFor(i, j) {
    var next = after(i, j);
    if (!next || (next.insn === 0 && folded[next.step])) {
      return null;
    }
    var before = api.state(i, j), now = api.state(next.step, next.insn);
    var here = listing[listed(before.pc)];
    if (!here) {
      return null;
    }
    var op = operation(here.text), landed = listed(now.pc);
    var found = {text: here.text, address: here.address, after: next};
    if (conditionalJump(op)) {
      var to = target(here.text);
      found.kind = 'branch';
      found.taken = to ? landed === to : landed !== here.next;
      return found;
    }
    if (alwaysJumps(op)) {
      return null;
    }
    var registers = changedRegisters(before, now);
    var locals = storesToMemory(op, here.text) ? changedLocals(before, now) : [];
    var ranThrough = isCall(op) && landed === here.next; // a library call: run, not stepped into
    var first = parts[operands(here.text)[0]];
    found.kind = 'value';
    if (first && registers.indexOf(first[0]) >= 0 && !ranThrough) {
      found.name = operands(here.text)[0];
      found.register = first;
      found.truth = bits(now.registers[first[0]], first);
    } else if (locals.length) {
      found.name = locals[0][0];
      found.variable = true;
      found.truth = locals[0][1];
    } else if (registers.length && !ranThrough) {
      found.name = registers[0];
      found.register = parts[registers[0]] || [registers[0], 64, 0];
      found.truth = bits(now.registers[registers[0]], found.register);
    } else {
      return null;
    }
    found.others = registers.filter(function (name) { return !found.register || name !== found.register[0]; });
    return found;
  }

  // The part [register, bits, lowest bit] of a register's value, unsigned.
  function bits(value, part) {
    return (BigInt(value) >> BigInt(part[2])) & ((1n << BigInt(part[1])) - 1n);
  }

  // A number typed in decimal or in hex (0x...), either signed; null otherwise.
  function number(text) {
    var found = /^\s*([-+]?)\s*(0x[0-9a-f]+|\d+)\s*$/i.exec(text);
    if (!found) {
      return null;
    }
    var value = BigInt(found[2]);
    return found[1] === '-' ? -value : value;
  }

  function shownNumber(value, width) {
    var text = '0x' + value.toString(16) + ' (' + value.toString();
    var signed = value >= 1n << BigInt(width - 1) ? value - (1n << BigInt(width)) : value;
    return text + (signed !== value ? ', or ' + signed + ' as a signed number' : '') + ')';
  }

  // Whether the guess is right, or null where it cannot be compared (not a
  // number where a number is asked).
  function judge(question, typed) {
    if (question.register) {
      var value = number(typed);
      if (value === null) {
        return null;
      }
      // The part's value read unsigned or signed: 0xfffffffe, 4294967294 and
      // -2 are all eax's -2; a number too wide for the part is not its value.
      var width = BigInt(question.register[1]);
      if (value >= 1n << width || value < -(1n << (width - 1n))) {
        return false;
      }
      return BigInt.asUintN(question.register[1], value) === question.truth;
    }
    var truth = /^([-+]?(0x[0-9a-f]+|\d+))(\s|$)/i.exec(question.truth);
    if (truth) {
      var guessed = number(typed);
      return guessed === null ? null : guessed === number(truth[1]);
    }
    var squeezed = function (text) { return text.replace(/\s+/g, '').toLowerCase(); };
    return squeezed(typed) === squeezed(question.truth);
  }

  function truthText(question) {
    if (question.kind === 'branch') {
      return question.taken ? 'the jump is taken' : 'the jump is not taken: the next instruction runs';
    }
    var text = question.name + ' is ' + (question.register ? shownNumber(question.truth, question.register[1]) : question.truth);
    return text + (question.others.length ? '; it also changes ' + question.others.join(', ') : '');
  }

  function showScore() {
    score.textContent = right + ' right of ' + asked;
  }

  // The box of the question or the answer keeps one height: where its text is
  // longer, it scrolls, and its foot says there is more (class more).
  function fitted() {
    if (idle) {
      idle.hidden = Boolean(open) || result.textContent !== '';
    }
    if (textBox) {
      textBox.scrollTop = 0;
      moreCue();
    }
  }
  function moreCue() {
    textBox.classList.toggle('more', textBox.scrollTop + textBox.clientHeight < textBox.scrollHeight - 1);
  }
  if (textBox) {
    textBox.addEventListener('scroll', moreCue, {passive: true});
  }

  function ask(question, scroll) {
    open = {question: question, scroll: scroll};
    panel.dataset.kind = question.kind;
    panel.dataset.name = question.name || '';
    panel.dataset.variable = question.variable ? 'yes' : '';
    result.textContent = '';
    result.className = '';
    var words = question.kind === 'branch'
      ? 'Is this jump taken? '
      : 'What is ' + (question.variable ? 'the variable ' : '') + question.name + ' after this instruction? ';
    questionText.textContent = '';
    questionText.appendChild(document.createTextNode(words));
    var code = document.createElement('code');
    code.textContent = question.address + ': ' + question.text;
    questionText.appendChild(code);
    questionText.hidden = false;
    valueForm.hidden = question.kind !== 'value';
    branchButtons.hidden = question.kind !== 'branch';
    fitted();
    if (question.kind === 'value') {
      guess.value = '';
      guess.focus({preventScroll: true});
    } else {
      taken.focus({preventScroll: true});
    }
  }

  function closeQuestion() {
    open = null;
    questionText.hidden = true;
    valueForm.hidden = true;
    branchButtons.hidden = true;
    delete panel.dataset.kind;
    delete panel.dataset.name;
    delete panel.dataset.variable;
    fitted();
  }

  // The guess against the truth: counted, shown side by side, and the step shown.
  function answer(typed, shownGuess) {
    var question = open.question;
    var verdict = question.kind === 'branch' ? typed === question.taken : judge(question, typed);
    if (verdict === null) {
      result.className = 'unclear';
      result.textContent = 'Type a number: decimal, or hex with 0x (say 42 or 0x2a).';
      fitted();
      guess.focus();
      return;
    }
    asked += 1;
    right += verdict ? 1 : 0;
    showScore();
    var move = question.move, scroll = open.scroll;
    var line = move.step !== question.after.step || move.insn !== question.after.insn;
    closeQuestion();
    result.className = verdict ? 'right' : 'wrong';
    result.textContent = (verdict ? '✓ Right. ' : '✗ Not quite. ') + 'You said: ' + shownGuess +
      '. After it, ' + truthText(question) + '.' + (line ? ' Then the rest of the line ran.' : '');
    fitted();
    revealing = true;
    try {
      api.show(move.step, move.insn, scroll);
    } finally {
      revealing = false;
    }
    onward.focus({preventScroll: true});
  }

  valueForm.addEventListener('submit', function (event) {
    event.preventDefault(); // the guess stays in the page
    if (open && open.question.kind === 'value' && guess.value.trim()) {
      answer(guess.value, guess.value.trim());
    }
  });
  guess.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') {
      closeQuestion();
      onward.focus({preventScroll: true});
    }
  });
  taken.addEventListener('click', function () {
    if (open && open.question.kind === 'branch') {
      answer(true, 'taken');
    }
  });
  notTaken.addEventListener('click', function () {
    if (open && open.question.kind === 'branch') {
      answer(false, 'not taken');
    }
  });
  document.addEventListener('keydown', function (event) {
    if (!open || open.question.kind !== 'branch' || event.altKey || event.ctrlKey || event.metaKey) {
      return;
    }
    var choice = {t: true, f: false}[event.key];
    if (choice !== undefined) {
      event.preventDefault();
      answer(choice, choice ? 'taken' : 'not taken');
    } else if (event.key === 'Escape') {
      closeQuestion();
      onward.focus({preventScroll: true});
    }
  });

  // A step shown any other way (a link, the slider, going back) ends the question.
  document.addEventListener('stepper-step', function () {
    if (!revealing) {
      result.textContent = '';
      closeQuestion();
    }
  });

  function setMode() {
    panel.hidden = !toggle.checked;
    if (!toggle.checked) {
      result.textContent = '';
      closeQuestion();
    }
  }
  toggle.addEventListener('change', setMode);
  setMode();
  showScore();

  // For the page's other scripts and the tests: what the mode would ask at a
  // place, and how it judges a typed guess.
  window.stepPredict = {question: questionFor, judge: judge};

  api.intercept = function (i, j, scroll) {
    if (!toggle.checked) {
      return false;
    }
    var at = api.at();
    var next = after(at.step, at.insn);
    var forward = next && i < steps.length &&
      ((i === next.step && j === next.insn) || (i === at.step + 1 && j === 0));
    if (!forward) {
      return false;
    }
    if (open) { // asked already: the guess comes first
      (open.question.kind === 'value' ? guess : taken).focus();
      return true;
    }
    var question = questionFor(at.step, at.insn);
    if (!question) {
      return false;
    }
    question.move = {step: i, insn: j}; // one instruction on, or the next line step
    ask(question, scroll);
    return true;
  };
})();
