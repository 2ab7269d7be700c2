# The guide's steps (docs/writing-a-module.md) out of the tree, on the
# installed package: installs this build tree into a fresh prefix (step 1),
# then for each of three module folders configures and builds it against the
# package there (step 9), checks its exports (tests/polar/check_module_file.cmake),
# runs the installed sem-host on it (step 10) and the tests its CMakeLists.txt
# registers with se_add_module_test (ctest, step 10):
# - tests/packaging/out_of_tree_module/ (Example Switch, the guide's
#   module): `info`, `run --set Mode=On`, its validate test;
# - examples/gain/ configured from its own folder as an author who copies it
#   does (step 12): `process`, its validate and process tests; then on its
#   file the guide's `process` with values at a time, an automation file, a
#   reference and --check (step 13), and `validate` of a folder with -j, with
#   the host's rates and blocks, and with --sandbox (step 14);
# - a folder that the installed se_new_module.cmake writes (step 2), My_Delay:
#   its validate and process tests, then (step 13) a reference made with
#   `process --out`, its se_add_module_test call given SANDBOX and REFERENCE,
#   and those two tests.
# Where the machine cannot make the sandbox, the --sandbox steps and tests
# say "skipped" with the tool's line.
# Each step's message names the guide's step it runs. Linux legs configure
# with CMAKE_PREFIX_PATH (and the leg's toolchain, compiler and build type);
# win32 with the installed toolchain file alone, which finds the package and
# runs the tests under the installed Wine runner.
# Run with -DBUILD=<build tree> -DMODULE_SOURCE=<the module's folder>
# -DGENERATOR=<generator> -DBUILD_TYPE=<build type> -DCXX=<C++ compiler>
# -DTOOLCHAIN=<toolchain file or empty> -DBINDIR=<sem-host's folder in the
# prefix> -DPACKAGEDIR=<the package's folder in the prefix> -DPE=<ON on win32>
# -DOBJDUMP=<objdump> -DCHECK_MODULE_FILE=<tests/polar/check_module_file.cmake>
# -DEXAMPLE_SOURCE=<examples/gain>.
set(work "${BUILD}/packaging_out_of_tree")
set(prefix "${work}/prefix")
set(module_build "${work}/build")
file(REMOVE_RECURSE "${work}")

# run_step(WHAT SANDBOXED command...): runs the command, fails with its
# output otherwise; step_output is its stdout. SANDBOXED: the command takes
# --sandbox, and where this machine cannot make the sandbox (exit code 6,
# "the module was not run") the step says so and is skipped, never run
# unconfined.
function(run_step what sandboxed)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(sandboxed AND rc EQUAL 6 AND "${out}${err}" MATCHES "--sandbox: [^\n]*the module was not run")
    message(STATUS "${what} skipped: this machine cannot make the sandbox: ${CMAKE_MATCH_0}")
    set(step_output "" PARENT_SCOPE)
    return()
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ${ARGN}")
  set(step_output "${out}" PARENT_SCOPE)
endfunction()
# step(WHAT command...) and sandboxed(WHAT command...): run_step without and
# with SANDBOXED.
function(step what)
  run_step("${what}" OFF ${ARGN})
  set(step_output "${step_output}" PARENT_SCOPE)
endfunction()
function(sandboxed what)
  run_step("${what}" ON ${ARGN})
  set(step_output "${step_output}" PARENT_SCOPE)
endfunction()

step("step 1, install" ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
set(package "${prefix}/${PACKAGEDIR}")
if(PE)
  set(tool "${prefix}/${BINDIR}/sem-host.exe")
  set(emulator "${package}/wine-run.sh")  # the installed runner
else()
  set(tool "${prefix}/${BINDIR}/sem-host")
  set(emulator "")
endif()

# configure_command(SOURCE BUILD): the configure command line of a module's
# folder against the installed package, in `configure`.
function(configure_command source build)
  set(c ${CMAKE_COMMAND} -S "${source}" -B "${build}" -G "${GENERATOR}")
  if(PE)
    # The one option: the toolchain file in the package.
    list(APPEND c "-DCMAKE_TOOLCHAIN_FILE=${package}/mingw-w64-i686.cmake")
  else()
    list(APPEND c "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${prefix}")
    if(TOOLCHAIN)
      list(APPEND c "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
    endif()
  endif()
  set(configure ${c} PARENT_SCOPE)
endfunction()

# registered_tests(WHAT BUILD COUNT): the folder's registered tests, COUNT of
# them, all passed.
function(registered_tests what build count)
  step("${what}" ${CMAKE_CTEST_COMMAND} --test-dir "${build}" --output-on-failure -j2)
  if(NOT step_output MATCHES "100% tests passed, 0 tests failed out of ${count}\n")
    message(FATAL_ERROR "${what}: not the ${count} tests of se_add_module_test, all passed:\n${step_output}")
  endif()
endfunction()

configure_command("${MODULE_SOURCE}" "${module_build}")
step("step 9, configure" ${configure})
step("step 9, build" ${CMAKE_COMMAND} --build "${module_build}")

set(module "${module_build}/Example_Switch.sem")
if(NOT EXISTS "${module}")
  message(FATAL_ERROR "the build made no ${module}")
endif()
# Exactly the two exports (and, as a PE, only system DLLs imported).
step("step 11, exports" ${CMAKE_COMMAND} "-DFILE=${module}" "-DOBJDUMP=${OBJDUMP}" "-DPE=${PE}" -P "${CHECK_MODULE_FILE}")
# What a host learns of it, a run that sets its pin, and the validator.
step("step 10, info" ${emulator} "${tool}" info "${module}")
if(NOT step_output MATCHES "identifier +Example_Switch\n.*choice 1: value 1, label \"On\"")
  message(FATAL_ERROR "sem-host info does not show the module's identifier and its choice list:\n${step_output}")
endif()
step("step 10, run" ${emulator} "${tool}" run "${module}" --set Mode=On)
# switch_module.validate: `validate --strict` passes every rule. (A module
# without audio pins gives the signal rules nothing to check: they are
# skipped, never failed.)
registered_tests("step 10, ctest" "${module_build}" 1)

# The example with audio pins, from its own folder.
set(example_build "${work}/example_gain")
configure_command("${EXAMPLE_SOURCE}" "${example_build}")
step("step 12, configure the example" ${configure})
step("step 12, build the example" ${CMAKE_COMMAND} --build "${example_build}")
set(example "${example_build}/Example_Gain.sem")
step("step 11, the example's exports" ${CMAKE_COMMAND} "-DFILE=${example}" "-DOBJDUMP=${OBJDUMP}" "-DPE=${PE}" -P "${CHECK_MODULE_FILE}")
step("step 12, process the example" ${emulator} "${tool}" process "${example}" --signal sine:441 --seconds 0.1
     --set Gain=0.5 --set Curve=Squared --block 64)
if(NOT step_output MATCHES "ran      4410 samples in 69 blocks")
  message(FATAL_ERROR "sem-host process did not play the signal through the example:\n${step_output}")
endif()
# example_gain.validate (--strict) and example_gain.process.
registered_tests("step 12, the example's ctest" "${example_build}" 2)


# Step 13: values at a time, an automation file, a reference and --check.
set(sine --signal sine:441 --seconds 0.1 --set Gain=0.5 --set Curve=Squared)
step("step 13, a value at a time" ${emulator} "${tool}" process "${example}" --signal sine:441 --seconds 1
     --set Gain=0 --set Gain@0.5s=1 --out "${work}/step.wav")
if(NOT step_output MATCHES "\nvalues +1[ \n]")
  message(FATAL_ERROR "sem-host process did not deliver the value at 0.5 s:\n${step_output}")
endif()
file(WRITE "${work}/ramp.csv" "time,pin,value\n0,Gain,0\n0.25s,Gain,0.5\n33075,Gain,1\n")
step("step 13, an automation file" ${emulator} "${tool}" process "${example}" --signal sine:441 --seconds 1
     --automation "${work}/ramp.csv" --out "${work}/ramp.wav")
if(NOT step_output MATCHES "\nvalues +3[ \n]")
  message(FATAL_ERROR "sem-host process did not deliver the file's three values:\n${step_output}")
endif()
step("step 13, make a reference" ${emulator} "${tool}" process "${example}" ${sine} --block 64
     --out "${work}/reference.wav")
step("step 13, compare with the reference" ${emulator} "${tool}" process "${example}" ${sine} --block 1
     --reference "${work}/reference.wav" --tolerance 1e-6 --check)
# The comparison fails for another output: exit code 1, naming the sample.
execute_process(COMMAND ${emulator} "${tool}" process "${example}" ${sine} --set Gain@100=0.6 --block 64
                --reference "${work}/reference.wav" --tolerance 1e-6
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "differs from --reference [^\n]* first at sample [0-9]+, channel 1")
  message(FATAL_ERROR "step 13: another output is not refused by the reference (${rc}):\n${out}${err}")
endif()
message(STATUS "step 13, another output differs from the reference (exit code 1)")

# Step 14: a folder of modules in parallel, the host's rates and blocks,
# and modules not trusted.
set(modules "${work}/modules")
file(MAKE_DIRECTORY "${modules}")
file(COPY "${module}" "${example}" DESTINATION "${modules}")
step("step 14, validate a folder" ${emulator} "${tool}" validate --strict "${modules}" -j 2)
if(NOT step_output MATCHES "\nsummary: 2 modules: 2 clean,")
  message(FATAL_ERROR "sem-host validate did not pass the folder's two modules:\n${step_output}")
endif()
step("step 14, the host's rates and blocks" ${emulator} "${tool}" validate --strict --rates 44100,96000
     --blocks 480,32 "${example}")
sandboxed("step 14, validate a folder in the sandbox" ${emulator} "${tool}" validate --strict --sandbox "${modules}" -j 2)
if(step_output AND NOT step_output MATCHES "\nsummary: 2 modules: 2 clean,")
  message(FATAL_ERROR "sem-host validate --sandbox did not pass the folder's two modules:\n${step_output}")
endif()
sandboxed("step 14, process in the sandbox" ${emulator} "${tool}" process --sandbox "${example}" ${sine} --block 64
          --reference "${work}/reference.wav" --check)

# A new module's folder from the package's template, built and tested.
set(new_source "${work}/My_Delay")
step("step 2, the new module's folder" ${CMAKE_COMMAND} -DNAME=My_Delay "-DDIR=${new_source}" -P "${package}/se_new_module.cmake")
file(STRINGS "${new_source}/dsp_half.h" classes REGEX "^class MyDelayDsp ")
if(NOT classes)
  message(FATAL_ERROR "${new_source}/dsp_half.h declares no class MyDelayDsp")
endif()
# refused(WHAT PATTERN -D...): the script refuses these, saying PATTERN.
function(refused what pattern)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} -P "${package}/se_new_module.cmake"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "the new-module script does not refuse ${what} (${rc}) saying '${pattern}':\n${out}${err}")
  endif()
  message(STATUS "step 2, the new-module script refuses ${what}")
endfunction()
refused("a name that is no identifier" "NAME 'two words' is not" "-DNAME=two words"
        "-DDIR=${work}/two")
refused("a folder that exists" "exists[ \n]+already" -DNAME=My_Delay "-DDIR=${new_source}")
set(new_build "${work}/My_Delay-build")
configure_command("${new_source}" "${new_build}")
step("step 9, configure the new module" ${configure})
step("step 9, build the new module" ${CMAKE_COMMAND} --build "${new_build}")
if(NOT EXISTS "${new_build}/My_Delay.sem")
  message(FATAL_ERROR "the new module's build made no ${new_build}/My_Delay.sem")
endif()
step("step 10, info on the new module" ${emulator} "${tool}" info "${new_build}/My_Delay.sem")
if(NOT step_output MATCHES "identifier +My_Delay\n.*display name +My Delay\n")
  message(FATAL_ERROR "sem-host info does not show the new module's identifier and display name:\n${step_output}")
endif()
registered_tests("step 10, the new module's ctest" "${new_build}" 2)

# Step 13, the tests registered: the new module's output kept as its
# reference, and its se_add_module_test call given SANDBOX, REFERENCE and
# the tolerance and --check, as the guide shows for Example Gain (here on
# My_Delay, a copy of it under another name); both tests run and pass (or
# are skipped, saying why, where the machine cannot make the sandbox).
set(new_process --signal sine:441 --seconds 0.1 --set Gain=0.5 --set Curve=Squared --block 64)
step("step 13, make the new module's reference" ${emulator} "${tool}" process "${new_build}/My_Delay.sem"
     ${new_process} --out "${new_source}/reference.wav")
file(READ "${new_source}/CMakeLists.txt" lists)
string(JOIN " " process_text ${new_process})
string(REPLACE "se_add_module_test(my_delay STRICT\n  PROCESS ${process_text})"
       "se_add_module_test(my_delay STRICT SANDBOX REFERENCE reference.wav\n  PROCESS ${process_text} --tolerance 1e-6 --check)"
       edited "${lists}")
if(edited STREQUAL lists)
  message(FATAL_ERROR "the new module's CMakeLists.txt has no call 'se_add_module_test(my_delay STRICT PROCESS ${process_text})':\n${lists}")
endif()
file(WRITE "${new_source}/CMakeLists.txt" "${edited}")
step("step 13, configure with SANDBOX and REFERENCE" ${CMAKE_COMMAND} "${new_build}")
step("step 13, the registered commands" ${CMAKE_CTEST_COMMAND} --test-dir "${new_build}" -N -V)
if(NOT step_output MATCHES "\"validate\" \"--sandbox\" \"--strict\" \"[^\"]*/My_Delay\\.sem\"\n"
   OR NOT step_output MATCHES "\"process\" \"--sandbox\" \"[^\"]*/My_Delay\\.sem\"[^\n]* \"--check\" \"--reference\" \"[^\"]*/reference\\.wav\"\n")
  message(FATAL_ERROR "se_add_module_test registered no --sandbox validate and --sandbox --reference process:\n${step_output}")
endif()
step("step 13, the ctest of SANDBOX and REFERENCE" ${CMAKE_CTEST_COMMAND} --test-dir "${new_build}" -V -j2)
if(step_output MATCHES "se_add_module_test: skipped: [^\n]*")
  message(STATUS "step 13, the SANDBOX tests skipped: ${CMAKE_MATCH_0}")
elseif(NOT step_output MATCHES "100% tests passed, 0 tests failed out of 2\n")
  message(FATAL_ERROR "step 13: not the 2 tests of se_add_module_test with SANDBOX and REFERENCE, all passed:\n${step_output}")
endif()
