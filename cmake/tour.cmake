# Runs each program once, in the suite's order, under a heading, showing its
# output and its exit status. A program given input (programs/traits.json) runs
# once per input: 05-try with the right answer for the default expected value
# (1337, whose square is 1787569) and with a wrong one.
#
# cmake -D facts=<build>/facts.json -P tour.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/ReadFacts.cmake")
set(input_dir "${build}/input") # the inputs, as files

function(show program input number)
  set(heading "${program}")
  set(input_option "")
  if(NOT input STREQUAL "")
    string(STRIP "${input}" typed)
    set(heading "${program}, typing ${typed} at its prompt")
    file(WRITE "${input_dir}/${program}-${number}.txt" "${input}")
    set(input_option INPUT_FILE "${input_dir}/${program}-${number}.txt")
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
  if(${program}_stdin)
    set(number 0)
    foreach(input IN LISTS ${program}_stdin)
      math(EXPR number "${number} + 1")
      show(${program} "${input}" ${number})
    endforeach()
  else()
    show(${program} "" 0)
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
