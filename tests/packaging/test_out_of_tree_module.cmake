# The guide's steps (docs/writing-a-module.md) out of the tree, on the
# installed package: installs this build tree into a fresh prefix (step 1),
# then for each of three module folders configures and builds it against the
# package there (step 9), checks its exports (tests/polar/check_module_file.cmake),
# runs the installed sem-host on it (step 10) and the tests its CMakeLists.txt
# registers with se_add_module_test (ctest, step 10):
# - tests/packaging/out_of_tree_module/ (Example Switch, the guide's
#   module): `info`, `run --set Mode=On`, its validate test;
# - examples/gain/ configured from its own folder as an author who copies it
#   does (step 12): `process`, its validate and process tests;
# - a folder that the installed se_new_module.cmake writes (step 2), My_Delay:
#   its validate and process tests.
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

# step(WHAT command...): runs the command, fails with its output otherwise.
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ${ARGN}")
  set(step_output "${out}" PARENT_SCOPE)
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
