# A test of se_add_module_test (se_add_module_test.cmake beside this file):
#
#   cmake -DCOMMAND=validate|process [-DSANDBOX=ON] -P se_module_test_run.cmake -- [EMULATOR] SEM_HOST ARGUMENT...
#
# runs the command after `--`, shows what it printed, and passes when it
# exits 0 and printed the closing line of its sem-host command: validate's
# "result: ... (exit code 0)", process's "ran N samples ...". (Wine may
# report 0 for a program that died; the line is printed only at the end.)
# With SANDBOX (the command takes --sandbox), exit code 6 with the line
# "--sandbox: ...; the module was not run" means this machine cannot make
# the sandbox: the run says "se_add_module_test: skipped: ..." with that
# line, which the test's SKIP_REGULAR_EXPRESSION takes as a skip.
set(closing_validate "\nresult: [^\n]*\\(exit code 0\\)")
set(closing_process "\nran +[0-9]+ samples")
if(NOT DEFINED closing_${COMMAND})
  message(FATAL_ERROR "se_module_test_run.cmake: COMMAND is '${COMMAND}', not validate or process")
endif()
set(command "")
set(after FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "se_module_test_run.cmake: no command after --")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(SANDBOX AND rc EQUAL 6 AND "${out}${err}" MATCHES "--sandbox: [^\n]*the module was not run")
  message("se_add_module_test: skipped: --sandbox cannot be made on this machine: ${CMAKE_MATCH_0}")  # one line
  message(FATAL_ERROR "sem-host ${COMMAND} exited 6: the sandbox cannot be made here (the test is skipped)")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sem-host ${COMMAND} exited ${rc}")
endif()
if(NOT "\n${out}" MATCHES "${closing_${COMMAND}}")
  message(FATAL_ERROR "sem-host ${COMMAND} exited 0 without its closing line (matching '${closing_${COMMAND}}'): it did not finish")
endif()
