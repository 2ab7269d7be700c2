# check_rules_documented.cmake's own failure paths, on copies of its inputs
# with one thing wrong each (in WORK): the documented table's first row
# with the other severity, without that row, with it twice; the fixture
# table (rule_fixtures.cmake) without the row of that rule or naming
# another test for it; a document that names a rule the catalogue lacks.
# The inputs as they are pass. Run with -DTOOL -DEMULATOR -DTABLE
# -DFIXTURES -DDOCS as validate_rules_documented, -DCHECK=<check_rules_documented.cmake>
# and -DWORK=<a folder for the copies>.
include("${CMAKE_CURRENT_LIST_DIR}/expect_refused.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# The check on these inputs: rc, out and err.
function(check table fixtures docs)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DTOOL=${TOOL}" "-DEMULATOR=${EMULATOR}" "-DTABLE=${table}"
                          "-DFIXTURES=${fixtures}" "-DDOCS=${docs}" -P "${CHECK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# A copy of `from` in WORK/name with the text `find` replaced (it must be
# there); forge_re: with the regular expression `find` replaced.
function(forge from name find replace)
  file(READ "${from}" text)
  string(FIND "${text}" "${find}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${from} does not hold: ${find}")
  endif()
  string(REPLACE "${find}" "${replace}" text "${text}")
  file(WRITE "${WORK}/${name}" "${text}")
endfunction()
function(forge_re from name find replace)
  file(READ "${from}" text)
  string(REGEX MATCH "${find}" found "${text}")
  if(NOT found)
    message(FATAL_ERROR "${from} has nothing that matches ${find}")
  endif()
  string(REGEX REPLACE "${find}" "${replace}" text "${text}")
  file(WRITE "${WORK}/${name}" "${text}")
endfunction()

check("${TABLE}" "${FIXTURES}" "${DOCS}")
se_expect_passed("the inputs as they are")

# The table's first row: its rule, severity and test.
file(READ "${TABLE}" text)
string(REGEX MATCH "\n\\| `([^`]+)` \\| (error|warning) \\| `validate_([a-z0-9_]+)` \\|[^\n]*" row "${text}")
set(rule "${CMAKE_MATCH_1}")
set(severity "${CMAKE_MATCH_2}")
set(test "${CMAKE_MATCH_3}")
if(NOT rule)
  message(FATAL_ERROR "${TABLE}: no row of the table of rules found")
endif()
string(REPLACE "." "\\." rule_re "${rule}")
if(severity STREQUAL "error")
  set(other "warning")
else()
  set(other "error")
endif()

forge("${TABLE}" severity.md "\n| `${rule}` | ${severity} |" "\n| `${rule}` | ${other} |")
check("${WORK}/severity.md" "${FIXTURES}" "${WORK}/severity.md")
se_expect_refused("a row with the other severity" "  ${rule}: the row says ${other}, sem-host list-rules ${severity}")

forge("${TABLE}" no-row.md "${row}" "")
check("${WORK}/no-row.md" "${FIXTURES}" "${WORK}/no-row.md")
se_expect_refused("a rule without a row" "  ${rule} (${severity}) is in the catalogue and has no row")

forge("${TABLE}" two-rows.md "${row}" "${row}${row}")
check("${WORK}/two-rows.md" "${FIXTURES}" "${WORK}/two-rows.md")
se_expect_refused("a rule with two rows" "  ${rule} has two rows")

forge_re("${FIXTURES}" no-fixture-row.cmake "\n *se_rule_[a-z]+\\(${rule_re} [^\n]*" "")
check("${TABLE}" "${WORK}/no-fixture-row.cmake" "${DOCS}")
se_expect_refused("a rule without a fixture row" "  ${rule}: tests/validate/rule_fixtures.cmake has no row for it")

forge_re("${FIXTURES}" other-test.cmake "(\n *se_rule_[a-z]+\\(${rule_re}) +[a-z0-9_]+" "\\1 another_test")
check("${TABLE}" "${WORK}/other-test.cmake" "${DOCS}")
se_expect_refused("a fixture row naming another test"
                  "  ${rule}: the row names validate_${test}, tests/validate/rule_fixtures.cmake validate_another_test")

string(REGEX MATCH "^[a-z0-9]+" group "${rule}")
file(WRITE "${WORK}/names.md" "See `${group}.no-such-rule`.\n")
check("${TABLE}" "${FIXTURES}" "${DOCS};${WORK}/names.md")
se_expect_refused("a document naming no rule" "  ${WORK}/names.md names rule ${group}.no-such-rule, which is not in the catalogue")
