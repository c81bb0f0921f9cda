# 05-try's expected value: the sum that earns "Good password!". A 32-bit number,
# decimal from -2147483648 to 4294967295 or 0x and 1 to 8 hex digits, compared with
# the sum as a 32-bit pattern. The default is 1337 squared, so 1337 is the answer.
set(TRY_EXPECTED 1787569 CACHE STRING
  "05-try's expected value: decimal -2147483648 to 4294967295, or 0x and 1 to 8 hex digits")

set(problem "")
if(TRY_EXPECTED MATCHES "^0x([0-9a-fA-F]*)(.*)$")
  set(hex TRUE)
  set(sign "")
  set(digits "${CMAKE_MATCH_1}")
  set(rest "${CMAKE_MATCH_2}")
else()
  string(REGEX MATCH "^(-?)([0-9]*)(.*)$" ignored "${TRY_EXPECTED}")
  set(hex FALSE)
  set(sign "${CMAKE_MATCH_1}")
  set(digits "${CMAKE_MATCH_2}")
  set(rest "${CMAKE_MATCH_3}")
endif()
string(LENGTH "${digits}" count)
if(TRY_EXPECTED STREQUAL "")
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
  # Leading zeros dropped, so that the length tells whether math() can hold it.
  string(REGEX REPLACE "^0+([0-9])" "\\1" digits "${digits}")
  string(LENGTH "${digits}" count)
  set(value "${sign}${digits}")
  if(count GREATER 10 OR value LESS -2147483648 OR value GREATER 4294967295)
    set(problem "is out of range")
  endif()
endif()
if(problem)
  message(FATAL_ERROR "TRY_EXPECTED ${problem} (\"${TRY_EXPECTED}\"); it takes a 32-bit "
    "number: decimal from -2147483648 to 4294967295, or 0x and 1 to 8 hex digits")
endif()

# As the program sees it: the 32-bit pattern, an unsigned hex literal.
math(EXPR TRY_EXPECTED_LITERAL "(${value}) & 0xffffffff" OUTPUT_FORMAT HEXADECIMAL)
string(APPEND TRY_EXPECTED_LITERAL "u")
