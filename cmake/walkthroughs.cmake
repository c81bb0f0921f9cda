# Runs each program's debugger walk-through (walkthroughs/<program>.gdb or
# .lldb) in batch mode, in the suite's order, under a heading.
#
# cmake -D debugger=<gdb or lldb executable> -D kind=gdb|lldb -D bin=<dir>
#       -D programs=<a;b;...> -D source=<project folder> -P walkthroughs.cmake

foreach(program IN LISTS programs)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "\n=== ${program} under ${kind} ===")
  # Without the user's init file (-nx, -x), whose settings could change what is shown.
  if(kind STREQUAL "gdb")
    set(command "${debugger}" -q -batch -nx -x "walkthroughs/${program}.gdb" "${bin}/${program}")
  else()
    # lldb reads the C library's symbols when it needs them, not all at the start.
    set(command "${debugger}" -b -x -O "settings set target.preload-symbols false"
      -s "walkthroughs/${program}.lldb" "${bin}/${program}")
  endif()
  # From the project folder: 05-try's walk-through reads its input from there.
  execute_process(COMMAND ${command} WORKING_DIRECTORY "${source}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${kind} ended with ${status} on ${program}'s walk-through (the "
      "walk-throughs read a build with debug info: the default build, or Debug)")
  endif()
endforeach()
