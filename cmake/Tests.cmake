# The tests: LLVM's lit runs the files under tests/, FileCheck reads the output.
# The build writes lit's site config, tests/lit.site.cfg.py in the build folder,
# with this build's facts; lit then runs on its own (build-test/lit.py, or any
# lit pointed at build-test/tests). One ctest test per program (tests/<program>/),
# one (tests/all-programs/) for what holds for all of them,
# one (tests/as-shipped/) for what the tests say of changed programs,
# one (tests/exercises/) for the walk-throughs with the lessons' exercises done,
# and one (tests/valgrind/) for memcheck; the lesson book's own (tests/book/,
# tests/recorder/) carry the label book.

# Python 3 was looked for in CMakeLists.txt, for the listings.
if(NOT Python3_FOUND)
  message(FATAL_ERROR "The tests need Python 3 (lit is a Python program): install python3, "
    "or configure without -D LESSONS_TESTS=ON (the tour preset) to only build and run the programs.")
endif()

# LLVM's tools folder, where llvm-config knows it (Debian: /usr/lib/llvm-<version>/bin).
llvm_names(names llvm-config)
find_program(LLVM_CONFIG NAMES ${names})
if(LLVM_CONFIG)
  execute_process(COMMAND "${LLVM_CONFIG}" --bindir OUTPUT_VARIABLE llvm_bindir
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND "${LLVM_CONFIG}" --prefix OUTPUT_VARIABLE llvm_prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

llvm_names(names FileCheck)
find_program(FILECHECK NAMES ${names} HINTS "${llvm_bindir}")
if(NOT FILECHECK)
  message(FATAL_ERROR "The tests need LLVM's FileCheck, which was not found. Debian and "
    "Ubuntu: apt install llvm-14-tools (or llvm-<version>-tools); macOS: brew install llvm. "
    "Or name it with -D FILECHECK=<path>.")
endif()

find_program(LIT NAMES lit llvm-lit HINTS "${llvm_bindir}")
if(NOT LIT)
  find_file(LIT lit.py HINTS "${llvm_prefix}/build/utils/lit" NO_CMAKE_FIND_ROOT_PATH)
endif()
if(NOT LIT)
  message(FATAL_ERROR "The tests need LLVM's lit, which was not found. Debian and Ubuntu: "
    "apt install llvm-14-tools (or llvm-<version>-tools); elsewhere: python3 -m pip install lit. "
    "Or name it with -D LIT=<path>.")
endif()

# valgrind checks the plain native build; a sanitized one checks itself.
if(NOT CMAKE_CROSSCOMPILING AND NOT LESSONS_SANITIZE)
  find_program(VALGRIND valgrind)
endif()

# lit's site config, tests/lit.site.cfg.py in the build folder: it loads this
# build's facts (facts.json, cmake/Facts.cmake) and then tests/lit.cfg.py.
# python_string(<variable> <text>): text as the inside of a Python string.
function(python_string variable text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
python_string(facts_file_python "${facts_file}")
python_string(lit_source_dir "${PROJECT_SOURCE_DIR}/tests")

# One site config for the whole tree, and one per folder: each folder is a
# suite of its own, with its own place for lit's records, so that ctest can
# run the folders side by side.
set(suites ${programs} all-programs exercises recorder book challenge as-shipped)
if(VALGRIND)
  list(APPEND suites valgrind)
endif()
set(lit_folder "")
configure_file(tests/lit.site.cfg.py.in tests/lit.site.cfg.py @ONLY)
foreach(lit_folder IN LISTS suites)
  configure_file(tests/lit.site.cfg.py.in "tests/${lit_folder}/lit.site.cfg.py" @ONLY)
endforeach()

# lit.py in the build folder: lit with this build's site config. Given a test
# file or folder under tests/ in the source, it runs it with this build.
python_string(lit_path "${LIT}")
python_string(lit_build_dir "${PROJECT_BINARY_DIR}/tests")
configure_file(tests/lit.py.in lit.py @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

# The listings are made by the build, once, for the tests that read them
# (all-programs/): a test that asked for them could otherwise make them while
# another made them too. (Those tests do not run on macOS, which keeps the
# debug info apart from the executable.)
if(TARGET listings AND listing_objdump AND Python3_FOUND AND NOT MSVC AND NOT APPLE)
  add_custom_target(test-listings ALL DEPENDS listings)
endif()

# The lessons' exercises done (tests/exercises/): each program compiled again
# from the copy of its source that tests/tools/exercises.py edits in
# <build>/exercises/programs/, as this build compiles the program itself (the
# same flags and definitions), into <build>/exercises/bin/. Built when that test
# asks: the change checked by compiling the changed source alone, not by
# configuring and building a copy of the project.
set(exercises_dir "${PROJECT_BINARY_DIR}/exercises")
foreach(program IN LISTS programs)
  set(edited "${exercises_dir}/programs/${program}.cpp")
  set_source_files_properties("${edited}" PROPERTIES GENERATED ON)
  add_executable(exercise-${program} EXCLUDE_FROM_ALL "${edited}")
  set_target_properties(exercise-${program} PROPERTIES OUTPUT_NAME ${program}
    RUNTIME_OUTPUT_DIRECTORY "${exercises_dir}/bin$<0:>")
  target_compile_definitions(exercise-${program} PRIVATE
    $<TARGET_PROPERTY:${program},COMPILE_DEFINITIONS>)
endforeach()

enable_testing()
foreach(folder IN LISTS suites)
  add_test(NAME ${folder} COMMAND "${Python3_EXECUTABLE}" -S "${PROJECT_BINARY_DIR}/lit.py" --verbose
    "${PROJECT_BINARY_DIR}/tests/${folder}")
endforeach()
# test_time(<seconds> <test>...): what each test takes on a quiet two-core
# machine, roughly, as its COST (ctest starts the longest first, so that
# parallel runs end together; after a first run it goes by the times it
# measured). Its time limit, TIMEOUT, guards against a hang, not against a busy
# machine: sixty times that, and never under five minutes. A test that hits it
# is named at the end of the run, with the hint that the machine may be busy
# and how to run it alone (cmake/Shipped.cmake).
# LESSONS_TEST_TIMEOUT, where set, is every test's limit instead (a much slower
# machine's, or a test's of the hint).
set(LESSONS_TEST_TIMEOUT "" CACHE STRING "Every test's time limit in seconds (empty: each test's own)")
set(test_timeouts "")
function(test_time seconds)
  math(EXPR limit "${seconds} * 60")
  if(limit LESS 300)
    set(limit 300)
  endif()
  if(LESSONS_TEST_TIMEOUT)
    set(limit ${LESSONS_TEST_TIMEOUT})
  endif()
  foreach(test IN LISTS ARGN)
    if(test IN_LIST suites)
      set_tests_properties(${test} PROPERTIES COST ${seconds} TIMEOUT ${limit})
      list(APPEND test_timeouts "${test}=${limit}")
    endif()
  endforeach()
  set(test_timeouts "${test_timeouts}" PARENT_SCOPE)
endfunction()
set(quick_tests ${programs} recorder)
list(REMOVE_ITEM quick_tests 05-try)
test_time(2 ${quick_tests})
test_time(6 05-try valgrind all-programs)
test_time(8 exercises challenge)
test_time(15 as-shipped)
# (the book's tests make several books and copies: minutes, not seconds)
test_time(60 book)
# The tests that start copies of the project, builds or debuggers one after
# another take two of ctest's slots, so that on two cores no more than two of
# them run at once.
set_tests_properties(05-try all-programs exercises challenge as-shipped PROPERTIES PROCESSORS 2)
if(VALGRIND)
  # Every program under valgrind's memcheck, side by side: ctest -L valgrind runs just this.
  set_tests_properties(valgrind PROPERTIES LABELS valgrind PROCESSORS 2)
endif()
# The lesson book's tooling, apart from the programs: its pages in a real
# browser, and the recorder's bookkeeping on made-up runs. ctest -L book runs
# just these (the book preset); the test preset leaves them out.
set_tests_properties(book recorder PROPERTIES LABELS book)
# What teaches around the programs rather than checks them: the lessons'
# exercises done in a copy (the walk-throughs' captions after them) and the
# teacher's challenge. ctest -L teaching runs just these (the teaching preset);
# the test preset leaves them out, so that a learner's check of the programs
# stays quick.
set_tests_properties(exercises challenge PROPERTIES LABELS teaching)

# ctest's last word: after a run in which a test failed, one line saying that the
# tests check the programs as shipped, which have changed, and how to restore
# them (cmake/Shipped.cmake). ctest reads CTestCustom.cmake from the build folder
# and runs each command given as a line, its words in double quotes.
# After the run it also names each test that ran out of its time limit, given
# here as <test>=<seconds>,...
list(JOIN test_timeouts "," timeouts)
foreach(stage started ended)
  set(shipped_${stage} "\"${CMAKE_COMMAND}\" \"-Dfacts=${facts_file}\" -Dstage=${stage} -Dtimeouts=${timeouts} -P \"${PROJECT_SOURCE_DIR}/cmake/Shipped.cmake\"")
endforeach()
file(WRITE "${PROJECT_BINARY_DIR}/CTestCustom.cmake"
  "set(CTEST_CUSTOM_PRE_TEST [==[${shipped_started}]==])\n"
  "set(CTEST_CUSTOM_POST_TEST [==[${shipped_ended}]==])\n")

# Under Wine: a Wine prefix of the build's own, made before the first test, and
# one wine server kept running through the tests (without it, every start of a
# program starts a server, which can take seconds).
if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
  get_filename_component(wine_dir "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
  find_program(WINESERVER wineserver HINTS "${wine_dir}" REQUIRED)
  find_program(WINEBOOT wineboot HINTS "${wine_dir}" REQUIRED)
  set(wine_prefix "${PROJECT_BINARY_DIR}/wine-prefix")
  file(MAKE_DIRECTORY "${wine_prefix}")
  # The programs' own environment (run_environment), no offer to install .NET or a
  # browser, and the temporary folder that the server was started with: Wine
  # finds its server there, where lit would give each test a folder of its own.
  set(wine_environment "WINEPREFIX=${wine_prefix}" ${run_environment}
    "WINEDLLOVERRIDES=mscoree,mshtml=" "LIT_PRESERVES_TMP=1")
  add_test(NAME wine-start COMMAND "${CMAKE_COMMAND}" -D action=start -D "wineserver=${WINESERVER}"
    -D "wineboot=${WINEBOOT}" -D "log=${PROJECT_BINARY_DIR}/wine.log"
    -P "${PROJECT_SOURCE_DIR}/cmake/Wine.cmake")
  add_test(NAME wine-stop COMMAND "${CMAKE_COMMAND}" -D action=stop -D "wineserver=${WINESERVER}"
    -P "${PROJECT_SOURCE_DIR}/cmake/Wine.cmake")
  set_tests_properties(wine-start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine-stop PROPERTIES FIXTURES_CLEANUP wine)
  set_tests_properties(wine-start wine-stop ${suites} PROPERTIES
    ENVIRONMENT "${wine_environment}")
  set_tests_properties(${suites} PROPERTIES FIXTURES_REQUIRED wine)
endif()
