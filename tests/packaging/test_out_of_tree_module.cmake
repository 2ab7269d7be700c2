# A module built out of the tree on the installed framework: installs this
# build tree into a fresh prefix, configures and builds
# tests/packaging/out_of_tree_module/ against the package there
# (find_package(se_sdk2 CONFIG) and se_add_module) with the leg's toolchain,
# checks its exports (tests/polar/check_module_file.cmake) and runs the installed
# sem-host's `info`, `run` and `validate --strict` on the file it made.
# These are the commands of docs/writing-a-module.md.
# Run with -DBUILD=<build tree> -DMODULE_SOURCE=<the module's folder>
# -DGENERATOR=<generator> -DBUILD_TYPE=<build type> -DCXX=<C++ compiler>
# -DTOOLCHAIN=<toolchain file or empty> -DEMULATOR=<emulator or empty>
# -DBINDIR=<sem-host's folder in the prefix> -DPACKAGEDIR=<the package's folder
# in the prefix> -DPE=<ON on win32> -DOBJDUMP=<objdump> -DCHECK_MODULE_FILE=<tests/polar/check_module_file.cmake>.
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

set(configure ${CMAKE_COMMAND} -S "${MODULE_SOURCE}" -B "${module_build}" -G "${GENERATOR}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_COMPILER=${CXX}")
if(TOOLCHAIN)
  list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
if(PE)
  # The mingw-w64 toolchain file searches packages under its own root only:
  # the package's folder is named directly.
  list(APPEND configure "-Dse_sdk2_DIR=${prefix}/${PACKAGEDIR}")
else()
  list(APPEND configure "-DCMAKE_PREFIX_PATH=${prefix}")
endif()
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
# Wine may report 0 for a program that died: the report says so too.
if(NOT step_output MATCHES "\nresult: all [0-9]+ rules passed")
  message(FATAL_ERROR "sem-host validate --strict did not pass every rule:\n${step_output}")
endif()
