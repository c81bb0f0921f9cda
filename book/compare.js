// Two recorded runs of one program, built two ways, stepped together: the bar
// moves the left run a line step at a time, and the right run follows to its
// step on the same source line: the same time the line is reached (its third
// step there for the left's third), or its last time there where it reaches
// the line fewer times, or none where its code has no step on that line. The
// line and each side's instruction get the class at-step in the aligned
// listing, which scrolls itself, never the page. Where the two sides built
// different sources (a changed program beside the shipped one), #line-map
// gives the right's line for each of the left's, or null for a line of the
// left's alone: the right follows to that line, or says it has none.
(function () {
  'use strict';
  // Each side's run and listing (run-model.js), as the page embeds them.
  var models = {left: window.makeRunModel('recording-left', 'listing-data-left'),
                right: window.makeRunModel('recording-right', 'listing-data-right')};
  var recordings = {left: models.left.recording, right: models.right.recording};
  var lineMap = document.getElementById('line-map');
  lineMap = lineMap ? JSON.parse(lineMap.textContent) : null;
  // The right's line that goes with the left's line, or null.
  function rightLine(line) {
    if (!lineMap) {
      return line;
    }
    return lineMap[line] === undefined ? null : lineMap[line];
  }
  var lead = recordings.left;
  if (!lead || !lead.steps.length) {
    return;
  }
  var aligned = document.getElementById('aligned');
  var slider = document.getElementById('compare-slider');
  var where = document.getElementById('compare-where');
  var at = {left: 0, right: null, line: null};

  // Which time a step is on its line: 0 for the first step on it, 1 for the next...
  function times(steps) {
    var seen = {};
    return steps.map(function (step) {
      seen[step.line] = (seen[step.line] || 0) + 1;
      return seen[step.line] - 1;
    });
  }
  var leadTimes = times(lead.steps);
  // The right run's steps by line, in order.
  var onLine = {};
  if (recordings.right) {
    recordings.right.steps.forEach(function (step, index) {
      (onLine[step.line] = onLine[step.line] || []).push(index);
    });
  }

  // The right run's step (from 0) that goes with the left's step i, or null.
  function follow(i) {
    var line = rightLine(lead.steps[i].line);
    var there = line === null ? null : onLine[line];
    if (!there) {
      return null;
    }
    return there[Math.min(leadTimes[i], there.length - 1)];
  }

  function make(tag, text) {
    var made = document.createElement(tag);
    made.textContent = text;
    return made;
  }

  function showSide(name, index) {
    var pane = document.getElementById('pane-' + name);
    var recording = recordings[name];
    if (!pane || !recording) {
      return;
    }
    var whereText = pane.querySelector('.pane-where');
    var insnText = pane.querySelector('.pane-insn code');
    var locals = pane.querySelector('.pane-locals tbody');
    var stdout = pane.querySelector('.pane-stdout');
    locals.textContent = '';
    if (index === null) {
      var line = lead.steps[at.left].line, other = rightLine(line);
      whereText.textContent = other === null ?
        'Line ' + line + ' is yours alone: the shipped source has no line that corresponds to it, so this run ' +
          'has no step there.' :
        'No step of this run is on line ' + other + (other !== line ? ' (for line ' + line + ')' : '') +
          ': this build made no instruction there that the run reached.';
      insnText.textContent = '';
      stdout.textContent = '';
      pane.classList.add('no-step');
      return;
    }
    pane.classList.remove('no-step');
    var step = recording.steps[index];
    whereText.textContent = 'Step ' + (index + 1) + ' of ' + recording.steps.length + ': line ' + step.line +
      ', in ' + step.function;
    var address = models[name].listed(step.pc);
    var listedHere = models[name].instruction(step.pc);
    var insn = aligned.querySelector('.aligned-asm[data-side="' + name + '"] .insn[data-address="' + address + '"]');
    insnText.textContent = address + ': ' + (listedHere ? listedHere.text : '');
    if (insn) {
      insn.classList.add('at-step');
    }
    var frame = (step.frames || [])[0] || {};
    var values = Object.assign({}, frame.args || {}, frame.locals || {});
    Object.keys(values).forEach(function (local) {
      var row = document.createElement('tr');
      var place = (frame.where || {})[local] || ((frame.addresses || {})[local] ? 'memory' : '');
      if ((frame.addresses || {})[local]) {
        place += ' at ' + frame.addresses[local];
      }
      row.appendChild(make('td', local));
      row.appendChild(make('td', values[local]));
      row.appendChild(make('td', place));
      locals.appendChild(row);
    });
    if (!Object.keys(values).length) {
      var none = document.createElement('tr');
      var cell = make('td', 'no locals in ' + (frame.function || step.function));
      cell.colSpan = 3;
      none.appendChild(cell);
      locals.appendChild(none);
    }
    stdout.textContent = step.stdout || '';
  }

  function scrollTo(element) {
    var top = element.offsetTop, bottom = top + element.offsetHeight;
    if (top < aligned.scrollTop || bottom > aligned.scrollTop + aligned.clientHeight) {
      aligned.scrollTop = Math.max(0, top - aligned.clientHeight / 4);
    }
  }

  function go(i) {
    i = Math.max(0, Math.min(lead.steps.length - 1, i));
    aligned.querySelectorAll('.at-step').forEach(function (marked) {
      marked.classList.remove('at-step');
    });
    at = {left: i, right: recordings.right ? follow(i) : null, line: lead.steps[i].line};
    var line = document.getElementById('A' + at.line);
    if (line) {
      line.classList.add('at-step');
    }
    showSide('left', at.left);
    showSide('right', at.right);
    var marked = aligned.querySelector('.insn.at-step') || line;
    if (marked) {
      scrollTo(marked);
    }
    slider.value = i + 1;
    where.textContent = 'left step ' + (i + 1) + ' of ' + lead.steps.length + ', line ' + at.line;
  }

  // On a narrow screen the bar is fixed at the window's foot while the runs'
  // section is in view: a sticky bar keeps to the window only once the page
  // is scrolled past its place, and the panes above it are the first thing read.
  var section = document.getElementById('compare-stepper');
  var bar = document.getElementById('compare-bar');
  var place = document.getElementById('compare-bar-place');
  var narrow = window.matchMedia('(max-width: 760px)');
  var inView = false;
  function dock() {
    var docked = inView && narrow.matches;
    if (docked && !bar.classList.contains('docked')) {
      place.style.minHeight = bar.offsetHeight + 'px';
    }
    bar.classList.toggle('docked', docked);
    section.classList.toggle('bar-docked', docked);
  }
  if ('IntersectionObserver' in window) {
    new IntersectionObserver(function (entries) {
      inView = entries[entries.length - 1].isIntersecting;
      dock();
    }).observe(section);
    narrow.addEventListener('change', dock);
  }

  window.comparison = {
    recordings: recordings,
    follow: follow,
    rightLine: rightLine,
    go: go,
    at: function () { return {left: at.left, right: at.right, line: at.line}; }
  };

  document.getElementById('compare-first').addEventListener('click', function () { go(0); });
  document.getElementById('compare-back').addEventListener('click', function () { go(at.left - 1); });
  document.getElementById('compare-next').addEventListener('click', function () { go(at.left + 1); });
  document.getElementById('compare-last').addEventListener('click', function () { go(lead.steps.length - 1); });
  slider.addEventListener('input', function () { go(Number(slider.value) - 1); });
  document.addEventListener('keydown', function (event) {
    if (event.ctrlKey || event.metaKey || event.altKey || /^(INPUT|TEXTAREA|SELECT)$/.test(event.target.tagName) &&
        event.target.type !== 'range') {
      return;
    }
    if (event.key === 'n') {
      go(at.left + 1);
    } else if (event.key === 'p') {
      go(at.left - 1);
    }
  });
  go(0);
})();
