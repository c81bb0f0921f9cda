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
# or makes a key file, 64 random hexadecimal digits readable by its owner alone:
#   cmake -D CHALLENGE_NEW_KEY=<file> -P Challenge.cmake
#
# The secret is odd, from 1001 to 46339: its square is a positive 32-bit int,
# and exactly two inputs from 1 to 2147483647 make that sum (the secret, and
# 2147483648 minus it: their squares are the same modulo 2^32).
#
# The rule that turns a name into a secret is here, in the open: anyone with the
# source can follow it. A key that only the teacher knows, read from a file (so
# that it is in no command line, shell history or CMake cache), is mixed in, and
# then the secrets cannot be worked out from the names. A learner can test
# guesses at the key against their own executable (its layout comes from the
# same digest), so a short key is refused. Without a key, a class is refused
# unless CHALLENGE_WITHOUT_KEY says so, for that one configure, and answers.txt
# then says so at its top.
#
# The secrets reach the compiler in a header of each learner's, in a folder
# that only the teacher can read, and the build folder becomes the teacher's
# alone: no command line, world-readable file or log holds an expected value.
#
# Each learner's 05-try also has a layout of its own: a source file made here,
# linked before 05-try's, puts data, constants and code of sizes drawn from the
# same digest as the secret (other bits of it) before 05-try's own, so that the
# expected value, the strings and the code lie at other addresses in each
# learner's executable, and one learner's commands do not work on another's.
# That stops a learner from copying a classmate's addresses, not from writing a
# method once (docs/challenge.md says which).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25) # an empty name is a name (CMP0007)
endif()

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

# Sets variable to the secret of a name, in its draw (1, 2, ...): odd, from
# 1001 to 46339 (22670 numbers), from the first 32 bits of SHA-256 of the key,
# a line feed and the name (and, from the second draw on, a line feed and the
# draw's number).
function(challenge_secret variable key name draw)
  if(draw EQUAL 1)
    string(SHA256 digest "${key}\n${name}")
  else()
    string(SHA256 digest "${key}\n${name}\n${draw}")
  endif()
  string(SUBSTRING "${digest}" 0 8 bits)
  math(EXPR secret "1001 + 2 * (0x${bits} % 22670)")
  set(${variable} ${secret} PARENT_SCOPE)
endfunction()

# Sets variable to the text of the key in file, read once: a file name such as
# bash's <(...) gives, a pipe, can be read only once, and CMake's file(READ)
# takes it for empty. Fails where there is no file, or no file that the user
# may read, and where the key is too short to be safe.
function(challenge_read_key variable file)
  if(IS_DIRECTORY "${file}")
    challenge_fail("CHALLENGE_KEY_FILE: \"${file}\" is a folder: name the file that holds "
      "your key.")
  endif()
  if(CMAKE_HOST_WIN32)
    if(NOT EXISTS "${file}")
      challenge_fail("CHALLENGE_KEY_FILE: there is no file \"${file}\".")
    endif()
    file(READ "${file}" key)
  else()
    execute_process(COMMAND cat -- "${file}" OUTPUT_VARIABLE key RESULT_VARIABLE failed
      ERROR_QUIET)
    if(failed)
      # CMake's EXISTS asks whether the file can be read; test -e, whether it is there.
      execute_process(COMMAND test -e "${file}" RESULT_VARIABLE missing)
      if(missing)
        challenge_fail("CHALLENGE_KEY_FILE: there is no file \"${file}\".")
      endif()
      challenge_fail("CHALLENGE_KEY_FILE: cannot read \"${file}\": the file is there, but you "
        "may not read it (ls -l shows who may).")
    endif()
  endif()
  string(STRIP "${key}" key)
  if(key STREQUAL "")
    challenge_fail("CHALLENGE_KEY_FILE: \"${file}\" is empty: write a phrase of your own into "
      "it, one that no learner could guess.")
  endif()
  # Different characters, so that a key of one letter repeated is not taken
  # for a long one.
  string(LENGTH "${key}" length)
  set(different "")
  math(EXPR last "${length} - 1")
  foreach(index RANGE ${last})
    string(SUBSTRING "${key}" ${index} 1 character)
    string(FIND "${different}" "${character}" found)
    if(found EQUAL -1)
      string(APPEND different "${character}")
    endif()
  endforeach()
  string(LENGTH "${different}" kinds)
  if(length LESS 20 OR kinds LESS 8)
    challenge_fail("CHALLENGE_KEY_FILE: the key in \"${file}\" is too weak to be safe: "
      "${length} characters (${kinds} different), where a key needs 20 or more, of 8 different "
      "characters or more. Each learner's 05-try lets them test guesses at the key on their "
      "own, over a million a second, and the key that falls gives away every classmate's "
      "secret. Make a strong one, 64 random hexadecimal digits in a file readable by you alone: "
      "cmake -D CHALLENGE_NEW_KEY=<a new file> -P \"${CMAKE_CURRENT_FUNCTION_LIST_FILE}\" "
      "(docs/challenge.md).")
  endif()
  set(${variable} "${key}" PARENT_SCOPE)
endfunction()

# Writes a new key, 64 hexadecimal digits from the system's random source, into
# file, readable by its owner alone from the start: it is written in a folder of
# the owner's alone and then moved into place. An existing file is kept: a new
# key would draw every secret anew.
function(challenge_new_key file)
  if(file STREQUAL "")
    challenge_fail("CHALLENGE_NEW_KEY: name the file to make: -D CHALLENGE_NEW_KEY=<a new file>.")
  endif()
  set(there FALSE)
  if(EXISTS "${file}" OR IS_DIRECTORY "${file}" OR IS_SYMLINK "${file}")
    set(there TRUE)
  elseif(NOT CMAKE_HOST_WIN32)
    execute_process(COMMAND test -e "${file}" RESULT_VARIABLE missing)
    if(NOT missing)
      set(there TRUE)
    endif()
  endif()
  if(there)
    challenge_fail("CHALLENGE_NEW_KEY: \"${file}\" is there already, and is kept: with "
      "another key, every learner's secret is another. Name a new file (or delete that one first).")
  endif()
  if(NOT EXISTS /dev/urandom)
    challenge_fail("CHALLENGE_NEW_KEY: this system has no /dev/urandom to draw a key from "
      "(Linux and macOS have one): write 20 characters or more, drawn at random, into the file "
      "with an editor.")
  endif()
  file(READ /dev/urandom key LIMIT 32 HEX)
  set(private "${file}.new")
  file(REMOVE_RECURSE "${private}")
  file(MAKE_DIRECTORY "${private}")
  file(CHMOD "${private}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(WRITE "${private}/key" "${key}\n")
  file(CHMOD "${private}/key" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(RENAME "${private}/key" "${file}" NO_REPLACE)
  file(REMOVE_RECURSE "${private}")
  message(STATUS "Challenge: a new key, 64 random hexadecimal digits, in \"${file}\", "
    "readable by you alone. Keep it: with it, the same names get the same secrets.")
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
# challenge_folders, challenge_secrets (lists, one item per learner),
# challenge_key and challenge_answers (the text of answers.txt); fails on a
# list that CMake splits otherwise than its ";" do, on a name that cannot be
# made a folder, and on two names that would share a folder. A name whose
# secret an earlier name of the list has taken gets its next draw: the same
# key and list give the same secrets, every time.
macro(challenge_plan)
  set(challenge_key "")
  if(NOT CHALLENGE_KEY_FILE AND NOT challenge_without_key)
    challenge_fail("CHALLENGE_KEY_FILE: a class's challenges need a key. Without one, the "
      "secrets follow from the names alone: the rule, in cmake/Challenge.cmake, is in every "
      "learner's copy of the project, and anyone could work out a classmate's password from "
      "the name. Make a key file, readable by you alone: cmake -D CHALLENGE_NEW_KEY=<a new file> "
      "-P cmake/Challenge.cmake, and name it: -D CHALLENGE_KEY_FILE=<the file> "
      "(docs/challenge.md). To make the challenges without a key all the same (a trial, or "
      "the lesson's example), -D CHALLENGE_WITHOUT_KEY=ON, which holds for that configure alone.")
  endif()
  if(CHALLENGE_KEY_FILE)
    challenge_read_key(challenge_key "${CHALLENGE_KEY_FILE}")
  endif()
  if(CHALLENGE_FOR STREQUAL "")
    challenge_refuse("name the learners, separated by \";\": -D \"CHALLENGE_FOR=Ada;Grace;Alan\"")
  endif()
  # A "[" keeps the ";" after it, up to its "]", from separating items of a
  # CMake list, and so does a "\" before one: such a list holds other names
  # than those written.
  string(REGEX REPLACE "[^;]" "" challenge_separators "${CHALLENGE_FOR}")
  string(LENGTH "${challenge_separators}" challenge_written)
  math(EXPR challenge_written "${challenge_written} + 1")
  list(LENGTH CHALLENGE_FOR challenge_count)
  if(NOT challenge_count EQUAL challenge_written)
    set(challenge_found "")
    foreach(challenge_name IN LISTS CHALLENGE_FOR)
      if(challenge_found)
        string(APPEND challenge_found ", ")
      endif()
      string(APPEND challenge_found "\"${challenge_name}\"")
    endforeach()
    challenge_refuse("its \";\" separate ${challenge_written} names, but CMake reads "
      "${challenge_count}: ${challenge_found}. A \"[\" without its \"]\", or a \"\\\" before a "
      "\";\", keeps the \";\" after it from separating names: write the names without them.")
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
    set(challenge_draw 1)
    challenge_secret(challenge_secret_of "${challenge_key}" "${challenge_name}" 1)
    list(FIND challenge_secrets ${challenge_secret_of} challenge_other)
    while(challenge_other GREATER -1)
      math(EXPR challenge_draw "${challenge_draw} + 1")
      challenge_secret(challenge_secret_of "${challenge_key}" "${challenge_name}" ${challenge_draw})
      list(FIND challenge_secrets ${challenge_secret_of} challenge_other)
    endwhile()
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

# CHALLENGE_WITHOUT_KEY holds for the configure that gives it, and no other: it
# is taken out of the cache here, so that the next configure of a class without
# a key is refused again. (Where a build made before kept it as an option, with
# that option's help text, it was not given to this configure.)
get_property(challenge_without_key_help CACHE CHALLENGE_WITHOUT_KEY PROPERTY HELPSTRING)
if(challenge_without_key_help MATCHES "^Make the challenges without a key")
  set(challenge_without_key OFF)
else()
  set(challenge_without_key "${CHALLENGE_WITHOUT_KEY}")
endif()
unset(CHALLENGE_WITHOUT_KEY CACHE)

if(CMAKE_SCRIPT_MODE_FILE)
  if(DEFINED CHALLENGE_NEW_KEY)
    challenge_new_key("${CHALLENGE_NEW_KEY}")
    return()
  endif()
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
# A key given as a pipe or a device (bash's <(...) gives /dev/fd/63) was read
# once, here, and is gone: the cache forgets its name, and the build does not
# watch it. A file's changes configure again.
if(CHALLENGE_KEY_FILE MATCHES "^/(dev|proc)/")
  unset(CHALLENGE_KEY_FILE CACHE)
elseif(CHALLENGE_KEY_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CHALLENGE_KEY_FILE}")
endif()
# The build folder holds every learner's expected value, in the headers below,
# the object files and the executables: it becomes the teacher's alone before
# any of them is written.
file(CHMOD "${PROJECT_BINARY_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(challenge_dir "${PROJECT_BINARY_DIR}/challenge")
set(challenge_private "${PROJECT_BINARY_DIR}/challenge-expected")
file(MAKE_DIRECTORY "${challenge_dir}" "${challenge_private}")
file(CHMOD "${challenge_dir}" "${challenge_private}"
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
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

# Writes file, a header that defines a learner's expected value for 05-try,
# readable by its owner alone, unless it holds that already (so that a
# configure again rebuilds nothing).
function(challenge_expected_header file square)
  file(WRITE "${file}.new" "// A learner's expected value, made by cmake/Challenge.cmake. The compiler is
// given this file's name, not the value, which no command line then shows.
#define TRY_EXPECTED \"${square}\"
#define TRY_NO_ENVIRONMENT
")
  file(CHMOD "${file}.new" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.new")
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE)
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
  set(challenge_header "${challenge_private}/${challenge_index}.h")
  challenge_expected_header("${challenge_header}" ${challenge_square})
  set(challenge_target challenge-${challenge_index})
  # The layout first: the linker lays out each section's parts in this order.
  add_executable(${challenge_target} "${challenge_layout}" programs/05-try.cpp)
  # The build's value alone, from the header (the environment variable would
  # give it away).
  if(MSVC)
    target_compile_options(${challenge_target} PRIVATE "/FI${challenge_header}")
  else()
    target_compile_options(${challenge_target} PRIVATE -include "${challenge_header}")
  endif()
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
list(LENGTH challenge_names challenge_count)
string(REPLACE ";" "\", \"" challenge_named "\"${challenge_names}\"")
message(STATUS "Challenge: 05-try for ${challenge_count} learners, ${challenge_named}, in "
  "${challenge_dir}, the answers in answers.txt there; ${PROJECT_BINARY_DIR} is yours alone")
