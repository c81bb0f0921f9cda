# 05-try's expected value: the sum that earns "Good password!". A 32-bit number,
# decimal from -2147483648 to 4294967295 or 0x and 1 to 8 hex digits, compared with
# the sum as a 32-bit pattern. The default is 1337 squared, so 1337 is the answer.
# The same rules as 05-try's for the environment variable TRY_EXPECTED.
#
# Included by CMakeLists.txt: checks the cache variable TRY_EXPECTED and sets
# TRY_EXPECTED_LITERAL, the value as a C++ literal. As a script, it shows what it
# makes of the environment variable, as 05-try reads it (the tests compare the two):
#   TRY_EXPECTED=<text> cmake -P TryExpected.cmake   prints the literal, or the problem
# (The environment passes the text as it is; a -D value loses its trailing blanks.)

# Sets literal_var to the value of text as an unsigned hex literal, or problem_var
# to what is wrong with text.
function(try_expected_literal text literal_var problem_var)
  set(problem "")
  if(text MATCHES "^0x([0-9a-fA-F]*)(.*)$")
    set(hex TRUE)
    set(sign "")
    set(digits "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
  elseif(text MATCHES "^(-?)([0-9]*)(.*)$")
    set(hex FALSE)
    set(sign "${CMAKE_MATCH_1}")
    set(digits "${CMAKE_MATCH_2}")
    set(rest "${CMAKE_MATCH_3}")
  endif()
  string(LENGTH "${digits}" count)
  if(text STREQUAL "")
    set(problem "is empty")
  elseif(count EQUAL 0)
    set(problem "is not a number")
  elseif(NOT rest STREQUAL "")
    set(problem "has characters after the number")
  elseif(hex AND count GREATER 8)
    set(problem "has more than 8 hex digits")
  elseif(hex)
    set(value "0x${digits}")
  else()
    # The leading zeros dropped (one match: REGEX REPLACE would strip again
    # after each match), so that the length tells whether math() can hold it.
    string(REGEX MATCH "^0*([0-9]+)$" ignored "${digits}")
    set(digits "${CMAKE_MATCH_1}")
    string(LENGTH "${digits}" count)
    set(value "${sign}${digits}")
    if(count GREATER 10 OR value LESS -2147483648 OR value GREATER 4294967295)
      set(problem "is out of range")
    endif()
  endif()
  if(problem)
    set(${problem_var} "${problem}" PARENT_SCOPE)
    return()
  endif()
  # As the program sees it: the 32-bit pattern, an unsigned hex literal.
  math(EXPR literal "(${value}) & 0xffffffff" OUTPUT_FORMAT HEXADECIMAL)
  set(${literal_var} "${literal}u" PARENT_SCOPE)
  set(${problem_var} "" PARENT_SCOPE)
endfunction()

set(try_expected_rule "it takes a 32-bit number: decimal from -2147483648 to 4294967295, or 0x and 1 to 8 hex digits")

if(CMAKE_SCRIPT_MODE_FILE)
  try_expected_literal("$ENV{TRY_EXPECTED}" literal problem)
  if(problem)
    message(FATAL_ERROR "TRY_EXPECTED ${problem}; ${try_expected_rule}")
  endif()
  message("${literal}")
  return()
endif()

set(TRY_EXPECTED 1787569 CACHE STRING
  "05-try's expected value: decimal -2147483648 to 4294967295, or 0x and 1 to 8 hex digits")
try_expected_literal("${TRY_EXPECTED}" TRY_EXPECTED_LITERAL problem)
if(problem)
  # The value stays in the cache until it is replaced: say how.
  message(FATAL_ERROR "TRY_EXPECTED ${problem} (\"${TRY_EXPECTED}\"); ${try_expected_rule}. "
    "Configure again with a valid value (-D TRY_EXPECTED=1787569 is the default), "
    "or start afresh without the cached one (cmake --fresh).")
endif()
