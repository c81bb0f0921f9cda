# The programs as shipped: which files under programs/ differ from the versions
# git has committed, for the tour and the tests to say so and how to go back.
#
# Included (cmake/tour.cmake), it defines shipped_changes(<project folder>
# <variable>): <variable> becomes the changed files, relative to the project
# folder (programs/hello.cpp), or NOTFOUND where there is nothing to compare
# with: git is missing, or does not track the project (an unpacked archive).
#
# As a script, it is ctest's last word on a run of the tests (CTestCustom.cmake,
# which cmake/Tests.cmake writes into the build folder):
#   cmake -D facts=<build>/facts.json -D stage=started -P Shipped.cmake   (before the tests)
#   cmake -D facts=<build>/facts.json -D stage=ended [-D timeouts=<test>=<seconds>,...]
#         -P Shipped.cmake                                              (after them)
# After a run in which a test failed, it ends the output with one line: the tests
# check the programs as shipped, and which have changed and how to restore them;
# before it, one line for each test stopped at its time limit (timeouts), which
# says that the machine may be busy and how to run the test alone.

function(shipped_changes project variable)
  set(${variable} NOTFOUND PARENT_SCOPE)
  find_program(shipped_git git NO_CACHE)
  if(NOT shipped_git)
    return()
  endif()
  # Read-only: no lock on the index, which a git command of the learner's may hold;
  # names as they are, not quoted with octal escapes.
  set(git "${shipped_git}" --no-optional-locks -c core.quotePath=false)
  execute_process(COMMAND ${git} ls-files -- programs/
    WORKING_DIRECTORY "${project}" RESULT_VARIABLE status OUTPUT_VARIABLE tracked ERROR_QUIET)
  if(NOT status EQUAL 0 OR tracked STREQUAL "")
    return()
  endif()
  # Against the last commit, whether or not the change has been added to the index.
  execute_process(COMMAND ${git} diff --name-only --relative HEAD -- programs/
    WORKING_DIRECTORY "${project}" RESULT_VARIABLE status OUTPUT_VARIABLE changed ERROR_QUIET)
  if(NOT status EQUAL 0)
    return()
  endif()
  string(STRIP "${changed}" changed)
  string(REPLACE "\n" ";" changed "${changed}")
  set(${variable} "${changed}" PARENT_SCOPE)
endfunction()

# shipped_inputs(<project folder> <variable>): <variable> becomes the programs
# whose standard input ("stdin" in programs/programs.json) differs from the
# committed list's (a program new to the list has nothing to differ from);
# NOTFOUND where there is nothing to compare with.
function(shipped_inputs project variable)
  set(${variable} NOTFOUND PARENT_SCOPE)
  find_program(shipped_git git NO_CACHE)
  if(NOT shipped_git)
    return()
  endif()
  # ./ names the file from the project folder, wherever the repository's top is.
  execute_process(COMMAND "${shipped_git}" --no-optional-locks show HEAD:./programs/programs.json
    WORKING_DIRECTORY "${project}" RESULT_VARIABLE status OUTPUT_VARIABLE committed ERROR_QUIET)
  if(NOT status EQUAL 0)
    return()
  endif()
  file(READ "${project}/programs/programs.json" current)
  string(JSON committed_count ERROR_VARIABLE error LENGTH "${committed}")
  if(error OR committed_count EQUAL 0)
    return()
  endif()
  set(differ "")
  string(JSON count LENGTH "${current}")
  foreach(index RANGE 1 ${count})
    math(EXPR index "${index} - 1")
    string(JSON name GET "${current}" ${index} name)
    string(JSON given ERROR_VARIABLE missing GET "${current}" ${index} stdin)
    if(missing)
      set(given "[]")
    endif()
    set(shipped "")
    foreach(other RANGE 1 ${committed_count})
      math(EXPR other "${other} - 1")
      string(JSON other_name ERROR_VARIABLE error GET "${committed}" ${other} name)
      if(other_name STREQUAL name)
        string(JSON shipped ERROR_VARIABLE missing GET "${committed}" ${other} stdin)
        if(missing)
          set(shipped "[]")
        endif()
      endif()
    endforeach()
    if(NOT shipped STREQUAL "")
      string(JSON same EQUAL "${given}" "${shipped}")
      if(NOT same)
        list(APPEND differ "${name}")
      endif()
    endif()
  endforeach()
  set(${variable} "${differ}" PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE OR NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/ReadFacts.cmake")
# A test failed in this run when ctest wrote its list of failed tests after the
# run began; the list of an earlier run stays where every test passed.
set(started "${build}/CMakeFiles/tests-started.stamp")
set(failed "${build}/Testing/Temporary/LastTestsFailed.log")
if(stage STREQUAL "started")
  file(TOUCH "${started}")
  return()
endif()
if(NOT EXISTS "${failed}" OR NOT EXISTS "${started}" OR NOT "${failed}" IS_NEWER_THAN "${started}")
  return()
endif()

# A test that ran out of its time limit: ctest's log of the run gives each
# test's time, and a failed test that took its whole limit was stopped there.
# ctest's own measure of a test it stopped falls a little short of the limit
# (1.98 s for a limit of 2 s), so the whole limit is taken as 95% of it.
# Where the machine is busy with other work, a test can take many times its
# usual time; the line says so, and how to run the test again alone. (Until
# ctest ends, the run's log is LastTest.log.tmp; LastTest.log is the last run's.)
set(log "${build}/Testing/Temporary/LastTest.log.tmp")
if(NOT EXISTS "${log}")
  set(log "${build}/Testing/Temporary/LastTest.log")
endif()
if(timeouts AND EXISTS "${log}" AND "${log}" IS_NEWER_THAN "${started}")
  file(STRINGS "${failed}" failed_tests)  # <number>:<name>
  list(TRANSFORM failed_tests REPLACE "^[0-9]+:" "")
  file(STRINGS "${log}" log_lines REGEX "^[0-9]+/[0-9]+ Test: |^Test time = ")
  string(REPLACE "," ";" timeouts "${timeouts}")
  set(test "")
  foreach(log_line IN LISTS log_lines)
    if(log_line MATCHES "^[0-9]+/[0-9]+ Test: (.+)$")
      set(test "${CMAKE_MATCH_1}")
    elseif(test AND log_line MATCHES "^Test time = *([0-9]+)\\.?([0-9]?)([0-9]?)")
      # in hundredths of a second
      math(EXPR taken "${CMAKE_MATCH_1} * 100 + 0${CMAKE_MATCH_2} * 10 + 0${CMAKE_MATCH_3}")
      foreach(timeout IN LISTS timeouts)
        if(timeout MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL test AND test IN_LIST failed_tests)
          math(EXPR nearly "${CMAKE_MATCH_2} * 95")
        else()
          set(nearly "")
        endif()
        if(nearly AND NOT taken LESS nearly)
          string(CONCAT hint "\n${test} was stopped at its time limit, ${CMAKE_MATCH_2} s: "
            "the machine may be busy with other work, rather than the test broken. Run it "
            "again alone: ctest --test-dir \"${build}\" -R \"^${test}$\" --output-on-failure")
          execute_process(COMMAND "${cmake}" -E echo "${hint}")
        endif()
      endforeach()
      set(test "")
    endif()
  endforeach()
endif()

shipped_changes("${source}" changed)
if(changed STREQUAL "NOTFOUND")
  set(line "The tests check the programs as shipped.")
elseif(changed)
  list(LENGTH changed count)
  list(JOIN changed " " restore)
  if(count EQUAL 1)
    set(names "${changed}")
    set(verbs "has changed")
    set(them "it")
  else()
    list(POP_BACK changed last)
    list(JOIN changed ", " names)
    string(APPEND names " and ${last}")
    set(verbs "have changed")
    set(them "them")
  endif()
  string(CONCAT line "The tests check the programs as shipped, and ${names} ${verbs}: "
    "git diff programs/ shows the change; git checkout ${restore} restores ${them}.")
else()
  return()
endif()
execute_process(COMMAND "${cmake}" -E echo "\n${line}")
