# check_rules_shown.cmake's own failure paths: with the rows of
# rule_fixtures.cmake (SHOWN, as validate_every_rule_shown_failing gets
# them) the check passes; without the row of a rule of the catalogue, and
# with a row for a rule the catalogue lacks, it fails naming the rule.
# Run with -DTOOL -DEMULATOR -DLEG -DSHOWN as that test, and -DCHECK=<check_rules_shown.cmake>.
include("${CMAKE_CURRENT_LIST_DIR}/expect_refused.cmake")

# The check on these rows: rc, out and err.
function(check shown)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DTOOL=${TOOL}" "-DEMULATOR=${EMULATOR}" "-DLEG=${LEG}" "-DSHOWN=${shown}"
                          -P "${CHECK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

check("${SHOWN}")
se_expect_passed("the rows as they are")

# Without the first row.
string(REPLACE "|" ";" rows "${SHOWN}")
list(GET rows 0 first)
string(REGEX MATCH "^[^=]+" rule "${first}")
list(REMOVE_AT rows 0)
string(REPLACE ";" "|" without "${rows}")
check("${without}")
se_expect_refused("a rule without a row" "  ${rule} has no fixture that shows it failing")

# With a row for no rule of the catalogue.
check("${SHOWN}|load.no-such-rule=validate_not_a_module")
se_expect_refused("a row for a rule the catalogue lacks" "  load.no-such-rule has a row but is not in the catalogue")
