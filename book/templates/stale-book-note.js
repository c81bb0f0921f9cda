// The stale book's note: cmake/Book.cmake fills in @COMMAND@ and writes it into
// the book, in place of the one that book/make.py writes (which shows nothing), when a
// program is about to be rebuilt. Until the book is made again, each page says
// that it shows the programs as they were.
document.addEventListener('DOMContentLoaded', function () {
  'use strict';
  var note = document.createElement('p');
  note.className = 'stale';
  note.setAttribute('role', 'alert');
  note.textContent = 'This book is out of date: a program has changed since it was made, and the build ' +
    'has not made it again (perhaps it stopped at a compile error). Make it again: @COMMAND@';
  document.querySelector('main').prepend(note);
});
