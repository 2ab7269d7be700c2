# The Wine runner's limits by default are the tool's own: each default of
# tools/sandbox/sandbox_options.h (kDefaultCpuSeconds, kDefaultMemoryMiB,
# kDefaultFileSizeMiB, kDefaultProcesses) is the one cmake/wine-run.sh sets.
#   cmake -DHEADER=... -DRUNNER=... -P check_runner_defaults.cmake
file(READ "${HEADER}" header)
file(READ "${RUNNER}" runner)
foreach(pair IN ITEMS "CpuSeconds;cpu" "MemoryMiB;memory" "FileSizeMiB;file_size" "Processes;processes")
  list(GET pair 0 constant)
  list(GET pair 1 variable)
  if(NOT header MATCHES "kDefault${constant} = ([0-9]+);")
    message(FATAL_ERROR "no kDefault${constant} in ${HEADER}")
  endif()
  set(tool_default "${CMAKE_MATCH_1}")
  if(NOT runner MATCHES "limit_${variable}=([0-9]+)")
    message(FATAL_ERROR "no limit_${variable}= in ${RUNNER}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL tool_default)
    message(FATAL_ERROR "the runner's limit_${variable} is ${CMAKE_MATCH_1}, the tool's kDefault${constant} ${tool_default}")
  endif()
endforeach()
message(STATUS "the runner's limits by default are the tool's")
