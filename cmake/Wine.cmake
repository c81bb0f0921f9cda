# Readies Wine for the tests, or stops it after them.
#
# cmake -D action=start -D wineserver=<path> -D wineboot=<path> -D log=<file> -P Wine.cmake
#   starts Wine's server, to stay for a minute after the last program ends (so
#   that each program start does not start a server of its own; if one is
#   running already, it is used as it is), then makes the Wine prefix if there
#   is none yet and starts Wine's own services. Their output goes to a file:
#   they outlive this script, and ctest would wait for them to close its pipes.
# cmake -D action=stop -D wineserver=<path> -P Wine.cmake
#   stops the server, if it still runs.

if(action STREQUAL "start")
  execute_process(COMMAND ${wineserver} --persistent=60
    INPUT_FILE /dev/null OUTPUT_FILE ${log} ERROR_FILE ${log})
  execute_process(COMMAND ${wineboot} --init
    INPUT_FILE /dev/null OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "wineboot --init failed (${status}); see ${log}")
  endif()
elseif(action STREQUAL "stop")
  execute_process(COMMAND ${wineserver} --kill OUTPUT_QUIET ERROR_QUIET)
else()
  message(FATAL_ERROR "action must be start or stop")
endif()
