# The framework's package, for find_package(se_sdk2 CONFIG): the targets
# se_sdk2::se_sdk2 (the framework, static) and se_sdk2::se_abi (the C
# boundary header alone), and the function se_add_module that builds a module
# file on them (se_add_module.cmake beside this file). The win32 package
# also holds the toolchain file, which finds this package by itself, and the
# Wine runner it names (mingw-w64-i686.cmake, wine-run.sh). A framework built with
# the sanitizers passes their flags on to what links it.
include("${CMAKE_CURRENT_LIST_DIR}/se_sdk2Targets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/se_add_module.cmake")
# The installed sem-host, the guide and the example (se_sdk2Kit.cmake), and
# the function se_add_module_test that registers a module's validation and
# a run of it as CTest tests (se_add_module_test.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/se_sdk2Kit.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/se_add_module_test.cmake")
