# The lesson book: `cmake --build <build> --target book` writes <build>/book/index.html
# and a page per program, made from this build by book/make.py: the lessons, the
# listings, the programs' output, the debugger walk-throughs and pictures of this
# run's values.
#
# Included by CMakeLists.txt, it adds the target. As a script, it runs book/make.py
# with the first of the build's book_pythons (facts.json) that has
# markdown-it-py, Pygments and Jinja2 (looked for at build time, so that
# installing them is enough, without configuring again):
#   cmake -D facts=<build>/facts.json -P Book.cmake
# with -D serve=ON, the book's server (book/serve.py) with that Python, and with
# -D compare=<facts files>, the comparisons of the builds (book/compare.py).

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED stale)
  # -D stale=<book folder> -D command=<what makes it again>: marks a book that
  # exists as older than the programs; book/make.py unmarks it.
  if(EXISTS "${stale}/index.html")
    file(READ "${CMAKE_CURRENT_LIST_DIR}/../book/templates/stale-book-note.js" script)
    # into a JavaScript string between single quotes (the page shows it as text)
    string(REPLACE "\\" "\\\\" command "${command}")
    string(REPLACE "'" "\\'" command "${command}")
    string(REGEX REPLACE "[\r\n]" " " command "${command}")
    string(REPLACE "@COMMAND@" "${command}" script "${script}")
    file(WRITE "${stale}/stale-book-note.js" "${script}")
  endif()
  return()
elseif(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  include("${CMAKE_CURRENT_LIST_DIR}/ReadFacts.cmake")
  set(tried "")
  foreach(python IN LISTS book_pythons)
    execute_process(COMMAND "${python}" -c
      "import importlib.util as u; print(' '.join(m for m in ('markdown_it', 'pygments', 'jinja2') if not u.find_spec(m)))"
      OUTPUT_VARIABLE missing RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND missing STREQUAL "" AND serve)
      # -D serve=ON: the book's server, with the Python that made the book.
      execute_process(COMMAND "${python}" -B -m book.serve "${facts}"
        WORKING_DIRECTORY "${source}" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "book/serve.py failed (status ${status})")
      endif()
      return()
    elseif(status EQUAL 0 AND missing STREQUAL "" AND compare)
      # -D compare=<the other builds' facts.json files>: the comparisons (Compare.cmake).
      execute_process(COMMAND "${python}" -B -m book.compare "${facts}" ${compare}
        WORKING_DIRECTORY "${source}" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "book/compare.py failed (status ${status})")
      endif()
      return()
    elseif(status EQUAL 0 AND missing STREQUAL "")
      execute_process(COMMAND "${cmake}" -E echo "Making the lesson book with ${python}")
      # The book's Python is a package of the project's folder (book/, listing/,
      # instructions/, walkthroughs/), run from there; -B: nothing written into it.
      execute_process(COMMAND "${python}" -B -m book.make "${facts}"
        WORKING_DIRECTORY "${source}" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "book/make.py failed (status ${status})")
      endif()
      return()
    endif()
    if(NOT status EQUAL 0)
      set(missing "it did not run")
    endif()
    string(APPEND tried "\n  ${python} (missing: ${missing})")
  endforeach()
  # Echoed rather than in the error itself, which CMake would wrap mid-command.
  execute_process(COMMAND "${cmake}" -E echo
    "The lesson book needs Python 3 with markdown-it-py, Pygments and Jinja2. Tried:${tried}
Install them:
  Debian and Ubuntu: sudo apt install python3-markdown-it python3-pygments python3-jinja2
  macOS and Windows: python3 -m pip install markdown-it-py pygments jinja2
Or name a Python that has them: cmake -D BOOK_PYTHON=<path> <build folder>")
  message(FATAL_ERROR "The lesson book was not made: no Python with its modules (above).")
endif()

# The Pythons to try, in order: one named with -D BOOK_PYTHON, the build's own
# (CMakeLists.txt), then the system's, which sees the system's packages where
# a version manager's Python does not.
set(BOOK_PYTHON "" CACHE FILEPATH "The Python that makes the lesson book (markdown-it-py, Pygments, Jinja2)")
find_program(BOOK_SYSTEM_PYTHON NAMES python3 python PATHS /usr/bin /usr/local/bin NO_DEFAULT_PATH)
set(book_pythons "")
foreach(python IN ITEMS "${BOOK_PYTHON}" "${Python3_EXECUTABLE}" "${BOOK_SYSTEM_PYTHON}")
  if(python)
    real_python(python "${python}")
    if(NOT python IN_LIST book_pythons)
      list(APPEND book_pythons "${python}")
    endif()
  endif()
endforeach()

# Made afresh each time: the runs and the debugger's view are of this moment's build.
# (book/make.py names the book it made; the target says nothing more.)
add_custom_target(book
  COMMAND "${CMAKE_COMMAND}" -D "facts=${facts_file}" -P "${PROJECT_SOURCE_DIR}/cmake/Book.cmake"
  DEPENDS ${listings}
  VERBATIM)
add_dependencies(book ${programs})

# The book served on this machine alone (book/serve.py), once it is made: when a
# program's source is saved, the server builds listing-<program> (the program
# and its listing) and makes its page again. Ctrl-C ends it.
add_custom_target(serve
  COMMAND "${CMAKE_COMMAND}" -D "facts=${facts_file}" -D serve=ON -P "${PROJECT_SOURCE_DIR}/cmake/Book.cmake"
  USES_TERMINAL
  VERBATIM)
add_dependencies(serve book)
foreach(program IN LISTS programs)
  set(listing "${PROJECT_BINARY_DIR}/listings/${program}.json")
  if(listing IN_LIST listings)
    add_custom_target(listing-${program} DEPENDS "${listing}")
  else()
    add_custom_target(listing-${program})
  endif()
  add_dependencies(listing-${program} ${program})
endforeach()

# A program about to be rebuilt makes the book stale, whether or not it then
# compiles: its pages say so until the book is made again.
if(PROJECT_BINARY_DIR MATCHES "[ \"'$`\\]")
  set(book_command "cmake --build \"${PROJECT_BINARY_DIR}\" --target book")
else()
  set(book_command "cmake --build ${PROJECT_BINARY_DIR} --target book")
endif()
set(book_sources "")
foreach(program IN LISTS programs)
  list(APPEND book_sources "${PROJECT_SOURCE_DIR}/programs/${program}.cpp")
endforeach()
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/CMakeFiles/book-stale.stamp"
  COMMAND "${CMAKE_COMMAND}" -D "stale=${PROJECT_BINARY_DIR}/book" -D "command=${book_command}"
    -P "${PROJECT_SOURCE_DIR}/cmake/Book.cmake"
  COMMAND "${CMAKE_COMMAND}" -E touch "${PROJECT_BINARY_DIR}/CMakeFiles/book-stale.stamp"
  DEPENDS ${book_sources}
  VERBATIM)
add_custom_target(book-stale DEPENDS "${PROJECT_BINARY_DIR}/CMakeFiles/book-stale.stamp")
foreach(program IN LISTS programs)
  add_dependencies(${program} book-stale)
endforeach()
