# The challenge: 05-try for each learner named in CHALLENGE_FOR, stripped, with
# an expected value of its own, the square of a secret drawn from the name.
# The learner gets build-challenge/challenge/<folder>/05-try and must find the
# password; the teacher keeps build-challenge/challenge/answers.txt.
#
#   cmake --preset challenge -D "CHALLENGE_FOR=Ada;Grace;Alan" -D CHALLENGE_KEY_FILE=<file>
#   cmake --build --preset challenge
#
# Included by CMakeLists.txt, it adds the target challenge. As a script, it
# prints what answers.txt would hold, or why the names are refused, and builds
# nothing:
#   cmake -D "CHALLENGE_FOR=Ada;Grace" -D CHALLENGE_KEY_FILE=<file> -P Challenge.cmake
#
# The secret is odd, from 1001 to 46339: its square is a positive 32-bit int,
# and exactly two inputs from 1 to 2147483647 make that sum (the secret, and
# 2147483648 minus it: their squares are the same modulo 2^32).
#
# The rule that turns a name into a secret is here, in the open: anyone with the
# source can follow it. A key that only the teacher knows, read from a file (so
# that it is in no command line, shell history or CMake cache), is mixed in, and
# then the secrets cannot be worked out from the names. Without a key, a class
# is refused unless CHALLENGE_WITHOUT_KEY says so, and answers.txt then says so
# at its top.
#
# Each learner's 05-try also has a layout of its own: a source file made here,
# linked before 05-try's, puts data, constants and code of sizes drawn from the
# same digest as the secret (other bits of it) before 05-try's own, so that the
# expected value, the strings and the code lie at other addresses in each
# learner's executable, and one learner's commands do not work on another's.

# Fails with the texts given, joined, as one line (a line that starts with a
# blank is one that CMake does not wrap).
function(challenge_fail)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(index RANGE ${last})
    string(APPEND text "${ARGV${index}}") # ARGN would split a text at its ";"
  endforeach()
  message(FATAL_ERROR " ${text}")
endfunction()
# Fails with the texts given, joined, about CHALLENGE_FOR.
function(challenge_refuse)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(index RANGE ${last})
    string(APPEND text "${ARGV${index}}")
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

# Writes file, the source of a learner's layout, unless it holds that already:
# data words (nonzero, so that they lie in .data, before the expected value),
# constant words (in the read-only data, before the strings) and a function of
# code lines (before check_password), as many as words, constants and lines say.
# Their values come from SHA-256 of the key, the name and what they are for.
function(challenge_layout_source file key name words constants lines)
  set(seed "${key}\n${name}\nlayout")
  foreach(part data constants)
    if(part STREQUAL "data")
      set(count ${words})
    else()
      set(count ${constants})
    endif()
    set(values "")
    math(EXPR last "(${count} - 1) / 8")
    foreach(block RANGE ${last})
      string(SHA256 digest "${seed}\n${part}\n${block}")
      foreach(offset RANGE 0 56 8)
        math(EXPR index "${block} * 8 + ${offset} / 8")
        if(index LESS count)
          string(SUBSTRING "${digest}" ${offset} 8 word)
          if(index EQUAL 0)
            string(APPEND values "\n    ")
          elseif(index MATCHES "[05]$")
            string(APPEND values ",\n    ")
          else()
            string(APPEND values ", ")
          endif()
          string(APPEND values "0x${word}u")
        endif()
      endforeach()
    endforeach()
    set(${part}_values "${values}")
  endforeach()
  set(code "")
  math(EXPR last "${lines} - 1")
  foreach(line RANGE ${last})
    string(SHA256 digest "${seed}\ncode\n${line}")
    string(SUBSTRING "${digest}" 0 6 target)
    string(SUBSTRING "${digest}" 6 6 source)
    string(SUBSTRING "${digest}" 12 6 constant)
    string(SUBSTRING "${digest}" 18 1 operation)
    math(EXPR target "0x${target} % ${words}")
    math(EXPR source "0x${source} % ${words}")
    math(EXPR constant "0x${constant} % ${constants}")
    math(EXPR operation "0x${operation} % 3")
    list(GET challenge_layout_operations ${operation} operation)
    string(APPEND code
      "    words[${target}] = words[${source}] ${operation} challenge_constants[${constant}];\n")
  endforeach()
  file(WRITE "${file}.new" "// A learner's layout, made by cmake/Challenge.cmake: linked before 05-try's own,
// these move 05-try's variables, strings and functions to addresses of this
// learner's alone.
#include <cstdint>

extern std::uint32_t challenge_words[${words}];
extern const std::uint32_t challenge_constants[${constants}];
void challenge_code();

std::uint32_t challenge_words[${words}] = {${data_values}};

const std::uint32_t challenge_constants[${constants}] = {${constants_values}};

void challenge_code()
{
    volatile std::uint32_t *words = challenge_words;
${code}}
")
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.new")
endfunction()
set(challenge_layout_operations "+" "-" "^")

# Sets words, constants and lines in the caller's scope to the sizes of a
# learner's layout (each from 1 to 1023, lines from 1 to 256), from bits 32 to
# 63 of the digest whose first 32 make the secret: the layout tells nothing of
# the secret.
function(challenge_layout_sizes key name)
  string(SHA256 digest "${key}\n${name}")
  string(SUBSTRING "${digest}" 8 3 bits)
  math(EXPR words "1 + 0x${bits} % 1023")
  string(SUBSTRING "${digest}" 11 3 bits)
  math(EXPR constants "1 + 0x${bits} % 1023")
  string(SUBSTRING "${digest}" 14 2 bits)
  math(EXPR lines "1 + 0x${bits}")
  set(words ${words} PARENT_SCOPE)
  set(constants ${constants} PARENT_SCOPE)
  set(lines ${lines} PARENT_SCOPE)
endfunction()

# Reads the names and the key and sets, in the caller's scope, challenge_names,
# challenge_folders, challenge_secrets (lists, one item per learner) and
# challenge_answers (the text of answers.txt); fails on a name that cannot be
# made a folder, and on two names that would share a folder or a secret.
macro(challenge_plan)
  set(challenge_key "")
  if(NOT CHALLENGE_KEY_FILE AND NOT CHALLENGE_WITHOUT_KEY)
    challenge_fail("CHALLENGE_KEY_FILE: a class's challenges need a key. Without one, the "
      "secrets follow from the names alone: the rule, in cmake/Challenge.cmake, is in every "
      "learner's copy of the project, and anyone could work out a classmate's password from "
      "the name. Write a phrase of your own into a file, with an "
      "editor, make it readable by you alone, and name it: -D CHALLENGE_KEY_FILE=<the file> "
      "(docs/challenge.md). To make the challenges without a key all the same (a trial, or "
      "the lesson's example), -D CHALLENGE_WITHOUT_KEY=ON.")
  endif()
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
  set(challenge_answers "")
  if(NOT CHALLENGE_KEY_FILE)
    set(challenge_answers "# Made without a key (CHALLENGE_WITHOUT_KEY): anyone with the source can work out these secrets from the names.\n")
  endif()
  string(APPEND challenge_answers "# The 05-try challenges: each learner's folder, secret, and the two passwords that 05-try takes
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
option(CHALLENGE_WITHOUT_KEY
  "Make the challenges without a key: anyone with the source can work out the secrets from the names" OFF)

if(CHALLENGE_FOR STREQUAL "")
  add_custom_target(challenge
    COMMAND "${CMAKE_COMMAND}" -E echo "Name the learners, and your key: cmake --preset challenge -D \"CHALLENGE_FOR=Ada;Grace;Alan\" -D CHALLENGE_KEY_FILE=<file> (docs/challenge.md)"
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
# Sets variable to number, or, if the list taken holds it, to the next number
# after it, from 1 to most and round again, that the list does not hold (while
# there is one).
function(challenge_untaken variable number most taken)
  list(LENGTH taken count)
  if(count LESS most)
    list(FIND taken ${number} found)
    while(found GREATER -1)
      math(EXPR number "${number} % ${most} + 1")
      list(FIND taken ${number} found)
    endwhile()
  endif()
  set(${variable} ${number} PARENT_SCOPE)
endfunction()

# The data words and code lines of the layouts so far: each learner's differ
# from the others', so that, with what comes before them the same, no two
# learners of a class find the expected value at the same address, nor at the
# same place within a page of 4 KiB, nor check_password at the same address.
set(challenge_data_sizes "")
set(challenge_code_sizes "")
foreach(challenge_folder_of IN LISTS challenge_folders)
  list(GET challenge_secrets ${challenge_index} challenge_secret_of)
  list(GET challenge_names ${challenge_index} challenge_name)
  math(EXPR challenge_index "${challenge_index} + 1")
  math(EXPR challenge_square "${challenge_secret_of} * ${challenge_secret_of}")
  challenge_layout_sizes("${challenge_key}" "${challenge_name}")
  challenge_untaken(words ${words} 1023 "${challenge_data_sizes}")
  challenge_untaken(lines ${lines} 256 "${challenge_code_sizes}")
  list(APPEND challenge_data_sizes ${words})
  list(APPEND challenge_code_sizes ${lines})
  set(challenge_layout "${PROJECT_BINARY_DIR}/challenge-layout/${challenge_index}.cpp")
  challenge_layout_source("${challenge_layout}" "${challenge_key}" "${challenge_name}"
    ${words} ${constants} ${lines})
  set(challenge_target challenge-${challenge_index})
  # The layout first: the linker lays out each section's parts in this order.
  add_executable(${challenge_target} "${challenge_layout}" programs/05-try.cpp)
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
