# Two builds side by side: `cmake --build <build> --target compare` builds the
# programs again, optimised (-O2 -g, the RelWithDebInfo build type), and, where
# the build's compiler is GCC and Clang is at hand, with Clang too, each in a
# build of its own under <build>/compare/<name>/; then book/compare.py records
# each build's runs and writes compare-<program>.html beside this build's book,
# and makes the book again, which links them.
#
# Included by CMakeLists.txt, it adds the target. As a script:
#   cmake -D facts=<build>/facts.json [-D clang=<clang++>] -P Compare.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  include("${CMAKE_CURRENT_LIST_DIR}/ReadFacts.cmake")
  # name, then the compiler: the build's own, or Clang. The sides' warnings are
  # never errors: a learner's experiment that warns still gets its comparison.
  set(sides optimised "${cxx}")
  if(clang)
    list(APPEND sides clang "${clang}")
  endif()
  set(side_facts "")
  list(LENGTH sides count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET sides ${index} name)
    list(GET sides ${next} compiler)
    set(side "${build}/compare/${name}")
    set(configure "${cmake}" -S "${source}" -B "${side}" -D CMAKE_BUILD_TYPE=RelWithDebInfo
      -D "CMAKE_CXX_COMPILER=${compiler}" -D LESSONS_TESTS=OFF -D CMAKE_COMPILE_WARNING_AS_ERROR=OFF
      -D CMAKE_EXPORT_COMPILE_COMMANDS=ON -D "TRY_EXPECTED=${try_expected}")
    if(generator)
      list(APPEND configure -G "${generator}")
    endif()
    if(toolchain AND name STREQUAL "optimised")
      list(APPEND configure -D "CMAKE_TOOLCHAIN_FILE=${toolchain}")
    endif()
    execute_process(COMMAND "${cmake}" -E echo "Building the programs again (${name}) in ${side}")
    foreach(step IN ITEMS configure build)
      if(step STREQUAL "build")
        set(command "${cmake}" --build "${side}" --config RelWithDebInfo --target listings --parallel 2)
      else()
        set(command ${configure})
      endif()
      execute_process(COMMAND ${command} OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "The ${name} build's ${step} step failed:\n${said}")
      endif()
    endforeach()
    list(APPEND side_facts "${side}/facts.json")
  endforeach()
  # Book.cmake finds the Python that makes the book, and runs compare.py with it.
  execute_process(COMMAND "${cmake}" -D "facts=${facts}" -D "compare=${side_facts}"
    -P "${CMAKE_CURRENT_LIST_DIR}/Book.cmake" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The comparison was not made (above).")
  endif()
  return()
endif()

# Clang beside GCC, where the build is GCC's for this machine.
set(compare_clang "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CROSSCOMPILING)
  llvm_names(names clang++)
  find_program(COMPARE_CLANG NAMES ${names})
  if(COMPARE_CLANG)
    set(compare_clang "${COMPARE_CLANG}")
  endif()
endif()
add_custom_target(compare
  COMMAND "${CMAKE_COMMAND}" -D "facts=${facts_file}" -D "clang=${compare_clang}"
    -P "${PROJECT_SOURCE_DIR}/cmake/Compare.cmake"
  DEPENDS ${listings}
  USES_TERMINAL
  VERBATIM)
add_dependencies(compare ${programs})
