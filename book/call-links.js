// A picture's calls linked to the run: each box of a call (a group with
// data-call, its number in the order the calls were made, data-depth and
// data-argument) becomes a link to the step where that call starts in the
// stepper. The calls the recording shows one by one come in the same order as
// the picture's, until its first folded call: past that, no box is linked,
// since the recording no longer holds every call.
(function () {
  'use strict';
  var model = window.runModel;
  var boxes = document.querySelectorAll('#picture g[data-call]');
  if (!model || !model.recording || !boxes.length) {
    return;
  }
  var steps = model.recording.steps;
  var calls = model.recording.calls;
  var folds = calls && calls.folded ? calls.folded.map(function (fold) { return fold.after; }) : [];
  var firstFold = folds.length ? Math.min.apply(null, folds) : steps.length;

  // Each call the recording shows: the step where it starts (where the chain
  // of frames grows), how deep it is below main, and its first argument.
  var starts = [];
  var outermost = steps[0].frames.length;
  var depth = outermost;
  for (var i = 0; i < steps.length && i < firstFold; i++) {
    steps[i].instructions.forEach(function (instruction, j) {
      var frames = model.state(i, j).frames;
      if (frames.length > depth) {
        var locals = frames[0].locals;
        var first = Object.keys(locals)[0];
        starts.push({step: i + 1, depth: frames.length - outermost, argument: first === undefined ? null : locals[first]});
      }
      depth = frames.length;
    });
  }

  var svg = 'http://www.w3.org/2000/svg';
  boxes.forEach(function (box) {
    var start = starts[Number(box.dataset.call) - 1];
    if (!start || start.depth !== Number(box.dataset.depth) || String(start.argument) !== box.dataset.argument) {
      return;
    }
    var link = document.createElementNS(svg, 'a');
    link.setAttribute('href', '#S' + start.step);
    link.setAttribute('class', 'call-link');
    var title = document.createElementNS(svg, 'title');
    title.textContent = 'call ' + box.dataset.call + ': its first step, step ' + start.step + ', in the stepper';
    link.appendChild(title);
    box.parentNode.insertBefore(link, box);
    link.appendChild(box);
  });
})();
