# The verdicts of se_add_module_test's runner (cmake/se_module_test_run.cmake):
# a validate run whose verdict is not exit code 0 fails (a fixture that
# trips a rule), and so does a command that exits 0 without the closing
# line of its run, as a program that died under Wine may; the passing runs
# are the tests example_gain.validate and example_gain.process.
# Run with -DRUNNER=<se_module_test_run.cmake> -DEMULATOR=<emulator or empty>
# -DSEM_HOST=<sem-host> -DFAILING=<a module file that fails validate>.
function(expect_failure what pattern)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${what} passes:\n${out}${err}")
  endif()
  if(NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "${what} fails (${rc}), and not saying '${pattern}':\n${out}${err}")
  endif()
  message(STATUS "${what} fails: ${pattern}")
endfunction()

expect_failure("validate of a module that fails a rule" "sem-host validate exited 1"
  -DCOMMAND=validate -P "${RUNNER}" -- ${EMULATOR} "${SEM_HOST}" validate "${FAILING}")
expect_failure("a process run that exits 0 and prints nothing" "sem-host process exited 0 without its closing line"
  -DCOMMAND=process -P "${RUNNER}" -- ${CMAKE_COMMAND} -E true)
expect_failure("a validate run that exits 0 and prints no verdict" "sem-host validate exited 0 without its closing line"
  -DCOMMAND=validate -P "${RUNNER}" -- ${CMAKE_COMMAND} -E echo "result: 3 rules failed (exit code 1)")
# With SANDBOX a sandbox this machine cannot make (exit code 6, "the module
# was not run") is the skip line that the test's SKIP_REGULAR_EXPRESSION
# takes; without SANDBOX the same end is a failure (the test has no skip
# expression then).
# (\073 is the line's ';', which a CMake list would split at.)
set(no_sandbox sh -c "printf 'sem-host: --sandbox: bubblewrap is not on PATH\\073 the module was not run\\n' >&2 && exit 6")
expect_failure("a SANDBOX run on a machine without the sandbox"
  "se_add_module_test: skipped: --sandbox cannot be made on this machine: --sandbox: bubblewrap is not on PATH"
  -DCOMMAND=validate -DSANDBOX=ON -P "${RUNNER}" -- ${no_sandbox})
expect_failure("a run without SANDBOX that ends so" "sem-host validate exited 6"
  -DCOMMAND=validate -P "${RUNNER}" -- ${no_sandbox})
