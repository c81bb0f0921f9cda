# The challenge: 05-try for each learner named in CHALLENGE_FOR, stripped, with
# an expected value of its own, the square of a secret drawn from the name.
# The learner gets build-challenge/challenge/<folder>/05-try and must find the
# password; the teacher keeps build-challenge/challenge/answers.txt.
#
#   cmake --preset challenge -D "CHALLENGE_FOR=Ada;Grace;Alan"
#   cmake --build --preset challenge
#
# Included by CMakeLists.txt, it adds the target challenge. As a script, it
# prints what answers.txt would hold, or why the names are refused, and builds
# nothing:
#   cmake -D "CHALLENGE_FOR=Ada;Grace" [-D CHALLENGE_KEY_FILE=<file>] -P Challenge.cmake
#
# The secret is odd, from 1001 to 46339: its square is a positive 32-bit int,
# and exactly two inputs from 1 to 2147483647 make that sum (the secret, and
# 2147483648 minus it: their squares are the same modulo 2^32).
#
# The rule that turns a name into a secret is here, in the open: anyone with the
# source can follow it. A key that only the teacher knows, read from a file (so
# that it is in no command line, shell history or CMake cache), is mixed in, and
# then the secrets cannot be worked out from the names.

# Fails with the text as one line (a line that starts with a blank is one that
# CMake does not wrap).
function(challenge_fail text)
  message(FATAL_ERROR " ${text}")
endfunction()
# Fails with the texts given, joined, about CHALLENGE_FOR.
function(challenge_refuse)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(index RANGE ${last})
    string(APPEND text "${ARGV${index}}") # ARGN would split a text at its ";"
  endforeach()
  challenge_fail("CHALLENGE_FOR: ${text}")
endfunction()

# Sets variable to the folder of a learner's name: its ASCII letters and digits,
# with "_" and "-"; each run of anything else (blanks, separators such as / and
# \, dots, letters beyond ASCII) becomes one "-", and none starts or ends it (a
# leading "-" would read as an option). At most 40 characters, and a device
# name of Windows (CON, NUL, COM1, ...) gets a "_". Empty where nothing is left.
function(challenge_folder variable name)
  string(REGEX REPLACE "[^A-Za-z0-9_-]+" "-" folder "${name}")
  string(REGEX REPLACE "^-+" "" folder "${folder}")
  string(SUBSTRING "${folder}" 0 40 folder)
  string(REGEX REPLACE "-+$" "" folder "${folder}")
  string(TOLOWER "${folder}" lower)
  if(lower MATCHES "^(con|prn|aux|nul|com[0-9]|lpt[0-9])$")
    string(APPEND folder "_")
  endif()
  set(${variable} "${folder}" PARENT_SCOPE)
endfunction()

# Sets variable to the secret of a name: odd, from 1001 to 46339 (22670 numbers),
# from the first 32 bits of SHA-256 of the key, a line feed and the name.
function(challenge_secret variable key name)
  string(SHA256 digest "${key}\n${name}")
  string(SUBSTRING "${digest}" 0 8 bits)
  math(EXPR secret "1001 + 2 * (0x${bits} % 22670)")
  set(${variable} ${secret} PARENT_SCOPE)
endfunction()

# Reads the names and the key and sets, in the caller's scope, challenge_names,
# challenge_folders, challenge_secrets (lists, one item per learner) and
# challenge_answers (the text of answers.txt); fails on a name that cannot be
# made a folder, and on two names that would share a folder or a secret.
macro(challenge_plan)
  set(challenge_key "")
  if(CHALLENGE_KEY_FILE)
    if(NOT EXISTS "${CHALLENGE_KEY_FILE}" OR IS_DIRECTORY "${CHALLENGE_KEY_FILE}")
      challenge_fail("CHALLENGE_KEY_FILE: there is no file \"${CHALLENGE_KEY_FILE}\".")
    endif()
    file(READ "${CHALLENGE_KEY_FILE}" challenge_key)
    string(STRIP "${challenge_key}" challenge_key)
    if(challenge_key STREQUAL "")
      challenge_fail("CHALLENGE_KEY_FILE: \"${CHALLENGE_KEY_FILE}\" is empty: write a phrase of your own into it, one that no learner could guess.")
    endif()
  endif()
  if(CHALLENGE_FOR STREQUAL "")
    challenge_refuse("name the learners, separated by \";\": -D \"CHALLENGE_FOR=Ada;Grace;Alan\"")
  endif()
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29
    30 31 127 challenge_control)
  set(challenge_names "")
  set(challenge_folders "")
  set(challenge_secrets "")
  set(challenge_seen_folders "")
  set(challenge_answers "# The 05-try challenges: each learner's folder, secret, and the two passwords that 05-try takes
# (the secret, and 2147483648 minus it). For the teacher alone: hand out only the executables.
# name\tfolder\tsecret\tpasswords\n")
  foreach(challenge_name IN LISTS CHALLENGE_FOR)
    string(STRIP "${challenge_name}" challenge_name)
    if(challenge_name STREQUAL "")
      challenge_refuse("a name is empty (two \";\" in a row, or one at an end?).")
    endif()
    if(challenge_name MATCHES "[${challenge_control}]")
      challenge_refuse("\"${challenge_name}\" holds a control character (a line break, a tab).")
    endif()
    challenge_folder(challenge_folder_of "${challenge_name}")
    if(challenge_folder_of STREQUAL "")
      challenge_refuse("\"${challenge_name}\" has no ASCII letter or digit to name its folder: "
        "add some, such as a transcription of the name (\"Li Lei 李雷\").")
    endif()
    # Folders are told apart regardless of case, as Windows and macOS do.
    string(TOLOWER "${challenge_folder_of}" challenge_lower)
    list(FIND challenge_seen_folders "${challenge_lower}" challenge_other)
    if(challenge_other GREATER -1)
      list(GET challenge_names ${challenge_other} challenge_other)
      challenge_refuse("\"${challenge_other}\" and \"${challenge_name}\" would share the folder "
        "\"${challenge_folder_of}\" (folders hold ASCII letters, digits, - and _, and case does "
        "not tell them apart): write one of them differently.")
    endif()
    challenge_secret(challenge_secret_of "${challenge_key}" "${challenge_name}")
    list(FIND challenge_secrets ${challenge_secret_of} challenge_other)
    if(challenge_other GREATER -1)
      list(GET challenge_names ${challenge_other} challenge_other)
      challenge_refuse("\"${challenge_other}\" and \"${challenge_name}\" would have the same "
        "secret: write one of the names differently (\"${challenge_name} 2\"), or draw everyone's "
        "secrets anew with another key (CHALLENGE_KEY_FILE).")
    endif()
    list(APPEND challenge_names "${challenge_name}")
    list(APPEND challenge_folders "${challenge_folder_of}")
    list(APPEND challenge_seen_folders "${challenge_lower}")
    list(APPEND challenge_secrets ${challenge_secret_of})
    math(EXPR challenge_other "2147483648 - ${challenge_secret_of}")
    string(APPEND challenge_answers
      "${challenge_name}\t${challenge_folder_of}\t${challenge_secret_of}\t${challenge_secret_of} ${challenge_other}\n")
  endforeach()
  if(NOT CHALLENGE_KEY_FILE)
    message(STATUS "Challenge: the secrets can be derived from the names alone; "
      "-D CHALLENGE_KEY_FILE=<a file with a phrase of your own> makes them yours.")
  endif()
endmacro()

if(CMAKE_SCRIPT_MODE_FILE)
  challenge_plan()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo_append "${challenge_answers}")
  return()
endif()

set(CHALLENGE_FOR "" CACHE STRING
  "The learners to make 05-try challenges for: names separated by ;")
set(CHALLENGE_KEY_FILE "" CACHE FILEPATH
  "A file holding the teacher's phrase that is mixed into the challenges' secrets (by default none)")

if(CHALLENGE_FOR STREQUAL "")
  add_custom_target(challenge
    COMMAND "${CMAKE_COMMAND}" -E echo "Name the learners: cmake --preset challenge -D \"CHALLENGE_FOR=Ada;Grace;Alan\""
    COMMAND "${CMAKE_COMMAND}" -E false
    VERBATIM)
  return()
endif()

# Optimised, so that the machine code does not follow the source line by line.
if(NOT multi_config AND NOT CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  message(FATAL_ERROR "The challenge is built optimised: configure with "
    "-D CMAKE_BUILD_TYPE=Release (the challenge preset does).")
endif()

challenge_plan()
if(CHALLENGE_KEY_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CHALLENGE_KEY_FILE}")
endif()
set(challenge_dir "${PROJECT_BINARY_DIR}/challenge")
file(MAKE_DIRECTORY "${challenge_dir}")
# Readable by the teacher alone, from before the answers are in it.
file(TOUCH "${challenge_dir}/answers.txt")
file(CHMOD "${challenge_dir}/answers.txt" PERMISSIONS OWNER_READ OWNER_WRITE)
file(WRITE "${challenge_dir}/answers.txt" "${challenge_answers}")

add_custom_target(challenge ALL)
set(challenge_index 0)
foreach(challenge_folder_of IN LISTS challenge_folders)
  list(GET challenge_secrets ${challenge_index} challenge_secret_of)
  math(EXPR challenge_index "${challenge_index} + 1")
  math(EXPR challenge_square "${challenge_secret_of} * ${challenge_secret_of}")
  set(challenge_target challenge-${challenge_index})
  add_executable(${challenge_target} programs/05-try.cpp)
  # The build's value alone: the environment variable would give it away.
  target_compile_definitions(${challenge_target} PRIVATE "TRY_EXPECTED=\"${challenge_square}\""
    TRY_NO_ENVIRONMENT)
  set_target_properties(${challenge_target} PROPERTIES OUTPUT_NAME 05-try
    RUNTIME_OUTPUT_DIRECTORY "${challenge_dir}/${challenge_folder_of}$<0:>")
  # No debug info, whatever the flags say, and no symbol table.
  if(MSVC)
    target_link_options(${challenge_target} PRIVATE /DEBUG:NONE)
  else()
    target_compile_options(${challenge_target} PRIVATE -g0)
    if(APPLE)
      add_custom_command(TARGET ${challenge_target} POST_BUILD
        COMMAND "${CMAKE_STRIP}" "$<TARGET_FILE:${challenge_target}>" VERBATIM)
    else()
      target_link_options(${challenge_target} PRIVATE -s)
    endif()
  endif()
  add_dependencies(challenge ${challenge_target})
endforeach()
list(LENGTH challenge_folders challenge_count)
message(STATUS "Challenge: 05-try for ${challenge_count} learners in ${challenge_dir}, "
  "the answers in answers.txt there")
