# A module built out of the tree on the installed framework: installs this
# build tree into a fresh prefix, configures and builds
# tests/packaging/out_of_tree_module/ against the package there
# (find_package(se_sdk2 CONFIG) and se_add_module) with the leg's toolchain,
# checks its exports (tests/polar/check_module_file.cmake) and runs the installed
# sem-host's `info`, `run` and `validate --strict` on the file it made; then
# the same for the example with audio pins (examples/gain/), configured from
# its own folder as an author who copies it does, with `process` for `run`.
# These are the commands of docs/writing-a-module.md.
# Run with -DBUILD=<build tree> -DMODULE_SOURCE=<the module's folder>
# -DGENERATOR=<generator> -DBUILD_TYPE=<build type> -DCXX=<C++ compiler>
# -DTOOLCHAIN=<toolchain file or empty> -DEMULATOR=<emulator or empty>
# -DBINDIR=<sem-host's folder in the prefix> -DPACKAGEDIR=<the package's folder
# in the prefix> -DPE=<ON on win32> -DOBJDUMP=<objdump> -DCHECK_MODULE_FILE=<tests/polar/check_module_file.cmake>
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

step("install" ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")

# configure_command(SOURCE BUILD): the configure command line of a module's
# folder against the installed package, in `configure`.
function(configure_command source build)
  set(c ${CMAKE_COMMAND} -S "${source}" -B "${build}" -G "${GENERATOR}"
      "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_COMPILER=${CXX}")
  if(TOOLCHAIN)
    list(APPEND c "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
  endif()
  if(PE)
    # The mingw-w64 toolchain file searches packages under its own root only:
    # the package's folder is named directly.
    list(APPEND c "-Dse_sdk2_DIR=${prefix}/${PACKAGEDIR}")
  else()
    list(APPEND c "-DCMAKE_PREFIX_PATH=${prefix}")
  endif()
  set(configure ${c} PARENT_SCOPE)
endfunction()
configure_command("${MODULE_SOURCE}" "${module_build}")
step("configure" ${configure})
step("build" ${CMAKE_COMMAND} --build "${module_build}")

set(module "${module_build}/Example_Switch.sem")
if(NOT EXISTS "${module}")
  message(FATAL_ERROR "the build made no ${module}")
endif()
# Exactly the two exports (and, as a PE, only system DLLs imported).
step("exports" ${CMAKE_COMMAND} "-DFILE=${module}" "-DOBJDUMP=${OBJDUMP}" "-DPE=${PE}" -P "${CHECK_MODULE_FILE}")
if(PE)
  set(tool "${prefix}/${BINDIR}/sem-host.exe")
else()
  set(tool "${prefix}/${BINDIR}/sem-host")
endif()
# What a host learns of it, a run that sets its pin, and the validator.
step("info" ${EMULATOR} "${tool}" info "${module}")
if(NOT step_output MATCHES "identifier +Example_Switch\n.*choice 1: value 1, label \"On\"")
  message(FATAL_ERROR "sem-host info does not show the module's identifier and its choice list:\n${step_output}")
endif()
step("run" ${EMULATOR} "${tool}" run "${module}" --set Mode=On)
step("validate" ${EMULATOR} "${tool}" validate --strict "${module}")
# Wine may report 0 for a program that died: the report says so too. (A
# module without audio pins gives the signal rules nothing to check: they
# are skipped, never failed.)
if(NOT step_output MATCHES "\nresult: (all [0-9]+ rules passed|clean: [0-9]+ of [0-9]+ rules passed, [0-9]+ skipped) \\(exit code 0\\)")
  message(FATAL_ERROR "sem-host validate --strict did not pass every rule:\n${step_output}")
endif()

# The example with audio pins, from its own folder.
set(example_build "${work}/example_gain")
configure_command("${EXAMPLE_SOURCE}" "${example_build}")
step("configure the example" ${configure})
step("build the example" ${CMAKE_COMMAND} --build "${example_build}")
set(example "${example_build}/Example_Gain.sem")
step("the example's exports" ${CMAKE_COMMAND} "-DFILE=${example}" "-DOBJDUMP=${OBJDUMP}" "-DPE=${PE}" -P "${CHECK_MODULE_FILE}")
step("process the example" ${EMULATOR} "${tool}" process "${example}" --signal sine:441 --seconds 0.1
     --set Gain=0.5 --set Curve=Squared --block 64)
if(NOT step_output MATCHES "ran      4410 samples in 69 blocks")
  message(FATAL_ERROR "sem-host process did not play the signal through the example:\n${step_output}")
endif()
step("validate the example" ${EMULATOR} "${tool}" validate --strict "${example}")
if(NOT step_output MATCHES "\nresult: all [0-9]+ rules passed")
  message(FATAL_ERROR "sem-host validate --strict did not pass every rule of the example:\n${step_output}")
endif()
