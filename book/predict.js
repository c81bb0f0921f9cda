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
  var model = window.runModel;
  var toggle = document.getElementById('predict');
  if (!api || !model || !model.recording || !toggle) {
    return;
  }
  var steps = model.recording.steps;
  var arm = model.architecture.name === 'aarch64';
  var NOT_GUESSED = [model.architecture.pc, model.architecture.flags];
  var parts = model.architecture.parts;
  var after = model.next;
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
  function storesToMemory(insn) {
    var op = insn.mnemonic;
    return arm ? /^st/.test(op) : /\[/.test(insn.operands[0] || '') && !/^(cmp|test|push|bt|u?comis|nop)/.test(op);
  }

  function isCall(op) {
    return arm ? /^(bl|blr)$/.test(op) : /^call/.test(op);
  }

  // A conditional jump's target, as the listing writes addresses.
  function target(insn) {
    var found = insn.operands.filter(function (operand) { return /^(0x)?[0-9a-f]+$/.test(operand); }).pop();
    return found ? BigInt('0x' + found.replace(/^0x/, '')).toString(16) : null;
  }

  // What to ask about the instruction at place (i, j), or null to step on.
  function questionFor(i, j) {
    var next = after(i, j);
    if (!next || (next.insn === 0 && model.foldBefore(next.step))) {
      return null;
    }
    var before = api.state(i, j), now = api.state(next.step, next.insn);
    var here = model.instruction(before.pc);
    if (!here) {
      return null;
    }
    var op = here.mnemonic;
    var following = model.following(before.pc);
    var wentOn = following !== null && BigInt(now.pc) === following; // to the listing's next instruction
    var found = {text: here.text, address: here.address, after: next};
    if (conditionalJump(op)) {
      var to = target(here);
      found.kind = 'branch';
      found.taken = to ? model.listed(now.pc) === to : !wentOn;
      return found;
    }
    if (alwaysJumps(op)) {
      return null;
    }
    var changes = model.changes(before, now);
    var registers = changes.registers.map(function (change) { return change.name; }).filter(function (name) {
      return NOT_GUESSED.indexOf(name) < 0;
    });
    var locals = storesToMemory(here) ? changes.locals : [];
    var ranThrough = isCall(op) && wentOn; // a library call: run, not stepped into
    var first = parts[here.operands[0]];
    found.kind = 'value';
    if (first && registers.indexOf(first[0]) >= 0 && !ranThrough) {
      found.name = here.operands[0];
      found.register = first;
      found.truth = model.part(now.registers[first[0]], first);
    } else if (locals.length) {
      found.name = locals[0][0];
      found.variable = true;
      found.truth = locals[0][1];
    } else if (registers.length && !ranThrough) {
      found.name = registers[0];
      found.register = parts[registers[0]] || [registers[0], 64, 0];
      found.truth = model.part(now.registers[registers[0]], found.register);
    } else {
      return null;
    }
    found.others = registers.filter(function (name) { return !found.register || name !== found.register[0]; });
    return found;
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
