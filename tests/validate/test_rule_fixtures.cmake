# rule_fixtures.cmake's own failure paths at configure time: a project of
# its own (in WORK, no languages) stands in for tests/validate/CMakeLists.txt,
# defining se_validate_test and a test for every se_rule_shown row, each
# expecting its rule's verdict, and includes rule_fixtures.cmake (FIXTURES).
# So made it configures; it must not when the first se_rule_shown row's
# test expects only another rule's verdict, or only a '?' verdict of its
# rule, or does not exist, nor with a row of LEGS without a REASON.
# Run with -DFIXTURES=<rule_fixtures.cmake> -DWORK=<a folder> -DGENERATOR=<a generator>.
include("${CMAKE_CURRENT_LIST_DIR}/expect_refused.cmake")

# The se_rule_shown rows: rule and test.
file(STRINGS "${FIXTURES}" rows REGEX "^ *se_rule_shown\\([a-z]")
set(first_rule "")
set(tests "")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^ *se_rule_shown\\(([a-z0-9.-]+) +([a-z0-9_]+)")
    message(FATAL_ERROR "${FIXTURES}: a row not of the form se_rule_shown(RULE TEST ...): ${row}")
  endif()
  if(NOT first_rule)
    set(first_rule "${CMAKE_MATCH_1}")
    set(first_test "${CMAKE_MATCH_2}")
  endif()
  list(APPEND tests "${CMAKE_MATCH_2}")
  list(APPEND tripped_${CMAKE_MATCH_2} "${CMAKE_MATCH_1}=fail")
endforeach()
list(REMOVE_DUPLICATES tests)

# Configures the stand-in project in WORK/name with the first row's test
# expecting `first` (a verdict list; NONE: no such test) and `extra`
# appended: rc, out and err.
function(configure name first extra)
  set(dir "${WORK}/${name}")
  file(REMOVE_RECURSE "${dir}")
  set(text "cmake_minimum_required(VERSION 3.16)\nproject(rule_fixtures_${name} NONE)\nenable_testing()\n")
  string(APPEND text "set(SE_LEG linux-i386)\nset(FX fixtures)\n"
         "add_executable(sem-host IMPORTED)\nset_target_properties(sem-host PROPERTIES IMPORTED_LOCATION /bin/true)\n"
         "function(se_validate_test name file args exit_code tripped)\n"
         "  add_test(NAME validate_\${name} COMMAND sem-host)\n"
         "  set_property(GLOBAL PROPERTY SE_VALIDATE_TRIPPED_\${name} \"\${tripped}\")\n"
         "endfunction()\n")
  foreach(test IN LISTS tests)
    set(tripped "${tripped_${test}}")
    if(test STREQUAL first_test)
      if(first STREQUAL "NONE")
        continue()
      endif()
      set(tripped "${first}")
    endif()
    string(APPEND text "se_validate_test(${test} x \"\" 1 \"${tripped}\")\n")
  endforeach()
  string(APPEND text "include(\"${FIXTURES}\")\n${extra}\n")
  file(WRITE "${dir}/source/CMakeLists.txt" "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${dir}/source" -B "${dir}/build" -G "${GENERATOR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

configure(sound "${tripped_${first_test}}" "")
se_expect_passed("every row's test expecting its rule")

configure(other_rule "other.rule=fail" "")
se_expect_refused("a test that expects another rule" "rule ${first_rule}: validate_${first_test} expects only [other.rule=fail]")

configure(maybe "${first_rule}=fail?" "")
se_expect_refused("a test that only may see the rule" "rule ${first_rule}: validate_${first_test} expects only [${first_rule}=fail?]")

configure(no_test NONE "")
# (The error of this check itself, not the next one's.)
se_expect_refused("a row without its test" "(message):\n  rule ${first_rule}: there is no test validate_${first_test}\n")

configure(legs "${tripped_${first_test}}" "se_rule_shown(${first_rule} ${first_test} LEGS win32)")
se_expect_refused("LEGS without a REASON" "rule ${first_rule}: LEGS without a REASON")
