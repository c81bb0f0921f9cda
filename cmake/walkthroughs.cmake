# Runs each program's debugger walk-through (walkthroughs/<program>.gdb or
# .lldb) in batch mode, in the suite's order, under a heading and the command
# that runs it. A program given input (programs/programs.json) reads its first.
#
# cmake -D facts=<build>/facts.json -D kind=gdb|lldb [-D only=<program>]
#       -P walkthroughs.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/ReadFacts.cmake")
set(debugger "${${kind}}")
if(NOT debugger)
  string(TOUPPER "${kind}" variable)
  message(FATAL_ERROR "${kind} was not found: install it (see docs/debuggers.md), or name it "
    "with -D ${variable}=<path> when you configure.")
endif()
if(only)
  set(programs "${only}")
endif()

# local_path(<variable> <path>): the path relative to the project folder where
# it lies inside it; shell_word(<variable> <word>): the word as a shell takes
# it, quoted where it holds a blank or a character the shell would read.
function(local_path variable path)
  cmake_path(IS_PREFIX source "${path}" NORMALIZE inside)
  if(inside)
    file(RELATIVE_PATH path "${source}" "${path}")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()
function(shell_word variable word)
  if(word MATCHES "[^-A-Za-z0-9_./=+,:@]")
    string(REPLACE "'" "'\\''" word "${word}")
    set(word "'${word}'")
  endif()
  set(${variable} "${word}" PARENT_SCOPE)
endfunction()

set(failed "")
foreach(program IN LISTS programs)
  set(script "walkthroughs/${program}.${kind}")
  if(NOT EXISTS "${source}/${script}")
    message(SEND_ERROR "${program} has no walk-through for ${kind}: ${source}/${script} is missing")
    list(APPEND failed ${program})
    continue()
  endif()
  # Run from the project folder, which holds the walk-throughs (and gdb's
  # walkthroughs/line.py): paths inside it are given relative to it.
  foreach(path executable input)
    set(${path} "")
  endforeach()
  local_path(executable "${bin}/${program}${exe_suffix}")
  read_traits(${program})
  if(${program}_inputs)
    list(GET ${program}_inputs 0 input_file)
    local_path(input "${input_file}")
  endif()
  # Without the user's init file (-nx, -x), whose settings could change what is shown.
  if(kind STREQUAL "gdb")
    # gdb's program reads gdb's standard input.
    set(command "${debugger}" -q -batch -nx -x "${script}" "${executable}")
    set(input_option "")
    if(input)
      set(input_option INPUT_FILE "${input_file}")
    endif()
  else()
    # lldb reads the C library's symbols when it needs them, not all at the start;
    # its program reads the file that target.input-path names.
    set(command "${debugger}" -b -x -O "settings set target.preload-symbols false")
    if(input)
      string(REGEX REPLACE "([\\\"])" "\\\\1" quoted "${input}")
      list(APPEND command -O "settings set target.input-path \"${quoted}\"")
    endif()
    list(APPEND command -s "${script}" "${executable}")
    set(input_option INPUT_FILE /dev/null)
  endif()
  set(shown "$")
  foreach(word IN LISTS command)
    shell_word(word "${word}")
    string(APPEND shown " ${word}")
  endforeach()
  if(kind STREQUAL "gdb" AND input)
    shell_word(input "${input}")
    string(APPEND shown " < ${input}")
  endif()
  execute_process(COMMAND "${cmake}" -E echo "\n=== ${program} under ${kind} ===")
  execute_process(COMMAND "${cmake}" -E echo "${shown}")
  execute_process(COMMAND ${command} ${input_option} WORKING_DIRECTORY "${source}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${kind} ended with ${status} on ${program}'s walk-through (the "
      "walk-throughs read a build with debug info: the default build, or Debug)")
    list(APPEND failed ${program})
  endif()
endforeach()
if(failed)
  list(JOIN failed ", " failed)
  message(FATAL_ERROR "walk-throughs that failed: ${failed}")
endif()
