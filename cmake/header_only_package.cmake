# Header-only Debian packages (CLI11, nlohmann-json) as INTERFACE targets.
# Each target's include folder in the build tree holds only a link to the
# package's own folder under /usr/include, so that the win32 leg's compiler,
# which must not search the build machine's /usr/include, finds that package
# and nothing else there.
#
# se_header_only_package(TARGET FOLDER HEADER PACKAGE): FOLDER is the name
# under /usr/include ("CLI"), HEADER a file in it that must exist, PACKAGE
# the Debian package named when it does not.
function(se_header_only_package target folder header package)
  set(source "/usr/include/${folder}")
  if(NOT EXISTS "${source}/${header}")
    message(FATAL_ERROR "${folder}/${header} not found in /usr/include (Debian package: ${package})")
  endif()
  set(include "${PROJECT_BINARY_DIR}/header-only/${target}")
  file(MAKE_DIRECTORY "${include}")
  file(CREATE_LINK "${source}" "${include}/${folder}" SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE "${include}")
endfunction()
