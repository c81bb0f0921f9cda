# The lesson book: `cmake --build <build> --target book` writes <build>/book/index.html
# and a page per program, made from this build by book/book.py: the lessons, the
# listings, the programs' output, the debugger walk-throughs and pictures of this
# run's values.
#
# Included by CMakeLists.txt, it writes the build's facts to <build>/CMakeFiles/book.json
# and adds the target. As a script, it runs book.py with the first Python that
# has markdown-it-py, Pygments and Jinja2 (looked for at build time, so that
# installing them is enough, without configuring again):
#   cmake -D config=<build>/CMakeFiles/book.json -P Book.cmake

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED stale)
  # -D stale=<book folder> -D command=<what makes it again>: marks a book that
  # exists as older than the programs; book.py unmarks it.
  if(EXISTS "${stale}/index.html")
    file(READ "${CMAKE_CURRENT_LIST_DIR}/../book/stale.js" script)
    string(REPLACE "@COMMAND@" "${command}" script "${script}")
    file(WRITE "${stale}/stale.js" "${script}")
  endif()
  return()
elseif(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${config}" json)
  string(JSON source GET "${json}" source)
  string(JSON count LENGTH "${json}" pythons)
  set(tried "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON python GET "${json}" pythons ${index})
    execute_process(COMMAND "${python}" -c
      "import importlib.util as u; print(' '.join(m for m in ('markdown_it', 'pygments', 'jinja2') if not u.find_spec(m)))"
      OUTPUT_VARIABLE missing RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND missing STREQUAL "")
      execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "Making the lesson book with ${python}")
      execute_process(COMMAND "${python}" "${source}/book/book.py" "${config}" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "book/book.py failed (status ${status})")
      endif()
      return()
    endif()
    if(NOT status EQUAL 0)
      set(missing "it did not run")
    endif()
    string(APPEND tried "\n  ${python} (missing: ${missing})")
  endforeach()
  # Echoed rather than in the error itself, which CMake would wrap mid-command.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo
    "The lesson book needs Python 3 with markdown-it-py, Pygments and Jinja2. Tried:${tried}
Install them:
  Debian and Ubuntu: sudo apt install python3-markdown-it python3-pygments python3-jinja2
  macOS and Windows: python3 -m pip install markdown-it-py pygments jinja2
Or name a Python that has them: cmake -D BOOK_PYTHON=<path> <build folder>")
  message(FATAL_ERROR "The lesson book was not made: no Python with its modules (above).")
endif()

# The Pythons to try, in order: one named with -D BOOK_PYTHON, the one CMake found
# (as the interpreter itself, not a version manager's shim, which cannot see the
# system's packages), then the system's.
set(BOOK_PYTHON "" CACHE FILEPATH "The Python that makes the lesson book (markdown-it-py, Pygments, Jinja2)")
find_program(BOOK_SYSTEM_PYTHON NAMES python3 python PATHS /usr/bin /usr/local/bin NO_DEFAULT_PATH)
set(book_pythons "")
foreach(python IN ITEMS "${BOOK_PYTHON}" "${Python3_EXECUTABLE}" "${BOOK_SYSTEM_PYTHON}")
  if(python)
    execute_process(COMMAND "${python}" -c "import sys; print(sys.executable)"
      OUTPUT_VARIABLE real OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(real AND NOT real IN_LIST book_pythons)
      list(APPEND book_pythons "${real}")
    elseif(NOT real AND NOT python IN_LIST book_pythons)
      list(APPEND book_pythons "${python}")
    endif()
  endif()
endforeach()

# JSON strings (escape_quotes is CMakeLists.txt's).
function(book_json_string variable text)
  escape_quotes(text "${text}")
  set(${variable} "\"${text}\"" PARENT_SCOPE)
endfunction()
function(book_json_list variable)
  set(items "")
  foreach(item IN LISTS ARGN)
    book_json_string(item "${item}")
    list(APPEND items "${item}")
  endforeach()
  list(JOIN items ", " items)
  set(${variable} "[${items}]" PARENT_SCOPE)
endfunction()

# The flags the programs were compiled with, as the compiler saw them.
get_directory_property(book_options COMPILE_OPTIONS)
string(TOUPPER "${CMAKE_BUILD_TYPE}" book_config)
string(REPLACE ";" " " book_options "${book_options}")
string(STRIP "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${book_config}} ${book_options}" book_flags)
set(book_crosscompiling false)
if(CMAKE_CROSSCOMPILING)
  set(book_crosscompiling true)
endif()

set(book_json "{}")
foreach(pair IN ITEMS
    "source=${PROJECT_SOURCE_DIR}" "build=${PROJECT_BINARY_DIR}" "bin=${PROJECT_BINARY_DIR}/bin"
    "output=${PROJECT_BINARY_DIR}/book" "suffix=${CMAKE_EXECUTABLE_SUFFIX}"
    "objdump=${listing_objdump}" "gdb=${GDB}" "lldb=${LLDB}" "cmake=${CMAKE_COMMAND}"
    "compiler=${CMAKE_CXX_COMPILER_ID}" "compiler_version=${CMAKE_CXX_COMPILER_VERSION}"
    "build_type=${CMAKE_BUILD_TYPE}" "flags=${book_flags}"
    "processor=${CMAKE_SYSTEM_PROCESSOR}" "system=${CMAKE_SYSTEM_NAME}")
  string(FIND "${pair}" "=" equals)
  string(SUBSTRING "${pair}" 0 ${equals} key)
  math(EXPR equals "${equals} + 1")
  string(SUBSTRING "${pair}" ${equals} -1 value)
  if(value MATCHES "-NOTFOUND$")
    set(value "")
  endif()
  book_json_string(value "${value}")
  string(JSON book_json SET "${book_json}" "${key}" "${value}")
endforeach()
book_json_list(value ${programs})
string(JSON book_json SET "${book_json}" programs "${value}")
book_json_list(value ${CMAKE_CROSSCOMPILING_EMULATOR})
string(JSON book_json SET "${book_json}" launcher "${value}")
book_json_list(value ${book_pythons})
string(JSON book_json SET "${book_json}" pythons "${value}")
string(JSON book_json SET "${book_json}" crosscompiling ${book_crosscompiling})
set(book_config_file "${PROJECT_BINARY_DIR}/CMakeFiles/book.json")
file(WRITE "${book_config_file}" "${book_json}\n")

# Made afresh each time: the runs and the debugger's view are of this moment's build.
# (book.py names the book it made; the target says nothing more.)
add_custom_target(book
  COMMAND "${CMAKE_COMMAND}" -D "config=${book_config_file}" -P "${PROJECT_SOURCE_DIR}/cmake/Book.cmake"
  DEPENDS ${listings}
  VERBATIM)
add_dependencies(book ${programs})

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
