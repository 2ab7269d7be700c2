# The framework's package, for find_package(se_sdk2 CONFIG): the targets
# se_sdk2::se_sdk2 (the framework, static) and se_sdk2::se_abi (the C
# boundary header alone), and the function se_add_module that builds a module
# file on them (se_add_module.cmake beside this file). A framework built with
# the sanitizers passes their flags on to what links it.
include("${CMAKE_CURRENT_LIST_DIR}/se_sdk2Targets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/se_add_module.cmake")
