# se_add_module_test: the validator and a run of a module file as CTest
# tests. Installed with the framework's package beside se_add_module
# (find_package(se_sdk2) gives both) and used by this tree's examples.
#
#   se_add_module_test(TARGET [STRICT] [SANDBOX] [RULES glob...]
#                      [PROCESS argument...] [REFERENCE file.wav])
#
# TARGET is a module built with se_add_module. It registers, in the calling
# folder (enable_testing() there or above, or include(CTest)):
# - TARGET.validate: `sem-host validate <the file>`, with --strict for
#   STRICT and one `--only GLOB` for each of RULES (tools/README.md,
#   "sem-host validate"); it passes when the verdict is exit code 0;
# - TARGET.process, when PROCESS or REFERENCE is given: `sem-host process
#   <the file> argument...` (--signal, --set, --block, ...: tools/README.md,
#   "sem-host process"), with `--reference <file>` for REFERENCE (a path
#   relative to the calling folder's sources; its tolerance, and --check,
#   go with the PROCESS arguments); it passes when the run exits 0. A module
#   without audio pins has no process run.
# With SANDBOX both runs take --sandbox (tools/README.md, "Running a module
# you do not trust"; on win32 the Wine runner makes the sandbox around the
# command). Where the machine cannot make it (sem-host, or the runner, ends
# with exit code 6 saying "the module was not run"), the test is skipped
# with that line, never run unconfined.
# Both run sem-host of the package (SE_SEM_HOST: in this tree the built one),
# on win32 under the toolchain's CMAKE_CROSSCOMPILING_EMULATOR (the package's
# wine-run.sh), through se_module_test_run.cmake beside this file, which also
# wants the run's closing line (Wine may report 0 for a program that died).
# Each test carries the label of the command (validate, process); set more
# properties with set_tests_properties afterwards.
include_guard(GLOBAL)
set_property(GLOBAL PROPERTY SE_MODULE_TEST_RUNNER "${CMAKE_CURRENT_LIST_DIR}/se_module_test_run.cmake")

function(se_add_module_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT;SANDBOX" "REFERENCE" "RULES;PROCESS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "se_add_module_test(${target}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "se_add_module_test(${target}): no target ${target} (se_add_module(${target} ...) first)")
  endif()
  if(NOT SE_SEM_HOST)
    message(FATAL_ERROR "se_add_module_test(${target}): SE_SEM_HOST is not set (find_package(se_sdk2 CONFIG REQUIRED) sets it)")
  endif()
  get_property(runner GLOBAL PROPERTY SE_MODULE_TEST_RUNNER)
  set(run -P "${runner}" -- ${CMAKE_CROSSCOMPILING_EMULATOR} "${SE_SEM_HOST}")
  set(sandbox "")
  if(arg_SANDBOX)
    set(sandbox --sandbox)
    set(run -DSANDBOX=ON ${run})
  endif()

  set(validate validate ${sandbox})
  if(arg_STRICT)
    list(APPEND validate --strict)
  endif()
  foreach(glob IN LISTS arg_RULES)
    list(APPEND validate --only "${glob}")
  endforeach()
  add_test(NAME ${target}.validate COMMAND ${CMAKE_COMMAND} -DCOMMAND=validate ${run} ${validate} "$<TARGET_FILE:${target}>")
  set_tests_properties(${target}.validate PROPERTIES LABELS validate)
  set(tests ${target}.validate)

  if(arg_PROCESS OR arg_REFERENCE)
    set(process process ${sandbox} "$<TARGET_FILE:${target}>" ${arg_PROCESS})
    if(arg_REFERENCE)
      get_filename_component(reference "${arg_REFERENCE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND process --reference "${reference}")
    endif()
    add_test(NAME ${target}.process COMMAND ${CMAKE_COMMAND} -DCOMMAND=process ${run} ${process})
    set_tests_properties(${target}.process PROPERTIES LABELS process)
    list(APPEND tests ${target}.process)
  endif()
  if(arg_SANDBOX)
    # The runner's line for a sandbox this machine cannot make.
    set_tests_properties(${tests} PROPERTIES SKIP_REGULAR_EXPRESSION "se_add_module_test: skipped: --sandbox cannot be made")
  endif()
endfunction()
