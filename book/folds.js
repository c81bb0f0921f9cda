// What the page says of the parts of the run that the book ran without
// recording them: a loop's passes folded (each of recording.folds), a call run
// to its return (each of recording.calls.folded), and the run's calls where
// some were folded. The recording holds the counts (book/steps.py,
// book/recording.py); the sentences are written here, beside the steps'
// (effect.js), and the page's views read them: the notes above the stepper
// (filled in here), the stepper's note at a fold and the watch's bands.
//
// window.foldSentences is for the page's other scripts:
//   loop(fold): what a fold of a loop's passes says.
//   call(fold, calls): what a call run to its return says, with the run's
//     calls (recording.calls) that it was counted among.
//   calls(calls): what the run's calls were, or null where none was folded.
//   of(fold, recording): loop's or call's sentence, as the fold is one of
//     recording.folds or of recording.calls.folded.
//   thousands(n): n with a comma between each three digits (1,787,569).
(function () {
  'use strict';

  function thousands(n) {
    return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  }

  function isSet(value) {
    return value !== undefined && value !== null;
  }

  function plural(n, ending) {
    return n !== 1 ? ending : '';
  }

  function given(object, key, otherwise) {
    return key in object ? object[key] : otherwise;
  }

  // A loop counted in part: how far it was counted, and its passes in all
  // where they were worked out (fold.worked_out).
  function countedLoop(fold) {
    var worked = fold.worked_out;
    var more = thousands(fold.counted) + ' more pass' + plural(fold.counted, 'es');
    if (worked && worked.stopped) {
      return 'The rest of the loop, not recorded: gdb counted ' + more + ' at a breakpoint, then let the ' +
        'loop run on uncounted, and the run was stopped before the loop ended (see above).';
    }
    if (!worked) {
      return 'The rest of the loop, run but not recorded: gdb counted ' + more + ' at a breakpoint, ' +
        'then let the loop run on uncounted to its end: each pass counted stops the program, and ' +
        'the book counts only so many; how many passes it made in all was not worked out (no register ' +
        'or word of its frame grew by the same step in every pass counted).';
    }
    var word = worked.word.charAt(0) !== '[' ? worked.word :
      'the 4 bytes at ' + worked.word.replace(/^[[\]]+|[[\]]+$/g, '');
    return 'Passes ' + thousands(worked.first_pass) + ' to ' + thousands(worked.passes) + ' of the loop, run ' +
      'but not recorded: gdb counted ' + more + ' at a breakpoint, then let the loop run on uncounted to its ' +
      'end, as each pass counted stops the program. The rest were worked out from ' + word + ', ' +
      (worked.step > 0 ? 'up' : 'down') + ' by ' + thousands(Math.abs(worked.step)) + ' in each pass counted, ' +
      'as it stood where the loop was left: ' + thousands(worked.passes) + ' passes in all.';
  }

  // Which passes a fold skipped, as the run counted them, and the values in
  // memory (fold.in_memory) that differ between the steps on either side of
  // it, as those steps show them (the step before is number fold.after, 1 on).
  function loop(fold) {
    var resumed = fold.resumed || {};
    var inMemory = fold.in_memory || [];
    var changed = Object.keys(fold.before).filter(function (name) {
      return name in resumed && resumed[name] !== fold.before[name] && inMemory.indexOf(name) >= 0;
    });

    function values(state) {
      return changed.map(function (name) { return name + ' = ' + state[name]; }).join(', ');
    }

    function valuesAround(after) {
      return changed.length ? ' At step ' + fold.after + ', before them: ' + values(fold.before) + '; at step ' +
        (fold.after + 1) + ', ' + after + ': ' + values(resumed) + '.' : '';
    }
    if (isSet(fold.counted)) {
      return countedLoop(fold) + valuesAround('where the loop was left');
    }
    if (!isSet(fold.passes)) {
      return 'the rest of a loop, run but not recorded.';
    }
    var passes = fold.passes !== 1 ? thousands(fold.passes) + ' passes' : '1 pass';
    var which = fold.passes > 1 ? 'passes ' + thousands(fold.first_pass) + ' to ' + thousands(fold.last_pass) :
      'pass ' + thousands(fold.first_pass);
    var text = which + ' of the loop (' + passes + ' like these), run but not recorded.' + valuesAround('after them');
    return text.charAt(0).toUpperCase() + text.slice(1);
  }

  // A call run to its return without recording: the call, the one it repeats,
  // and the calls counted while it ran, or, where it was run to its return
  // uncounted, what the earlier call made, as the count of the run's calls
  // (calls.made, calls.checked) confirms or not.
  function call(fold, calls) {
    calls = calls || {};
    var made = calls.made || {};
    var count = calls.count || {};
    var name = fold.function.split('(')[0];
    var shown = name + '(' + Object.keys(fold.args).map(function (arg) {
      return arg + '=' + fold.args[arg];
    }).join(', ') + ')';
    var like = isSet(fold.like) ? fold.like + 1 : '?';

    function callsOf(n) {
      return thousands(n) + ' call' + plural(n, 's') + ' of ' + name;
    }
    var text;
    if (isSet(fold.depth)) {
      text = shown + ', the program\'s frame number ' + fold.depth + ': run to its return, not recorded, as each ' +
        'step shows every frame and deeper calls would make the page too large. ';
      if (!isSet(fold.calls)) {
        return text + 'Its calls of ' + name + ' were not counted one by one' + ('made' in count ?
          ' (the whole run made ' + thousands(made[fold.function]) + ', counted by valgrind)' : '') + '.';
      }
      return text + 'It made ' + callsOf(fold.calls) + ' (itself included), counted as it ran' +
        (fold.complete ? '' : ' until the book stopped watching') + '.';
    }
    text = shown + ' again, with the arguments of the call at step ' + like + ': run to its return, not recorded. ';
    if (fold.as_earlier) {
      if (!fold.complete) {
        return text + (fold.stop === 'breakpoint' ? 'The book stopped watching before it returned.' :
          'gdb lost it before it returned.');
      }
      if (calls.checked) {
        return text + 'It made ' + callsOf(fold.calls) + ' (itself included), as many as the call at step ' + like +
          ' made: with the others, they add up to the ' + thousands(made[fold.function] || 0) +
          ' that valgrind counted in the whole run.';
      }
      return text + 'The call at step ' + like + ' made ' + callsOf(fold.earlier) + '; this one\'s were not counted.';
    }
    if (!isSet(fold.calls)) {
      return text + 'Its calls of ' + name + ' were not counted one by one, nor were all of the earlier call\'s ' +
        '(a call in it was too deep to record).';
    }
    if (!fold.complete) {
      return text + 'gdb counted ' + thousands(fold.calls) + ' calls of ' + name + ' in it before the book stopped ' +
        'watching.';
    }
    return text + 'It made ' + callsOf(fold.calls) + ' (itself included), counted as it ran; the whole run made ' +
      thousands(made[fold.function] || 0) + '.';
  }

  // What the run's calls were, for a run whose repeated calls were folded.
  function callsSentence(calls) {
    var folded = calls.folded || [];
    if (!folded.length) {
      return null;
    }
    var count = calls.count || {};
    var counts = Object.keys(calls.made).filter(function (f) { return f !== 'main'; }).map(function (f) {
      return thousands(calls.made[f]) + ' calls of ' + f.split('(')[0];
    }).join(', ');
    var untilStopped = isSet(calls.stopped) ? ' until it stopped watching' : '';
    var deep = folded.filter(function (fold) { return isSet(fold.depth); });
    if (deep.length) {
      var how = 'made' in count ? 'counted by valgrind' : 'counted by gdb as it ran' + untilStopped;
      var known = folded.every(function (fold) { return isSet(fold.calls); });
      return deep.length + ' call' + plural(deep.length, 's') + ' too deep to record and ' +
        (folded.length - deep.length) + ' that repeated an earlier call\'s arguments were run to their return ' +
        'without recording. ' + (known || 'made' in count ? 'The run made ' + counts + ', ' + how + '.' :
        'The run\'s calls were not all counted: ' + given(count, 'unavailable',
          'the calls too deep to record ran uncounted') + '.');
    }
    var hidden = folded.reduce(function (sum, fold) { return sum + (fold.calls || 0); }, 0);
    var repeated = folded.length + ' call' + plural(folded.length, 's') + ' that repeated an earlier call\'s arguments';
    var asEarlier = folded.filter(function (fold) { return fold.as_earlier; });
    if (!asEarlier.length) {
      return 'The run made ' + counts + ', counted by gdb as it ran' + untilStopped + '; ' + repeated +
        ' were run to their return without recording, making ' + thousands(hidden) + ' of those calls.';
    }
    var stops = asEarlier.every(function (fold) { return fold.stop === 'watchpoint'; }) ?
      'each with one stop, at its return (a read watchpoint on the word its return address was pushed into)' :
      'each stopped at its return by a breakpoint at its return address, where every call that returns there ' +
      'stops and gdb goes on unless the stack pointer is the call\'s own (as gdb\'s finish does)' +
      (calls.watchpoints ? '; gdb\'s read watchpoints, one stop each, do not work here: ' + calls.watchpoints : '');
    var watched = repeated + ' were run to their return without recording, ' + stops;
    if (!('made' in count)) {
      return watched + '; the counts beside them are those of the earlier calls with their arguments: the run\'s ' +
        'calls were not counted, as ' + given(count, 'unavailable', 'the book could not count them') + '.';
    }
    if (calls.checked) {
      return 'The run made ' + counts + ', counted by valgrind (its tool callgrind counts every call as the ' +
        'program runs, without stopping it), in a run of its own with the same input and environment. ' + watched +
        '; each made as many calls as the earlier call with its arguments, ' + thousands(hidden) + ' in all: with ' +
        'the calls recorded, they add up to valgrind\'s count.';
    }
    if (calls.stopped) {
      return 'The run made ' + counts + ', counted by valgrind in a run of its own. ' + watched + '; the run was ' +
        'stopped before the last of them returned (above), so the calls seen here do not add up to that count.';
    }
    return 'The run made ' + counts + ', counted by valgrind in a run of its own. ' + watched + '; the calls ' +
      'recorded and those the earlier calls made do not add up to that count, so how many each of them made is ' +
      'not known.';
  }

  function of(fold, recording) {
    var calls = recording.calls;
    return calls && calls.folded.indexOf(fold) >= 0 ? call(fold, calls) : loop(fold);
  }

  window.foldSentences = {loop: loop, call: call, calls: callsSentence, of: of, thousands: thousands};

  // The notes above the stepper: the run's calls, each call run to its return
  // and each fold of a loop, in the order the page lists them.
  var model = window.runModel;
  var recording = model && model.recording;
  if (!recording) {
    return;
  }
  var calls = recording.calls || {made: {}, folded: []};
  document.querySelectorAll('[data-fold-sentence]').forEach(function (element) {
    var which = element.dataset.foldSentence.split(' ');
    element.textContent = which[0] === 'calls' ? callsSentence(calls) :
      which[0] === 'call' ? call(calls.folded[Number(which[1])], calls) : loop(recording.folds[Number(which[1])]);
  });
})();
