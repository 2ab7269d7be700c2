# The table of the validator's rules and the fixture test that shows each one
# failing: every rule of the catalogue (severity error or warning) has a row
# here, and the test validate_every_rule_shown_failing, which reads the
# catalogue from `sem-host list-rules`, fails for a rule without one. A row
# names a validate_<test> whose fixture trips that rule and no other (rules it
# blocks are not run); se_rule_shown refuses a row whose test does not expect
# the rule's verdict. A rule that can be shown only in some legs says so with
# LEGS and the REASON it cannot be seen in the others.
#
# se_rule_shown(RULE TEST [LEGS leg...] [REASON text]): the row of a test
# defined elsewhere (tests/validate/CMakeLists.txt).
# se_rule_fixture(RULE TEST FIXTURE ARGS EXIT VERDICT): the row and its test,
# `sem-host validate fx_FIXTURE.sem ARGS` with exit code EXIT and the one
# tripped verdict RULE=VERDICT.
set(SE_RULES_SHOWN "")

function(se_rule_shown rule test)
  cmake_parse_arguments(PARSE_ARGV 2 row "" "REASON" "LEGS")
  if(row_LEGS AND NOT SE_LEG IN_LIST row_LEGS)
    if(NOT row_REASON)
      message(FATAL_ERROR "rule ${rule}: LEGS without a REASON")
    endif()
    set(SE_RULES_SHOWN "${SE_RULES_SHOWN};${rule}=-${row_REASON}" PARENT_SCOPE)
    return()
  endif()
  get_property(tripped GLOBAL PROPERTY SE_VALIDATE_TRIPPED_${test})
  if(NOT TEST validate_${test})
    message(FATAL_ERROR "rule ${rule}: there is no test validate_${test}")
  endif()
  string(REGEX MATCH "(^|;)${rule}=[a-z]+(;|$)" found "${tripped}")  # not a ?-entry
  if(NOT found)
    message(FATAL_ERROR "rule ${rule}: validate_${test} expects only [${tripped}]")
  endif()
  set(SE_RULES_SHOWN "${SE_RULES_SHOWN};${rule}=validate_${test}" PARENT_SCOPE)
endfunction()

macro(se_rule_fixture rule test fixture args exit verdict)
  se_validate_test(${test} "${FX}/${fixture}.sem" "${args}" ${exit} "${rule}=${verdict}")
  se_rule_shown(${rule} ${test})
endmacro()

# load
se_rule_shown(load.exports not_a_module)
se_rule_shown(load.module no_module0)
# exceptions
se_rule_shown(exceptions.entries throws)
# descriptor
se_rule_fixture(descriptor.module0 null_about fx_null_about "" 1 fail)
se_rule_shown(descriptor.texts about_unterminated)
se_rule_fixture(descriptor.about-lines about_trailing_lf fx_about_trailing_lf "--strict" 1 fail)
se_rule_shown(descriptor.identifier prints)
se_rule_fixture(descriptor.property-bits property_bits fx_property_bits "--strict" 1 fail)
se_rule_fixture(descriptor.other-indices module1 fx_module1 "" 1 fail)
se_rule_fixture(descriptor.framework-version no_framework_version fx_no_framework_version "" 1 fail)
se_rule_fixture(descriptor.no-stray-bytes stray_byte fx_stray_byte "" 1 fail)
se_rule_fixture(descriptor.stable-texts descriptor_flips fx_descriptor_flips "" 1 fail)
# factory
se_rule_fixture(factory.null-answers module1_half fx_module1_half "" 1 fail)
se_rule_fixture(factory.distinct shared_object fx_shared_object "" 1 fail)
se_rule_fixture(factory.dsp-record.magic dsp_magic fx_dsp_magic "" 1 fail)
se_rule_fixture(factory.dsp-record.version dsp_version fx_dsp_version "" 1 fail)
se_rule_fixture(factory.dsp-record.host-value dsp_host_value fx_dsp_host_value "" 1 fail)
se_rule_fixture(factory.dsp-record.back-pointer dsp_null_object fx_dsp_null_object "" 1 fail)
se_rule_fixture(factory.dsp-record.reserved dsp_reserved fx_dsp_reserved "" 1 fail)
se_rule_fixture(factory.dsp-record.entries dsp_null_process fx_dsp_null_process "" 1 fail)
se_rule_shown(factory.gui-record.magic bad_magic)
se_rule_fixture(factory.gui-record.version gui_version fx_gui_version "" 1 fail)
se_rule_fixture(factory.gui-record.host-value gui_host_value fx_gui_host_value "" 1 fail)
se_rule_fixture(factory.gui-record.back-pointer gui_null_object fx_gui_null_object "" 1 fail)
se_rule_fixture(factory.gui-record.reserved gui_reserved fx_gui_reserved "" 1 fail)
se_rule_fixture(factory.gui-record.entries gui_null_dispatcher fx_gui_null_dispatcher "" 1 fail)
se_rule_fixture(factory.threads make_race fx_make_race "" 1 fail)
# lifetime
se_rule_shown(lifetime.lent-use keeps_record)
se_rule_shown(lifetime.own-record object_callback)
se_rule_shown(lifetime.during-make make_callback)
se_rule_shown(lifetime.after-null after_null)
se_rule_shown(lifetime.thread second_thread)
# dsp
se_rule_shown(dsp.describe.numbering pin_gap)
se_rule_fixture(dsp.describe.false-untouched false_writes fx_false_writes "" 1 fail)
se_rule_fixture(dsp.describe.fields spare_written fx_spare_written "" 1 fail)
se_rule_fixture(dsp.describe.texts garbage_pin_name fx_garbage_pin_name "" 1 fail)
se_rule_shown(dsp.describe.stable pins_unstable)
se_rule_shown(dsp.describe.codes bad_codes_strict)
se_rule_shown(dsp.describe.choice-lists bad_range_strict)
se_rule_shown(dsp.describe.patch-store patch_store)
se_rule_shown(dsp.lifecycle dsp_hang)
se_rule_shown(dsp.unknown-opcodes unknown_callback)
se_rule_fixture(dsp.pin-indices pin_past_count fx_pin_past_count "" 1 fail)
se_rule_fixture(dsp.process-changed silent_process fx_silent_process "" 1 fail)
# (A second fault of the rule: the entry announced before it is stored.)
se_validate_test(announces_early "${FX}/fx_announces_early.sem" "" 1 "dsp.process-changed=fail"
                 "\"dsp.process-changed\"[^}]*\"fail\"[^}]*DH_PROCESS_CHANGED before it stored its new process entry")
# (A third: the entry swapped, untold, after the 64th call of a long open.)
se_validate_test(swaps_late "${FX}/fx_swaps_late.sem" "" 1 "dsp.process-changed=fail"
                 "\"dsp.process-changed\"[^}]*a long open[^}]*process call 64 [^}]*changed without DH_PROCESS_CHANGED")
se_rule_fixture(dsp.record-kept dsp_reserved_later fx_dsp_reserved_later "" 1 fail)
se_rule_fixture(dsp.event-times late_event fx_late_event "" 1 fail)
se_rule_fixture(dsp.known-opcodes notify_answers fx_notify_answers "" 1 fail)
se_rule_fixture(dsp.unused-arguments idle_hint fx_idle_hint "" 1 fail)
se_rule_fixture(dsp.member-calls runs_any_member fx_runs_any_member "" 4 crash)
# gui
se_rule_fixture(gui.start start_answers fx_start_answers "" 1 fail)
se_rule_shown(gui.pin-change gui_crash)
se_rule_fixture(gui.reentrant-notify nested_notify fx_nested_notify "--strict" 1 fail)
se_rule_fixture(gui.unknown-opcodes gui_unknown_answers fx_gui_unknown_answers "" 1 fail)
se_rule_shown(gui.close gui_pool)
se_rule_fixture(gui.record-kept gui_reserved_later fx_gui_reserved_later "" 1 fail)
se_rule_fixture(gui.known-opcodes request_answers fx_request_answers "" 1 fail)
se_rule_fixture(gui.write-forms int_on_float fx_int_on_float "" 1 fail)
se_rule_fixture(gui.written-values gui_writes_nan fx_gui_writes_nan "" 1 fail)
# (Its two other faults: a choice outside the list, a text without its NUL.)
se_validate_test(gui_choice_outside "${FX}/fx_gui_choice_outside.sem" "" 1 "gui.written-values=fail"
                 "\"gui.written-values\"[^}]*writes the choice 3, which its list '180,360' does not have")
se_validate_test(gui_text_unterminated "${FX}/fx_gui_text_unterminated.sem" "" 1 "gui.written-values=fail"
                 "\"gui.written-values\"[^}]*GH_PIN_WRITE_TEXT of [^}]*\\(input, pin 0\\) passes a text with no NUL within the 65536 bytes")
# buffers
se_rule_shown(buffers.in-block block_overrun)
# signals
se_rule_shown(signals.inputs-unchanged writes_input)
se_rule_shown(signals.finite-output nan_output)
se_rule_shown(signals.outputs-written half_written_strict)
se_rule_shown(signals.no-subnormals subnormal_out_strict)
# (Their faults at silence: output unwritten, NaN, subnormal only in a long silent tail.)
se_validate_test(skips_silence_strict "${FX}/fx_skips_silence.sem" "--strict" 1 "signals.outputs-written=fail;differential.block-split=skipped"
                 "\"signals.outputs-written\"[^}]*the first: 8000 Hz, block size 1, block 9 \\(1 sample of silence\\): 1 of 1 samples unwritten")
se_validate_test(nan_at_silence "${FX}/fx_nan_at_silence.sem" "" 1 "signals.finite-output=fail"
                 "\"signals.finite-output\"[^}]*the first: 8000 Hz, block size 1, block 9 \\(1 sample of silence\\): 1 NaN")
se_validate_test(subnormal_tail_strict "${FX}/fx_subnormal_tail.sem" "--strict" 1 "signals.no-subnormals=fail"
                 "\"signals.no-subnormals\"[^}]*the first: [^}]*the silent tail's block ending [0-9.]+ s into its 30 s")
# rt
se_rule_shown(rt.process rt_every_nth)
# (A fault only a long open shows: a vector that grows after 16,384 calls.)
se_validate_test(grows_late "${FX}/fx_grows_late.sem" "" 1 "rt.process=fail"
                 "\"rt.process\"[^}]*a long open[^}]*the first in block 16385, process call 16385 ")
se_rule_shown(rt.events event_every_nth)
se_rule_shown(rt.gui-notify gui_alloc_strict)
# robust
se_rule_fixture(robust.random-dsp signed_clock fx_signed_clock "" 1 fail)
se_rule_fixture(robust.random-gui reentry_bad_call fx_reentry_bad_call "" 1 fail)
se_rule_fixture(robust.two-instances shared_counter fx_shared_counter "" 1 fail)
se_rule_shown(robust.leaks leak_per_open)
# load: the file itself
se_rule_shown(load.export-list extra_export_strict)
se_rule_shown(load.imports imports_missing LEGS win32
              REASON "an ELF file's needed libraries are the system loader's to find: load.imports names them and fails nothing")
# fpenv, registers, time, uninit, stack, unload
se_rule_shown(fpenv.load fp_load)
se_rule_shown(fpenv.calls fp_leaves_ftz)
se_rule_fixture(registers.calls broken_registers fx_broken_registers "" 1 fail)
se_rule_shown(time.blocking process_sleeps)
se_rule_shown(time.process process_slow_strict)
se_rule_fixture(time.small-blocks small_block_cost_strict fx_small_block_cost "--strict" 1 fail)
se_rule_shown(state.process-wide process_state_directory)
se_rule_shown(uninit.outputs uninit)
se_rule_shown(stack.audio-thread big_stack)
se_rule_shown(sandbox.network sandbox_network)
se_rule_shown(sandbox.processes sandbox_fork)
se_rule_shown(sandbox.files sandbox_write)
se_rule_shown(unload.threads thread_left)
se_rule_shown(unload.clean fp_unload)
# differential
se_rule_fixture(differential.reproducible static_dither fx_static_dither "" 1 fail)
se_rule_fixture(differential.instances shared_filter_state fx_shared_filter_state "" 1 fail)
se_rule_fixture(differential.block-split block_edge_reset_strict fx_block_edge_reset "--strict" 1 fail)
# Its message: the two splits, where they part, the largest difference, the bound.
se_validate_test(block_edge_reset "${FX}/fx_block_edge_reset.sem" "" 0 "differential.block-split=warn"
                 "\"differential.block-split\"[^}]*blocks of 1 sample and blocks of 256 samples \\(the announced size\\) differ from sample 1 on, by up to [0-9.]+, over the bound [0-9.e-]+ \\(1/4096 of the output's level")
se_rule_fixture(differential.threads shared_scratch fx_shared_scratch "" 1 fail)

list(REMOVE_ITEM SE_RULES_SHOWN "")
string(REPLACE ";" "|" shown "${SE_RULES_SHOWN}")  # one argument
add_test(NAME validate_every_rule_shown_failing
  COMMAND ${CMAKE_COMMAND} "-DTOOL=$<TARGET_FILE:sem-host>" "-DEMULATOR=${SE_EMULATOR}" "-DLEG=${SE_LEG}"
          "-DSHOWN=${shown}" -P ${CMAKE_CURRENT_SOURCE_DIR}/check_rules_shown.cmake)
set_tests_properties(validate_every_rule_shown_failing PROPERTIES TIMEOUT 60)
# That check, and this table's own functions, fail as they must
# (test_check_rules_shown.cmake, test_rule_fixtures.cmake).
add_test(NAME validate_rules_shown_check_fails
  COMMAND ${CMAKE_COMMAND} "-DTOOL=$<TARGET_FILE:sem-host>" "-DEMULATOR=${SE_EMULATOR}" "-DLEG=${SE_LEG}"
          "-DSHOWN=${shown}" -DCHECK=${CMAKE_CURRENT_SOURCE_DIR}/check_rules_shown.cmake
          -P ${CMAKE_CURRENT_SOURCE_DIR}/test_check_rules_shown.cmake)
add_test(NAME validate_rule_fixtures_refuse_bad_rows
  COMMAND ${CMAKE_COMMAND} -DFIXTURES=${CMAKE_CURRENT_LIST_FILE} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/rule_fixtures_rows
          "-DGENERATOR=${CMAKE_GENERATOR}" -P ${CMAKE_CURRENT_SOURCE_DIR}/test_rule_fixtures.cmake)
set_tests_properties(validate_rules_shown_check_fails validate_rule_fixtures_refuse_bad_rows PROPERTIES TIMEOUT 120)
