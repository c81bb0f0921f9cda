# This build's facts in one file, <build>/facts.json: where the programs are,
# how they were built and run, and which tools were found. The tour, the
# walk-throughs, the tests (lit's site config), the lesson book and CI read it;
# nothing else carries these facts. A tool that was not found is "" (never its
# <NAME>-NOTFOUND), so that what needs it can say so.
#
# Included last by CMakeLists.txt, when every fact is known.

set(facts_file "${PROJECT_BINARY_DIR}/facts.json")
set(facts_json "{}")

# fact(<key> <value>): a string; fact(<key> LIST <items>...): a list of strings;
# fact(<key> BOOL <value>): true or false; fact(<key> ENVIRONMENT <NAME=value>...):
# an object of environment variables.
function(fact key)
  set(kind STRING)
  set(values "${ARGN}")
  if(ARGV1 MATCHES "^(LIST|BOOL|ENVIRONMENT)$")
    set(kind "${ARGV1}")
    list(REMOVE_AT values 0)
  endif()
  if(kind STREQUAL "BOOL")
    if(values)
      set(json true)
    else()
      set(json false)
    endif()
  elseif(kind STREQUAL "LIST")
    set(json "[]")
    foreach(item IN LISTS values)
      json_string(item "${item}")
      string(JSON length LENGTH "${json}")
      string(JSON json SET "${json}" ${length} "${item}")
    endforeach()
  elseif(kind STREQUAL "ENVIRONMENT")
    set(json "{}")
    foreach(pair IN LISTS values)
      string(FIND "${pair}" "=" equals)
      string(SUBSTRING "${pair}" 0 ${equals} name)
      math(EXPR equals "${equals} + 1")
      string(SUBSTRING "${pair}" ${equals} -1 value)
      json_string(value "${value}")
      string(JSON json SET "${json}" "${name}" "${value}")
    endforeach()
  else()
    if(values MATCHES "-NOTFOUND$")
      set(values "")
    endif()
    json_string(json "${values}")
  endif()
  string(JSON facts_json SET "${facts_json}" "${key}" "${json}")
  set(facts_json "${facts_json}" PARENT_SCOPE)
endfunction()

# text as a JSON string, quotes and all.
function(json_string variable text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${variable} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The flags the programs were compiled with, as the compiler saw them.
get_directory_property(compile_options COMPILE_OPTIONS)
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_config)
list(JOIN compile_options " " compile_options)
string(STRIP "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_config}} ${compile_options}" flags)

# Folders
fact(source "${PROJECT_SOURCE_DIR}")
fact(build "${PROJECT_BINARY_DIR}")
fact(bin "${PROJECT_BINARY_DIR}/bin")
fact(book "${PROJECT_BINARY_DIR}/book")
# The programs, and how they run
fact(programs LIST ${programs})
# Each program's traits (cmake/Programs.cmake): {"inputs": [<files>], "status": <n>}
set(traits_json "{}")
foreach(program IN LISTS programs)
  fact(inputs LIST ${${program}_inputs})
  string(JSON inputs GET "${facts_json}" inputs)
  string(JSON traits_json SET "${traits_json}" "${program}"
    "{\"inputs\": ${inputs}, \"status\": ${${program}_status}}")
endforeach()
string(JSON facts_json REMOVE "${facts_json}" inputs)
string(JSON facts_json SET "${facts_json}" traits "${traits_json}")
fact(exe_suffix "${CMAKE_EXECUTABLE_SUFFIX}")
fact(launcher LIST ${CMAKE_CROSSCOMPILING_EMULATOR})
fact(run_environment ENVIRONMENT ${run_environment})
fact(try_expected "${TRY_EXPECTED}")
# The machine they are built for
fact(system "${CMAKE_SYSTEM_NAME}")
fact(processor "${CMAKE_SYSTEM_PROCESSOR}")
fact(arch "${arch}")
fact(crosscompiling BOOL ${CMAKE_CROSSCOMPILING})
# How they are built
fact(compiler "${CMAKE_CXX_COMPILER_ID}")
fact(compiler_version "${CMAKE_CXX_COMPILER_VERSION}")
fact(cxx "${CMAKE_CXX_COMPILER}")
fact(flags "${flags}")
fact(build_type "${CMAKE_BUILD_TYPE}")
fact(sanitize BOOL ${LESSONS_SANITIZE})
fact(toolchain "${CMAKE_TOOLCHAIN_FILE}")
fact(generator "${CMAKE_GENERATOR}")
# Tools
fact(cmake "${CMAKE_COMMAND}")
fact(python "${Python3_EXECUTABLE}")
fact(book_pythons LIST ${book_pythons})
fact(objdump "${listing_objdump}")
fact(gdb "${GDB}")
fact(gdb_multiarch "${GDB_MULTIARCH}")
fact(lldb "${LLDB}")
fact(filecheck "${FILECHECK}")
fact(lit "${LIT}")
fact(valgrind "${VALGRIND}")

file(WRITE "${facts_file}" "${facts_json}\n")
