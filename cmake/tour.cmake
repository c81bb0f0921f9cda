# Runs each program once, in the suite's order, under a heading, showing its
# output and its exit status. 05-try runs twice: with the right answer for the
# default expected value (1337, whose square is 1787569) and with a wrong one.
#
# cmake -D bin=<dir> -D programs=<a;b;...> [-D suffix=.exe] [-D launcher=<cmd;arg;...>]
#       -P tour.cmake

if(launcher MATCHES "wine" AND NOT DEFINED ENV{WINEDEBUG})
  set(ENV{WINEDEBUG} -all) # Wine's own notes would mix with the programs' output
endif()
set(input_dir "${CMAKE_CURRENT_BINARY_DIR}/tour-input") # the folder the tour runs in
file(MAKE_DIRECTORY "${input_dir}")

function(show program)
  set(heading "${program}")
  set(input_option "")
  if(ARGC GREATER 1)
    set(heading "${program}, typing ${ARGV1} at its prompt")
    file(WRITE "${input_dir}/${ARGV1}.txt" "${ARGV1}\n")
    set(input_option INPUT_FILE "${input_dir}/${ARGV1}.txt")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "\n=== ${heading} ===")
  execute_process(COMMAND ${launcher} "${bin}/${program}${suffix}" ${input_option}
    RESULT_VARIABLE status)
  if(NOT status MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${program} did not run: ${status}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "(exit status ${status})")
endfunction()

foreach(program IN LISTS programs)
  if(program STREQUAL "05-try")
    show(05-try 1337)
    show(05-try 1234)
  else()
    show(${program})
  endif()
endforeach()

# Where to read on: the lesson book of this build (cmake/Book.cmake).
cmake_path(GET bin PARENT_PATH build)
if(build MATCHES "[ \"'$`\\]")
  set(build_argument "\"${build}\"")
  set(index "\"${build}/book/index.html\"")
else()
  set(build_argument "${build}")
  set(index "${build}/book/index.html")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo
  "\nThe lesson book: cmake --build ${build_argument} --target book, then open ${index}")
