# se_add_module (cmake/se_add_module.cmake) in a project of its own
# (se_add_module_check/) built with the leg's toolchain: a module file of the
# two entry points links, named after its IDENTIFIER (<id>.sem, no prefix)
# and compiled with it; one that leaves a symbol undefined does not link
# (on Linux -Wl,--no-undefined, with the sanitizer runtime where the leg
# has it; a PE DLL never links so); one that lacks the entry point
# makeModule does not link (the version script or the .def file names it);
# an identifier that is no file name is refused as the project is configured.
# Run with -DSOURCE=<se_add_module_check> -DSE_ADD_MODULE=<se_add_module.cmake>
# -DWORK=<a folder> -DGENERATOR=<generator> -DBUILD_TYPE=<build type>
# -DCXX=<C++ compiler> -DTOOLCHAIN=<toolchain file or empty>
# -DFRAMEWORK_INCLUDE=<the tree's top> -DSANITIZED=<ON|OFF>
# -DSANITIZER_COMPILE_FLAGS=<a|b> -DSANITIZER_LINK_FLAGS=<a|b> ('|' for ';').
file(REMOVE_RECURSE "${WORK}")

# Configures the project into WORK/name with `extra` arguments: rc and said.
function(configure name)
  set(c ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/${name}" -G "${GENERATOR}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
      "-DCMAKE_CXX_COMPILER=${CXX}" "-DSE_ADD_MODULE=${SE_ADD_MODULE}" "-DFRAMEWORK_INCLUDE=${FRAMEWORK_INCLUDE}"
      "-DSANITIZED=${SANITIZED}" "-DSANITIZER_COMPILE_FLAGS=${SANITIZER_COMPILE_FLAGS}"
      "-DSANITIZER_LINK_FLAGS=${SANITIZER_LINK_FLAGS}"
      ${ARGN})
  if(TOOLCHAIN)
    list(APPEND c "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
  endif()
  execute_process(COMMAND ${c} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(said "${out}${err}" PARENT_SCOPE)
endfunction()

# Builds `target` in WORK/build: rc and said.
function(build target)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/build" --target ${target}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(said "${out}${err}" PARENT_SCOPE)
endfunction()

configure(build)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the project does not configure (${rc}):\n${said}")
endif()

build(sound)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a module file of the two entry points does not build (${rc}):\n${said}")
endif()
if(NOT EXISTS "${WORK}/build/Sound_Module.sem")
  file(GLOB made "${WORK}/build/*.sem")
  message(FATAL_ERROR "the module file is not Sound_Module.sem, after its IDENTIFIER: ${made}")
endif()
message(STATUS "a module of the two entry points links: Sound_Module.sem")

build(undefined)
if(rc EQUAL 0)
  message(FATAL_ERROR "a module file that leaves se_check_factory_nowhere undefined links:\n${said}")
endif()
if(NOT said MATCHES "undefined reference to `se_check_factory_nowhere'")
  message(FATAL_ERROR "the module file that leaves a symbol undefined fails (${rc}) for another reason:\n${said}")
endif()
message(STATUS "a module that leaves se_check_factory_nowhere undefined does not link")

build(missing_export)
if(rc EQUAL 0)
  message(FATAL_ERROR "a module file that defines no makeModule links:\n${said}")
endif()
# GNU ld (2.40): "makeModule: undefined version"; on win32: "cannot export
# makeModule: symbol not defined".
if(NOT said MATCHES "makeModule: undefined version|cannot export makeModule: symbol not defined")
  message(FATAL_ERROR "the module file that defines no makeModule fails (${rc}) for another reason:\n${said}")
endif()
message(STATUS "a module that defines no makeModule does not link")

configure(bad_identifier -DBAD_IDENTIFIER=ON)
if(rc EQUAL 0 OR NOT said MATCHES "se_add_module\\(bad_identifier\\): the identifier 'two words'")
  message(FATAL_ERROR "an identifier that is no file name is not refused as it must be (${rc}):\n${said}")
endif()
message(STATUS "an identifier that is no file name is refused")
