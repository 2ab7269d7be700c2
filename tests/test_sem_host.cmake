# sem-host end to end (test_sem_host.cpp, part of unit_tests): the tests run
# the built tool on the built module file and on a fixture library that lacks
# the makeModule export. The packaging test installs the tree (the tool, the
# module, the documents and the framework's package) and, on win32, builds
# the ZIP package and reads it back.
if(WIN32)
  add_library(sem_host_missing_export SHARED test_sem_host_fixture.c)
else()
  add_library(sem_host_missing_export MODULE test_sem_host_fixture.c)
endif()
target_link_libraries(sem_host_missing_export PRIVATE se_warnings)
set_target_properties(sem_host_missing_export PROPERTIES
  OUTPUT_NAME "missing_export" PREFIX "" SUFFIX ".sem"
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

target_compile_definitions(unit_tests PRIVATE
  SEM_HOST_FILE="$<TARGET_FILE:sem-host>"
  SEM_HOST_MISSING_EXPORT_FILE="$<TARGET_FILE:sem_host_missing_export>"
  SEM_HOST_FIXTURE_DIR="${PROJECT_BINARY_DIR}/fixtures"
  SEM_HOST_VERSION="${PROJECT_VERSION}")
# The broken modules of test_sem_host_bad_input.cpp (tests/fixtures/).
add_dependencies(unit_tests sem-host sem_host_missing_export
  fx_swapped_records fx_bad_magic fx_null_dispatcher fx_garbage_texts fx_garbage_pin_name fx_throwing_entry
  fx_gui_crash fx_gui_hang fx_noisy_stdout fx_undescribed_write)

add_test(NAME sem_host_packaging
  COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DCPACK=${CMAKE_CPACK_COMMAND} -DPE=${WIN32}
          -DSOURCE=${PROJECT_SOURCE_DIR} -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DCONFIG=${CMAKE_BUILD_TYPE}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/test_sem_host_packaging.cmake)
set_tests_properties(sem_host_packaging PROPERTIES TIMEOUT 120 LABELS packaging)
