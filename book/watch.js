// Watch a value over the run: a chooser (#watch) of the recording's variables
// (each function's arguments and locals, the globals) and registers, and a plot
// (#watch-plot, inline SVG) of the chosen one against the step. Each line step is
// a point that opens its step; a folded loop is a band between the steps around
// it, with the values the recorder sampled at its passes while it counted them.
// A local whose line has not run yet has no value: a tick on the axis, not a point.
(function () {
  'use strict';
  var stepper = window.stepper;
  var anchor = document.getElementById('stepper');
  if (!stepper || !window.runModel || !window.runModel.recording || !anchor) {
    return;
  }
  var recording = window.runModel.recording;
  var steps = recording.steps;
  var folds = recording.folds || [];
  var SVG = 'http://www.w3.org/2000/svg';
  var thousands = window.foldSentences.thousands;
  var HEIGHT = 220;
  var TOP = 22, BOTTOM = 40;  // room for the highest value's label, and the lowest's and the steps'

  var make = stepper.make;

  function svg(tag, attributes, parent) {
    var made = document.createElementNS(SVG, tag);
    Object.keys(attributes || {}).forEach(function (name) {
      made.setAttribute(name, attributes[name]);
    });
    if (parent) {
      parent.appendChild(made);
    }
    return made;
  }

  function titled(element, text) {
    svg('title', {}, element).textContent = text;
    return element;
  }

  function ordinal(n) {
    var tens = n % 100, last = n % 10;
    return n + (tens >= 11 && tens <= 13 ? 'th' : last === 1 ? 'st' : last === 2 ? 'nd' : last === 3 ? 'rd' : 'th');
  }

  // A value as gdb prints it, as a number to plot: decimal, hex (registers,
  // pointers, with or without a type in parentheses before), a char's code
  // ("65 'A'"), a bool. Anything else ({1, 2, 3}, a string) is not one number.
  function numberOf(text) {
    if (typeof text !== 'string') {
      return null;
    }
    var found = /^(?:\([^()]*\)\s*)?(-?)(0x[0-9a-f]+|\d+(?:\.\d+)?(?:e[-+]?\d+)?)(?=$|\s)/i.exec(text.trim());
    if (found) {
      var value = /^0x/i.test(found[2]) ? Number(BigInt(found[2])) : Number(found[2]);
      return found[1] ? -value : value;
    }
    return text === 'true' ? 1 : text === 'false' ? 0 : null;
  }

  // What can be watched, in the order the run first shows it.
  var choices = [];
  var seen = {};
  function offer(choice) {
    if (!seen[choice.key]) {
      seen[choice.key] = true;
      choices.push(choice);
    }
  }
  steps.forEach(function (step) {
    step.frames.forEach(function (frame) {
      Object.keys(frame.locals).forEach(function (name) {
        if ((frame.constants || []).indexOf(name) < 0) {
          offer({key: 'local ' + frame.function + ' ' + name, kind: 'local', function: frame.function, name: name,
                 label: name + ' (in ' + frame.function + ')'});
        }
      });
    });
  });
  Object.keys(steps[0].globals || {}).forEach(function (name) {
    offer({key: 'global ' + name, kind: 'global', name: name, label: name + ' (global)'});
  });
  recording.registers.forEach(function (name) {
    offer({key: 'register ' + name, kind: 'register', name: name, label: name + ' (register)'});
  });

  // The choice's value at line step i: its text, 'not set' where its line has
  // not run, or undefined where the step has none (no frame of its function).
  function valueAt(choice, i) {
    var step = steps[i];
    if (choice.kind === 'register') {
      return step.registers[choice.name];
    }
    if (choice.kind === 'global') {
      var global = (step.globals || {})[choice.name];
      return global ? global.value : undefined;
    }
    var frame = step.frames.filter(function (f) { return f.function === choice.function; })[0];
    if (!frame || !(choice.name in frame.locals)) {
      return undefined;
    }
    return (frame.not_set || []).indexOf(choice.name) >= 0 ? 'not set' : frame.locals[choice.name];
  }

  // The fold's samples of the choice, one text (or null) a sample, and their passes.
  function sampled(choice, fold) {
    var samples = fold.samples;
    if (!samples || choice.kind === 'global' || choice.kind === 'local' && choice.function !== fold.function) {
      return [];
    }
    var runs = (samples[choice.kind === 'local' ? 'locals' : 'registers'] || {})[choice.name];
    if (!runs) {
      return [];
    }
    var made = [];
    runs.forEach(function (run) {
      for (var k = 0; k < run[1]; k++) {
        made.push({pass: samples.first + made.length * samples.every, text: run[0]});
      }
    });
    return made;
  }

  function isSet(value) {
    return value !== undefined && value !== null;
  }

  // The fold's passes as the recording numbers them: [first, last], last null
  // where it does not say.
  function span(fold) {
    var first = fold.first_pass || (fold.samples ? fold.samples.first : 4);
    var total = fold.worked_out && fold.worked_out.passes;  // a loop run on uncounted, its passes worked out
    return [first, isSet(fold.last_pass) ? fold.last_pass : total ? total : isSet(fold.counted) ? first + fold.counted - 1 : null];
  }

  function passes(fold) {
    var first = span(fold)[0], last = span(fold)[1];
    if (!last) {
      return 'passes folded';
    }
    return (last > first ? 'passes ' + thousands(first) + ' to ' + thousands(last) : 'pass ' + thousands(first)) + ' (folded)';
  }

  // Whether the loop ran on past the last pass sampled: then the samples take
  // the band's first three quarters, and the rest of the band says so.
  function ranOn(fold) {
    var samples = fold.samples, last = span(fold)[1];
    if (!isSet(last) || isSet(fold.counted) && !isSet(fold.last_pass)) {
      return true;
    }
    return !!samples && samples.first + samples.every * samples.count <= last;
  }

  function sampling(fold) {
    var samples = fold.samples;
    if (!samples) {
      return 'not sampled';
    }
    return samples.every > 1 ? 'every ' + ordinal(samples.every) + ' pass sampled' : 'each pass sampled';
  }

  // The page: the chooser and the plot, below the stepper.
  var section = make('div', null, 'watch');
  section.id = 'watch-section';
  var label = make('label', 'Watch a value over the run: ');
  label.htmlFor = 'watch';
  var select = make('select');
  select.id = 'watch';
  var none = make('option', 'choose a variable or a register');
  none.value = '';
  select.appendChild(none);
  var groups = {};
  choices.forEach(function (choice) {
    var group = choice.kind === 'local' ? 'in ' + choice.function : choice.kind === 'global' ? 'globals' : 'registers';
    if (!groups[group]) {
      groups[group] = make('optgroup');
      groups[group].label = group;
      select.appendChild(groups[group]);
    }
    var option = make('option', choice.label);
    option.value = choice.key;
    groups[group].appendChild(option);
  });
  label.appendChild(select);
  section.appendChild(label);
  var plot = make('div', null, 'watch-plot');
  plot.id = 'watch-plot';
  section.appendChild(plot);
  var caption = make('p', null, 'hint watch-caption');
  caption.id = 'watch-caption';
  section.appendChild(caption);
  anchor.parentNode.insertBefore(section, anchor.nextSibling);

  var now = null;  // the line marking the step shown
  var places = [];  // the x of each line step

  function draw() {
    plot.textContent = '';
    caption.textContent = '';
    now = null;
    var choice = choices.filter(function (c) { return c.key === select.value; })[0];
    if (!choice) {
      caption.textContent = 'Choose a variable or a register to see its value at each step of the run.';
      return;
    }
    // Where each step and each fold's band lies, in steps: a band is as wide as
    // a share of the steps, so that its passes are seen.
    var loopFolds = {};
    folds.forEach(function (fold) { loopFolds[fold.after] = fold; });
    var bandWidth = Math.max(6, Math.round(steps.length * 0.5 / Math.max(1, folds.length)));
    var units = 0, bands = [];
    places = [];
    steps.forEach(function (step, i) {
      if (loopFolds[i]) {
        bands.push({fold: loopFolds[i], start: units + 0.5, width: bandWidth, counted: ranOn(loopFolds[i]) ? 0.75 : 1});
        units += bandWidth + 1;
      }
      places.push(units);
      units += 1;
    });
    // The points: [units, number, text, what, href], in order; null breaks the line.
    var points = [], unset = [], texts = [];
    var bandAt = {};
    bands.forEach(function (band) { bandAt[band.fold.after] = band; });
    steps.forEach(function (step, i) {
      var band = bandAt[i];
      if (band) {
        var samples = sampled(choice, band.fold);
        band.samples = samples.length;
        var room = band.width * band.counted / samples.length;  // a sample's share of the band
        samples.forEach(function (sample, m) {
          var value = numberOf(sample.text);
          texts.push(sample.text);
          points.push(value === null ? null : {x: band.start - 0.5 + (m + 0.5) * room, value: value,
            text: sample.text, folded: true, href: '#S' + (i + 1), pass: sample.pass, room: room,
            title: 'pass ' + thousands(sample.pass) + ' (folded, not recorded): ' + choice.name + ' = ' + sample.text});
        });
        if (band.counted < 1) {
          points.push(null);  // the rest of the loop ran unsampled: no line across it
        }
      }
      var text = valueAt(choice, i);
      if (text === 'not set') {
        unset.push(i);
        points.push(null);
        return;
      }
      var value = numberOf(text);
      if (text !== undefined) {
        texts.push(text);
      }
      points.push(value === null ? null : {x: places[i], value: value, text: text, folded: false, href: '#S' + (i + 1),
        title: 'step ' + (i + 1) + ': ' + choice.name + ' = ' + text});
    });
    var plotted = points.filter(function (p) { return p; });
    if (!plotted.length) {
      caption.textContent = choice.label + ' has no single number to plot' +
        (texts.length ? ' (at its first step: ' + texts[0] + ').' : ': no step shows it.');
      return;
    }
    var low = Math.min.apply(null, plotted.map(function (p) { return p.value; }));
    var high = Math.max.apply(null, plotted.map(function (p) { return p.value; }));
    var lowText = plotted.filter(function (p) { return p.value === low; })[0].text;
    var highText = plotted.filter(function (p) { return p.value === high; })[0].text;
    var width = Math.max(240, plot.clientWidth || anchor.clientWidth || 600);
    var left = 8, right = width - 8, top = TOP, bottom = HEIGHT - BOTTOM;
    function px(units) {
      return left + (units + 0.5) / Math.max(1, places[places.length - 1] + 1) * (right - left);
    }
    function py(value) {
      return high === low ? (top + bottom) / 2 : bottom - (value - low) / (high - low) * (bottom - top);
    }
    var picture = svg('svg', {width: width, height: HEIGHT, viewBox: '0 0 ' + width + ' ' + HEIGHT, role: 'img',
                              'aria-label': choice.label + ' at each step'}, plot);
    titled(picture, choice.label + ' at each step of the run');
    svg('line', {x1: left, x2: right, y1: bottom, y2: bottom, 'class': 'watch-axis'}, picture);
    bands.forEach(function (band) {
      var x = px(band.start - 0.5), w = px(band.start + band.width - 0.5) - x;
      var box = titled(svg('rect', {x: x, y: top - 4, width: w, height: bottom - top + 8, 'class': 'watch-band'}, picture),
        passes(band.fold) + ', ' + sampling(band.fold) + ' as gdb counted them. ' + window.foldSentences.loop(band.fold));
      box.dataset.after = band.fold.after;
      if (band.counted < 1) {
        var rest = x + w * band.counted, fold = band.fold, samples = fold.samples;
        var from = isSet(fold.counted) ? span(fold)[0] + fold.counted : samples ? samples.first + samples.every * samples.count : null;
        var to = span(fold)[1] && span(fold)[1] >= from ? ' to ' + thousands(span(fold)[1]) : ' to the loop\'s end';
        titled(svg('rect', {x: rest, y: top - 4, width: x + w - rest, height: bottom - top + 8, 'class': 'watch-uncounted'}, picture),
          (from ? 'passes ' + thousands(from) + to : 'the rest of the loop') +
          (isSet(fold.counted) ? ': run uncounted, not sampled' : ': run, not sampled'));
      }
      // The longest of these that fits under the band.
      var which = passes(band.fold);
      var words = [which + ', ' + sampling(band.fold), which, 'folded'].filter(function (text) {
        return text.length * 6.7 <= w;
      })[0];
      if (words) {
        svg('text', {x: x + w / 2, y: bottom + 14, 'class': 'watch-band-label', 'text-anchor': 'middle'}, picture)
          .textContent = words;
      }
    });
    // The line through the points, broken where a value is missing.
    var pieces = [[]];
    points.forEach(function (p) {
      if (p) {
        pieces[pieces.length - 1].push(px(p.x).toFixed(1) + ' ' + py(p.value).toFixed(1));
      } else if (pieces[pieces.length - 1].length) {
        pieces.push([]);
      }
    });
    svg('path', {d: pieces.filter(function (piece) { return piece.length; })
      .map(function (piece) { return 'M' + piece.join(' L'); }).join(' '), 'class': 'watch-line'}, picture);
    unset.forEach(function (i) {
      var link = svg('a', {href: '#S' + (i + 1), 'class': 'watch-unset'}, picture);
      titled(svg('line', {x1: px(places[i]), x2: px(places[i]), y1: bottom - 5, y2: bottom + 5}, link),
        'step ' + (i + 1) + ': ' + choice.name + ' is not set yet (its line has not run)');
    });
    plotted.forEach(function (p) {
      var link = svg('a', {href: p.href, 'class': p.folded ? 'watch-pass' : 'watch-step'}, picture);
      link.dataset.value = p.text;
      if (p.pass) {
        link.dataset.pass = p.pass;
      }
      var x = px(p.x), y = py(p.value);
      // A pass's diamond no wider than the room each pass has, where they crowd.
      var half = p.folded ? Math.max(1, Math.min(2.5, (px(p.room) - px(0)) / 2)) : 0;
      titled(p.folded ? svg('rect', {x: x - half, y: y - half, width: 2 * half, height: 2 * half,
                                     transform: 'rotate(45 ' + x + ' ' + y + ')'}, link)
                      : svg('circle', {cx: x, cy: y, r: 3.5}, link), p.title);
    });
    svg('text', {x: left, y: top - 8, 'class': 'watch-value'}, picture).textContent = 'highest ' + highText;
    svg('text', {x: left, y: bottom + 14, 'class': 'watch-value'}, picture).textContent = 'lowest ' + lowText;
    svg('text', {x: left, y: HEIGHT - 6, 'class': 'watch-value'}, picture).textContent = 'step 1';
    svg('text', {x: right, y: HEIGHT - 6, 'class': 'watch-value', 'text-anchor': 'end'}, picture).textContent =
      'step ' + steps.length;
    now = svg('line', {y1: top - 4, y2: bottom + 4, 'class': 'watch-now'}, picture);
    mark(stepper.at().step);
    var words = [choice.label + ' at each line step (●, a link to the step)'];
    bands.forEach(function (band) {
      words.push('◆ ' + passes(band.fold) + ' before step ' + (band.fold.after + 1) + ': ' +
        (band.samples ? thousands(band.samples) + ' samples, ' + sampling(band.fold) + ' as gdb counted the passes' +
                        (band.counted < 1 ? ', then the loop ran on unsampled (the grey end of the band)' : '')
                      : 'no samples of ' + choice.name + ' (the recorder samples the loop\'s own frame and the registers)'));
    });
    if (unset.length) {
      words.push('a tick on the axis: not set yet');
    }
    caption.textContent = words.join('; ') + '.';
  }

  function mark(i) {
    if (now && places[i] !== undefined) {
      var x = now.ownerSVGElement.viewBox.baseVal.width;
      var position = 8 + (places[i] + 0.5) / Math.max(1, places[places.length - 1] + 1) * (x - 16);
      now.setAttribute('x1', position);
      now.setAttribute('x2', position);
    }
  }

  select.addEventListener('change', draw);
  document.addEventListener('stepper-step', function (event) { mark(event.detail.step); });
  var lastWidth = 0;
  window.addEventListener('resize', function () {
    if (select.value && plot.clientWidth !== lastWidth) {
      lastWidth = plot.clientWidth;
      draw();
    }
  });
  draw();
})();
