# nlohmann-json (Debian nlohmann-json3-dev, header-only), for reading JSON in
# the tests: the INTERFACE target nlohmann_json_headers. Its include folder in
# the build tree holds only a link to the package's nlohmann/ folder, so that
# the win32 leg's compiler, which must not search the build machine's
# /usr/include, finds this package and nothing else there.
set(SE_NLOHMANN_JSON_DIR "/usr/include/nlohmann" CACHE PATH "The folder of nlohmann/json.hpp")
if(NOT EXISTS "${SE_NLOHMANN_JSON_DIR}/json.hpp")
  message(FATAL_ERROR "nlohmann/json.hpp not found in ${SE_NLOHMANN_JSON_DIR} (Debian package: nlohmann-json3-dev)")
endif()
set(SE_NLOHMANN_JSON_INCLUDE "${CMAKE_BINARY_DIR}/nlohmann-json-include")
file(MAKE_DIRECTORY "${SE_NLOHMANN_JSON_INCLUDE}")
file(CREATE_LINK "${SE_NLOHMANN_JSON_DIR}" "${SE_NLOHMANN_JSON_INCLUDE}/nlohmann" SYMBOLIC)
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE "${SE_NLOHMANN_JSON_INCLUDE}")
