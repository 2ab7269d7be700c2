# For the tests of the catalogue checks' own failure paths
# (test_check_rules_*.cmake, test_rule_fixtures.cmake), included by them:
# each runs the check with execute_process(... RESULT_VARIABLE rc
# OUTPUT_VARIABLE out ERROR_VARIABLE err) and then judges it with one of
# these.
#
# se_expect_refused(WHAT MESSAGE): the check failed (rc not 0) and said
# MESSAGE (a plain text) in out or err; the test fails otherwise, naming WHAT.
function(se_expect_refused what message)
  string(REPLACE "\r" "" said "${out}${err}")
  if(rc EQUAL 0)
    message(FATAL_ERROR "${what}: the check passed; it must fail saying '${message}'\n${said}")
  endif()
  string(FIND "${said}" "${message}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: the check failed (${rc}) without saying '${message}':\n${said}")
  endif()
  message(STATUS "${what}: refused, saying '${message}'")
endfunction()

# se_expect_passed(WHAT): the check passed.
function(se_expect_passed what)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: the check failed (${rc}):\n${out}${err}")
  endif()
endfunction()
