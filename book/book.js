// Source beside machine code: a source line and the instructions it became are
// selected together, by pointing at either, by the arrow keys, or by the
// address's fragment (#L12 selects line 12).
(function () {
  'use strict';
  var code = document.getElementById('code');
  if (!code) {
    return;
  }
  var lines = Array.prototype.slice.call(code.querySelectorAll('.source li.has-code'));
  var instructions = Array.prototype.slice.call(code.querySelectorAll('.insn[data-line]'));
  var current = null; // the selected line's number
  var cursor = -1; // the instruction the left and right arrow keys move from

  function select(number, scroll) {
    var line = document.getElementById('L' + number);
    if (!line) {
      return;
    }
    code.querySelectorAll('.selected, .current').forEach(function (element) {
      element.classList.remove('selected', 'current');
    });
    current = number;
    line.classList.add('selected');
    var own = code.querySelectorAll('.insn[data-line="' + number + '"]');
    own.forEach(function (element) { element.classList.add('selected'); });
    code.querySelectorAll('.note[data-line="' + number + '"]').forEach(function (element) {
      element.classList.add('current');
    });
    if (scroll) {
      line.scrollIntoView({block: 'nearest'});
      var target = cursor >= 0 && instructions[cursor].dataset.line === String(number) ? instructions[cursor] : own[0];
      if (target) {
        target.scrollIntoView({block: 'nearest'});
      }
    }
    history.replaceState(null, '', '#L' + number);
  }

  // Only a pointer that moves selects: when the arrow keys scroll the panes, the
  // browser reports the element now under a still pointer, which must not win.
  var pointer = '';
  code.addEventListener('mousemove', function (event) {
    var at = event.screenX + ',' + event.screenY;
    if (at === pointer) {
      return;
    }
    pointer = at;
    var element = event.target.closest('[data-line]');
    if (element && code.contains(element) && Number(element.dataset.line) !== current &&
        (element.classList.contains('has-code') || !element.matches('li'))) {
      cursor = instructions.indexOf(element);
      select(Number(element.dataset.line), false);
    }
  });

  document.addEventListener('keydown', function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey || /INPUT|TEXTAREA/.test(event.target.tagName) && event.target.type !== 'checkbox') {
      return;
    }
    var step = {ArrowDown: 1, ArrowUp: -1, ArrowRight: 1, ArrowLeft: -1}[event.key];
    if (!step || !lines.length) {
      return;
    }
    event.preventDefault();
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      var index = lines.findIndex(function (line) { return Number(line.dataset.line) === current; });
      index = index < 0 ? (step > 0 ? 0 : lines.length - 1) : Math.min(Math.max(index + step, 0), lines.length - 1);
      cursor = -1;
      select(Number(lines[index].dataset.line), true);
    } else {
      if (cursor < 0 && current !== null) {
        cursor = instructions.findIndex(function (insn) { return insn.dataset.line === String(current); }) - (step > 0 ? 1 : -1);
      }
      cursor = Math.min(Math.max(cursor + step, 0), instructions.length - 1);
      select(Number(instructions[cursor].dataset.line), true);
    }
  });

  var interleave = document.getElementById('interleave');
  interleave.addEventListener('change', function () {
    code.classList.toggle('interleaved', interleave.checked);
    if (current !== null) {
      select(current, true);
    }
  });

  function fromFragment() {
    var match = /^#L(\d+)$/.exec(location.hash);
    if (match) {
      select(Number(match[1]), true);
    }
  }
  window.addEventListener('hashchange', fromFragment);
  fromFragment();
})();
