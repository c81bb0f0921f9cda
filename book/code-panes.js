// Source beside machine code: a source line and the instructions it became are
// selected together, by pointing at either, by the arrow keys while the code
// has focus (a click in it, or Tab), or by the address's fragment (#L12
// selects line 12). Elsewhere on the page the arrow keys scroll, as anywhere.
(function () {
  'use strict';
  var code = document.getElementById('code');
  if (!code) {
    return;
  }
  var lines = Array.prototype.slice.call(code.querySelectorAll('.source li.has-code'));
  var instructions = Array.prototype.slice.call(code.querySelectorAll('.insn[data-line]'));
  var current = null; // the selected line's number
  var cursor = -1; // the instruction the left and right arrow keys are at

  // What an instruction means (its data-explain, from the project's table of
  // instructions): its title shows it to a pointer; a tap or click on it, or
  // the arrow keys' cursor on it, shows it under the code, where a phone,
  // which has no pointer to rest, can read it.
  var meaning = document.createElement('p');
  meaning.id = 'insn-meaning';
  meaning.className = 'hint insn-meaning';
  meaning.setAttribute('aria-live', 'polite');
  meaning.hidden = true;
  code.parentNode.insertBefore(meaning, code.nextSibling);
  // The instruction's text and meaning come from the listing as data
  // (run-model.js), found by the row's address.
  var model = window.runModel;
  function explain(insn) {
    var listed = model && model.listedAt(insn.dataset.address);
    meaning.textContent = (listed ? listed.text + ' — ' : '') + ((listed && listed.explain) || 'no meaning in the table');
    meaning.hidden = false;
  }
  code.addEventListener('click', function (event) {
    var insn = event.target.closest('.insn');
    if (insn && code.contains(insn)) {
      explain(insn);
    }
  });

  function shown(element) {
    return element.offsetParent !== null;
  }

  // main's check that its output was written is collapsed until asked for.
  code.classList.add('collapsing');
  function expand(open) {
    code.classList.toggle('expanded', open);
    code.querySelectorAll('.collapse-toggle button').forEach(function (button) {
      button.setAttribute('aria-expanded', String(open));
    });
  }
  code.querySelectorAll('.collapse-toggle button').forEach(function (button) {
    button.addEventListener('click', function () {
      expand(!code.classList.contains('expanded'));
    });
  });

  // The stepper (stepper.js) marking a step in the collapsed check shows it.
  new MutationObserver(function () {
    var step = code.querySelector('.write-check.at-step');
    if (step && !code.classList.contains('expanded')) {
      expand(true);
      code.querySelectorAll('.write-check.at-step').forEach(function (element) { reveal(element, element); });
    }
  }).observe(code, {subtree: true, attributes: true, attributeFilter: ['class']});

  // Scrolls pane so that the elements from first to last are in it, a little
  // away from its edges, if they fit; if they do not, so that first is at its top.
  function reveal(first, last) {
    var pane = first.closest('.source, .asm');
    var p = pane.getBoundingClientRect();
    var top = first.getBoundingClientRect().top, bottom = last.getBoundingClientRect().bottom;
    var room = pane.clientHeight, height = bottom - top;
    var margin = Math.max(0, Math.min(32, (room - height) / 2));
    if (top >= p.top + margin && bottom <= p.top + room - margin) {
      return;
    }
    pane.scrollTop += height + 2 * margin <= room ? top - p.top - (room - height) / 3 : top - p.top - 4;
  }

  // Scrolls the page, where it must, so that the code's panes are in the window.
  function revealCode() {
    var box = code.getBoundingClientRect();
    if (box.top >= 0 && box.bottom <= window.innerHeight) {
      return;
    }
    window.scrollBy(0, box.height <= window.innerHeight ? box.top - (window.innerHeight - box.height) / 2 : box.top);
  }

  function select(number, scroll) {
    var line = document.getElementById('L' + number);
    if (!line) {
      return;
    }
    if (line.classList.contains('write-check') && !shown(line) && !code.classList.contains('interleaved')) {
      expand(true);
    }
    code.querySelectorAll('.selected, .current, .cursor').forEach(function (element) {
      element.classList.remove('selected', 'current', 'cursor');
    });
    current = number;
    line.classList.add('selected');
    var own = code.querySelectorAll('.insn[data-line="' + number + '"]');
    own.forEach(function (element) { element.classList.add('selected'); });
    code.querySelectorAll('.note[data-line="' + number + '"]').forEach(function (element) {
      element.classList.add('current');
    });
    var at = cursor >= 0 && instructions[cursor].dataset.line === String(number) ? instructions[cursor] : null;
    if (at) {
      at.classList.add('cursor');
      explain(at);
    }
    if (scroll) {
      if (scroll === 'page') {
        revealCode();
      }
      if (shown(line)) {
        reveal(line, line);
      }
      if (at) {
        reveal(at, at);
      } else if (own.length) {
        var note = code.classList.contains('interleaved') ? code.querySelector('.note[data-line="' + number + '"]') : null;
        reveal(note || own[0], own[own.length - 1]);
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
  // A click in the code gives it the keys, without scrolling the page to it.
  code.addEventListener('mousedown', function (event) {
    if (!event.target.closest('button')) {
      code.focus({preventScroll: true});
    }
  });
  code.addEventListener('focus', function () { code.classList.add('focused'); });
  code.addEventListener('blur', function () { code.classList.remove('focused'); });

  code.addEventListener('keydown', function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey || event.target.closest('button')) {
      return;
    }
    var step = {ArrowDown: 1, ArrowUp: -1, ArrowRight: 1, ArrowLeft: -1}[event.key];
    if (!step || !lines.length) {
      return;
    }
    event.preventDefault();
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      var visible = lines.filter(function (line) {
        return code.classList.contains('expanded') || !line.classList.contains('write-check');
      });
      var index = visible.findIndex(function (line) { return Number(line.dataset.line) === current; });
      index = index < 0 ? (step > 0 ? 0 : visible.length - 1) : Math.min(Math.max(index + step, 0), visible.length - 1);
      cursor = -1;
      select(Number(visible[index].dataset.line), true);
    } else {
      var usable = instructions.filter(shown);
      var position = usable.indexOf(instructions[cursor]);
      if (position < 0) {
        // From the selected line's first instruction (or the first of all).
        position = usable.findIndex(function (insn) { return insn.dataset.line === String(current); });
        position = position < 0 ? (step > 0 ? 0 : usable.length - 1) : position;
      } else {
        position = Math.min(Math.max(position + step, 0), usable.length - 1);
      }
      cursor = instructions.indexOf(usable[position]);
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
      cursor = -1;
      select(Number(match[1]), 'page');
    }
  }
  // Again once the page is loaded, and after a changed fragment: the browser's
  // own jump to the element with that id would leave the line at the window's
  // top edge, and its instructions wherever they were.
  window.addEventListener('hashchange', fromFragment);
  window.addEventListener('load', fromFragment);
  fromFragment();
})();
