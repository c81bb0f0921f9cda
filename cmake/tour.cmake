# Runs each program once, in the suite's order, under a heading, showing its
# output and its exit status. A program given input (programs/programs.json) runs
# once per input: 05-try with the right answer for the default expected value
# (1337, whose square is 1787569) and with a wrong one. A program that differs
# from the shipped one (in a git clone) is followed by one line that says so, as
# is one whose input list differs from the shipped list.
#
# cmake -D facts=<build>/facts.json -P tour.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/ReadFacts.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/Shipped.cmake")
shipped_changes("${source}" changed)
shipped_inputs("${source}" inputs_changed)

# show(<program> [<input file>]): one run, given the file as its standard input.
function(show program)
  set(heading "${program}")
  set(input_option "")
  if(ARGC GREATER 1)
    file(READ "${ARGV1}" input)
    # What is typed, as the heading names it: the line without its line feed
    # (a line without one ends the input there).
    string(REGEX REPLACE "\n$" "" typed "${input}")
    if(input STREQUAL "")
      set(heading "${program}, given no input (it ends at once)")
    elseif(typed STREQUAL "")
      set(heading "${program}, typing an empty line at its prompt")
    else()
      set(heading "${program}, typing ${typed} at its prompt")
    endif()
    set(input_option INPUT_FILE "${ARGV1}")
  endif()
  execute_process(COMMAND "${cmake}" -E echo "\n=== ${heading} ===")
  execute_process(COMMAND ${launcher} "${bin}/${program}${exe_suffix}" ${input_option}
    RESULT_VARIABLE status)
  if(NOT status MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${program} did not run: ${status}")
  endif()
  execute_process(COMMAND "${cmake}" -E echo "(exit status ${status})")
endfunction()

foreach(program IN LISTS programs)
  read_traits(${program})
  if(${program}_inputs)
    foreach(input IN LISTS ${program}_inputs)
      show(${program} "${input}")
    endforeach()
  else()
    show(${program})
  endif()
  if("programs/${program}.cpp" IN_LIST changed)
    execute_process(COMMAND "${cmake}" -E echo "${program} differs from the shipped program:"
      "git diff programs/${program}.cpp shows the change; git checkout programs/${program}.cpp restores it")
  endif()
  if(program IN_LIST inputs_changed)
    execute_process(COMMAND "${cmake}" -E echo "${program}'s input differs from the shipped list:"
      "git diff programs/programs.json shows the change; git checkout programs/programs.json restores it")
  endif()
endforeach()

# Where to read on: the lesson book of this build (cmake/Book.cmake).
if(build MATCHES "[ \"'$`\\]")
  set(build_argument "\"${build}\"")
  set(book_argument "\"${book}/index.html\"")
else()
  set(build_argument "${build}")
  set(book_argument "${book}/index.html")
endif()
execute_process(COMMAND "${cmake}" -E echo
  "\nThe lesson book: cmake --build ${build_argument} --target book, then open ${book_argument}")
