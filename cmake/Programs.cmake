# Reads programs/programs.json, the one list of the suite's programs, in the
# tour's order: each entry names a program and, where it is not nothing and 0,
# what it is given on standard input ("stdin": one text per run) and the status
# it exits with ("status"). Sets:
#   programs                   the names, in order;
#   <name>_inputs              the files in <build>/input/ that hold each run's
#                              standard input (none: it runs once, given nothing);
#   <name>_status              its exit status.
# Each input is written here, once, for every run that gives it (the tour, the
# walk-throughs, the book, the tests) to read.

set(programs_file "${PROJECT_SOURCE_DIR}/programs/programs.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${programs_file}")
file(READ "${programs_file}" programs_json)
set(programs "")
string(JSON programs_count ERROR_VARIABLE programs_error LENGTH "${programs_json}")
if(programs_error OR programs_count EQUAL 0)
  message(FATAL_ERROR "programs/programs.json is not a list of programs: ${programs_error}")
endif()
math(EXPR programs_last "${programs_count} - 1")
foreach(programs_index RANGE ${programs_last})
  string(JSON program GET "${programs_json}" ${programs_index} name)
  if(NOT program MATCHES "^[a-z0-9][a-z0-9-]*$" OR program IN_LIST programs)
    message(FATAL_ERROR "programs/programs.json: \"${program}\" is not a new program's name "
      "(lower-case letters, digits and hyphens)")
  endif()
  if(NOT EXISTS "${PROJECT_SOURCE_DIR}/programs/${program}.cpp")
    message(FATAL_ERROR "programs/programs.json lists ${program}, but programs/${program}.cpp "
      "is missing")
  endif()
  list(APPEND programs ${program})

  set(${program}_inputs "")
  string(JSON texts ERROR_VARIABLE missing GET "${programs_json}" ${programs_index} stdin)
  if(NOT missing)
    string(JSON count LENGTH "${texts}")
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(index RANGE ${last})
        string(JSON text GET "${texts}" ${index})
        math(EXPR number "${index} + 1")
        set(input "${PROJECT_BINARY_DIR}/input/${program}-${number}.txt")
        file(WRITE "${input}" "${text}")
        list(APPEND ${program}_inputs "${input}")
      endforeach()
    endif()
  endif()
  string(JSON ${program}_status ERROR_VARIABLE missing GET "${programs_json}" ${programs_index} status)
  if(missing)
    set(${program}_status 0)
  endif()
endforeach()
