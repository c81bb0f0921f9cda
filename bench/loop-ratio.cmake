# Times 05-try on 2147483647, its longest run (2147483647 passes of its summing
# loop), against reference-loop, which does as many dependent additions one per
# pass, built for speed. Prints the best of seven runs of each and their ratio:
# 1.00 means 05-try's loop goes as fast as a loop of additions can.
#
# cmake -D try=<05-try> -D reference=<reference-loop> -D facts=<build>/facts.json
#       -P loop-ratio.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/ReadFacts.cmake")
set(runs 7)
set(input "${build}/input/loop-ratio.txt")
file(WRITE "${input}" "2147483647\n")

# The time of one run, in microseconds.
function(time_run result)
  string(TIMESTAMP start "%s%f")
  execute_process(COMMAND ${launcher} ${ARGN} INPUT_FILE "${input}" OUTPUT_QUIET
    RESULT_VARIABLE status)
  string(TIMESTAMP end "%s%f")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${status}")
  endif()
  math(EXPR time "${end} - ${start}")
  set(${result} ${time} PARENT_SCOPE)
endfunction()

# Microseconds, or a ratio times 1000, written with three decimals.
function(decimal result thousandths)
  math(EXPR whole "${thousandths} / 1000")
  math(EXPR fraction "${thousandths} % 1000 + 1000")
  string(SUBSTRING "${fraction}" 1 3 fraction)
  set(${result} "${whole}.${fraction}" PARENT_SCOPE)
endfunction()

# Taken in turns, so that a machine busy for a while slows both alike.
foreach(run RANGE 1 ${runs})
  time_run(time "${try}")
  if(NOT try_us OR time LESS try_us)
    set(try_us ${time})
  endif()
  time_run(time "${reference}")
  if(NOT reference_us OR time LESS reference_us)
    set(reference_us ${time})
  endif()
endforeach()
math(EXPR ratio "(${try_us} * 1000 + ${reference_us} / 2) / ${reference_us}")
math(EXPR try_ms "${try_us} / 1000")
math(EXPR reference_ms "${reference_us} / 1000")
decimal(ratio_text ${ratio})
if(NOT build_type)
  set(build_type "default (-Og)")
endif()

message("05-try on 2147483647:               ${try_ms} ms (best of ${runs} runs)")
message("reference loop, as many additions:  ${reference_ms} ms")
message("ratio, ${build_type} build:  ${ratio_text}"
  "  (aim: at most 1.5 in the default build, 1.15 in a Release build)")
