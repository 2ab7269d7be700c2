# `cmake --install` puts in place the module file, sem-host, README.md,
# tools/README.md, sem-host's man page and the framework's package (headers,
# library, CMake package files); on win32 the module file, sem-host.exe and
# README.md sit at the top, and the CPack ZIP holds exactly the installed tree.
# Run with -DBUILD=<build tree> -DCPACK=<cpack> -DPE=<ON on win32>
# -DSOURCE=<source tree> -DLIBDIR=<CMAKE_INSTALL_LIBDIR> -DCONFIG=<build type>.
file(GLOB headers RELATIVE "${SOURCE}" "${SOURCE}/se_sdk2/*.h")
list(TRANSFORM headers PREPEND "include/")
string(TOLOWER "${CONFIG}" config)
set(package "${LIBDIR}/cmake/se_sdk2/")
set(expected ${headers} "${LIBDIR}/libse_sdk2.a" "${package}se_add_module.cmake" "${package}se_sdk2Config.cmake"
    "${package}se_sdk2ConfigVersion.cmake" "${package}se_sdk2Targets.cmake" "${package}se_sdk2Targets-${config}.cmake"
    share/man/man1/sem-host.1)
# The author's kit: se_add_module_test, the new-module script, where the rest
# lies; the guide and the example; on win32 the toolchain file and its runner.
list(APPEND expected "${package}se_sdk2Kit.cmake" "${package}se_add_module_test.cmake"
     "${package}se_module_test_run.cmake" "${package}se_new_module.cmake")
file(GLOB example RELATIVE "${SOURCE}" "${SOURCE}/examples/gain/*")
if(PE)
  list(APPEND expected Quorvel_GUI-Amb.sem README.md sem-host.exe tools/README.md)
  list(APPEND expected docs/writing-a-module.md ${example} "${package}mingw-w64-i686.cmake" "${package}wine-run.sh")
else()
  list(APPEND expected bin/sem-host "${LIBDIR}/Quorvel_GUI-Amb.sem" share/doc/QuorvelPolar/README.md
       share/doc/QuorvelPolar/tools/README.md)
  list(TRANSFORM example PREPEND share/doc/QuorvelPolar/)
  list(APPEND expected share/doc/QuorvelPolar/docs/writing-a-module.md ${example})
endif()
list(SORT expected)

function(check_paths what paths)
  list(SORT paths)
  if(NOT paths STREQUAL expected)
    set(extra ${paths})
    list(REMOVE_ITEM extra ${expected})
    set(missing ${expected})
    list(REMOVE_ITEM missing ${paths})
    message(FATAL_ERROR "${what} holds [${paths}]; expected the files [${expected}]\n"
                        "not expected: [${extra}]\nmissing: [${missing}]")
  endif()
  message(STATUS "${what}: ${paths}")
endfunction()

set(stage "${BUILD}/sem_host_packaging/install")
file(REMOVE_RECURSE "${BUILD}/sem_host_packaging")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${stage}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()
file(GLOB_RECURSE installed RELATIVE "${stage}" "${stage}/*")
check_paths("the installed tree" "${installed}")
if(PE)
  set(packages "${BUILD}/sem_host_packaging/packages")
  execute_process(COMMAND ${CPACK} -G ZIP -B "${packages}" --config "${BUILD}/CPackConfig.cmake"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed (${rc}):\n${out}\n${err}")
  endif()
  file(GLOB zips "${packages}/*.zip")
  list(LENGTH zips count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made [${zips}]; expected one ZIP")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${zips}" RESULT_VARIABLE rc OUTPUT_VARIABLE listing)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot list ${zips}")
  endif()
  # Every entry lies in the package's one top folder, named as the ZIP.
  get_filename_component(top "${zips}" NAME_WLE)
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" entries "${listing}")
  set(files "")
  foreach(e IN LISTS entries)
    if(e MATCHES "/$")  # folders
      continue()
    endif()
    string(FIND "${e}" "${top}/" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "${zips}: ${e} lies outside the top folder ${top}/")
    endif()
    string(LENGTH "${top}/" skip)
    string(SUBSTRING "${e}" ${skip} -1 e)
    list(APPEND files "${e}")
  endforeach()
  check_paths("${zips}" "${files}")
endif()
