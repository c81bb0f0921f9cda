# The tests: LLVM's lit runs the files under tests/, FileCheck reads the output.
# One ctest test per program (tests/<program>/), and one (tests/suite/) for what
# holds for all of them and for the build setting.

# Python 3 was looked for in CMakeLists.txt, for the listings.
if(NOT Python3_FOUND)
  message(FATAL_ERROR "The tests need Python 3 (lit is a Python program): install python3, "
    "or configure without -D LESSONS_TESTS=ON (the tour preset) to only build and run the programs.")
endif()

# The interpreter itself, not a version manager's shim in front of it (pyenv's
# costs half a second a start, and lit starts once per test).
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
  OUTPUT_VARIABLE python OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT python)
  set(python ${Python3_EXECUTABLE})
endif()

# LLVM's tools folder, where llvm-config knows it (Debian: /usr/lib/llvm-<version>/bin).
find_program(LLVM_CONFIG NAMES llvm-config llvm-config-18 llvm-config-17 llvm-config-16
  llvm-config-15 llvm-config-14)
if(LLVM_CONFIG)
  execute_process(COMMAND ${LLVM_CONFIG} --bindir OUTPUT_VARIABLE llvm_bindir
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${LLVM_CONFIG} --prefix OUTPUT_VARIABLE llvm_prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

find_program(FILECHECK NAMES FileCheck FileCheck-18 FileCheck-17 FileCheck-16 FileCheck-15
  FileCheck-14 HINTS ${llvm_bindir})
if(NOT FILECHECK)
  message(FATAL_ERROR "The tests need LLVM's FileCheck, which was not found. Debian and "
    "Ubuntu: apt install llvm-14-tools (or llvm-<version>-tools); macOS: brew install llvm. "
    "Or name it with -D FILECHECK=<path>.")
endif()

find_program(LIT NAMES lit llvm-lit HINTS ${llvm_bindir})
if(NOT LIT)
  find_file(LIT lit.py HINTS ${llvm_prefix}/build/utils/lit NO_CMAKE_FIND_ROOT_PATH)
endif()
if(NOT LIT)
  message(FATAL_ERROR "The tests need LLVM's lit, which was not found. Debian and Ubuntu: "
    "apt install llvm-14-tools (or llvm-<version>-tools); elsewhere: python3 -m pip install lit. "
    "Or name it with -D LIT=<path>.")
endif()

# valgrind checks the plain native build; a sanitized one checks itself.
if(NOT CMAKE_CROSSCOMPILING AND NOT LESSONS_SANITIZE)
  find_program(VALGRIND valgrind)
  if(VALGRIND)
    set(valgrind ${VALGRIND})
  endif()
endif()

# objdump for the listings and the debuggers of the walk-throughs (found in
# CMakeLists.txt): an empty parameter where one was not found, not its
# <NAME>-NOTFOUND, so that the tests that need it are unsupported.
foreach(tool listing_objdump GDB LLDB)
  set(found_${tool} "")
  if(${tool})
    set(found_${tool} ${${tool}})
  endif()
endforeach()

if(WIN32)
  set(platform windows)
else()
  set(platform posix)
endif()

# The emulator may be a command with arguments (qemu-aarch64 -L <sysroot>).
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " launcher)

set(lit_command ${python} -S ${LIT} --verbose
  --param "bin=${PROJECT_BINARY_DIR}/bin"
  --param "exe_suffix=${CMAKE_EXECUTABLE_SUFFIX}"
  --param "launcher=${launcher}"
  --param "platform=${platform}"
  --param "system=${CMAKE_SYSTEM_NAME}"
  --param "processor=${CMAKE_SYSTEM_PROCESSOR}"
  --param "filecheck=${FILECHECK}"
  --param "objdump=${found_listing_objdump}"
  --param "compiler=${CMAKE_CXX_COMPILER_ID}"
  --param "exec_root=${PROJECT_BINARY_DIR}/tests"
  --param "cmake=${CMAKE_COMMAND}"
  --param "generator=${CMAKE_GENERATOR}"
  --param "source=${PROJECT_SOURCE_DIR}"
  --param "cxx=${CMAKE_CXX_COMPILER}"
  --param "toolchain=${CMAKE_TOOLCHAIN_FILE}"
  --param "try_expected=${TRY_EXPECTED}"
  --param "build=${PROJECT_BINARY_DIR}"
  --param "build_type=${CMAKE_BUILD_TYPE}"
  --param "sanitize=${LESSONS_SANITIZE}"
  --param "valgrind=${valgrind}"
  --param "gdb=${found_GDB}"
  --param "lldb=${found_LLDB}")

enable_testing()
foreach(suite IN LISTS programs ITEMS suite)
  add_test(NAME ${suite} COMMAND ${lit_command} ${PROJECT_SOURCE_DIR}/tests/${suite})
  # A hung program fails its test rather than the whole run.
  set_tests_properties(${suite} PROPERTIES TIMEOUT 300)
endforeach()
# The longest first (COST, in seconds, roughly), so that parallel runs end
# together; after a first run, ctest goes by the times it measured.
set_tests_properties(suite 05-try PROPERTIES COST 5)
# Every program under valgrind's memcheck: ctest -L valgrind runs just this.
if(valgrind)
  add_test(NAME valgrind COMMAND ${lit_command} ${PROJECT_SOURCE_DIR}/tests/valgrind)
  set_tests_properties(valgrind PROPERTIES LABELS valgrind TIMEOUT 300 COST 6)
endif()

# Under Wine: a Wine prefix of the build's own, made before the first test, and
# one wine server kept running through the tests (without it, every start of a
# program starts a server, which can take seconds).
if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
  get_filename_component(wine_dir "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
  find_program(WINESERVER wineserver HINTS ${wine_dir} REQUIRED)
  find_program(WINEBOOT wineboot HINTS ${wine_dir} REQUIRED)
  set(wine_prefix ${PROJECT_BINARY_DIR}/wine-prefix)
  file(MAKE_DIRECTORY ${wine_prefix})
  # No Wine debug messages on standard error, no offer to install .NET or a
  # browser, and the temporary folder that the server was started with: Wine
  # finds its server there, where lit would give each test a folder of its own.
  set(wine_environment "WINEPREFIX=${wine_prefix}" "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=" "LIT_PRESERVES_TMP=1")
  add_test(NAME wine-start COMMAND ${CMAKE_COMMAND} -D action=start -D wineserver=${WINESERVER}
    -D wineboot=${WINEBOOT} -D log=${PROJECT_BINARY_DIR}/wine.log
    -P ${PROJECT_SOURCE_DIR}/cmake/Wine.cmake)
  add_test(NAME wine-stop COMMAND ${CMAKE_COMMAND} -D action=stop -D wineserver=${WINESERVER}
    -P ${PROJECT_SOURCE_DIR}/cmake/Wine.cmake)
  set_tests_properties(wine-start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine-stop PROPERTIES FIXTURES_CLEANUP wine)
  set_tests_properties(wine-start wine-stop ${programs} suite PROPERTIES
    ENVIRONMENT "${wine_environment}")
  set_tests_properties(${programs} suite PROPERTIES FIXTURES_REQUIRED wine)
endif()
