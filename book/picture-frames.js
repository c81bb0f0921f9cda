// A picture wider than its frame (on a phone, most are) scrolls sideways: the
// frame says so above it, shades the edge that hides more, and starts scrolled
// to the part its caption points at, the hatched boxes.
(function () {
  'use strict';
  var frames = document.querySelectorAll('.picture-frame');

  function fit(frame) {
    var wider = frame.scrollWidth > frame.clientWidth + 1;
    frame.classList.toggle('scrolls', wider);
    var note = frame.previousElementSibling;
    if (wider && !(note && note.classList.contains('scroll-note'))) {
      note = document.createElement('p');
      note.className = 'scroll-note';
      note.textContent = 'The picture is wider than the page: slide it sideways to see the rest ⇆';
      frame.parentNode.insertBefore(note, frame);
    } else if (!wider && note && note.classList.contains('scroll-note')) {
      note.remove();
    }
    if (!wider) {
      return;
    }
    var named = frame.querySelectorAll('rect.stored');
    if (!named.length) {
      return;
    }
    var box = frame.getBoundingClientRect();
    var left = Infinity, right = -Infinity;
    named.forEach(function (rect) {
      var r = rect.getBoundingClientRect();
      left = Math.min(left, r.left);
      right = Math.max(right, r.right);
    });
    if (right - left > frame.clientWidth) {
      right = named[0].getBoundingClientRect().right;
      left = named[0].getBoundingClientRect().left;
    }
    // The marked part in the middle of the frame, where it was out of view.
    if (left < box.left || right > box.left + frame.clientWidth) {
      frame.scrollLeft += (left + right) / 2 - box.left - frame.clientWidth / 2;
    }
  }

  frames.forEach(function (frame) {
    fit(frame);
    frame.addEventListener('scroll', function () {
      frame.classList.toggle('at-start', frame.scrollLeft <= 1);
      frame.classList.toggle('at-end', frame.scrollLeft + frame.clientWidth >= frame.scrollWidth - 1);
    });
    frame.dispatchEvent(new Event('scroll'));
  });
  var resized = null;
  window.addEventListener('resize', function () {
    clearTimeout(resized);
    resized = setTimeout(function () { frames.forEach(fit); }, 150);
  });
})();
