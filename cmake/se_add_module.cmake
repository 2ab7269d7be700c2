# se_add_module: builds a module file, the shared library a host loads, on
# the framework se_sdk2. Used by this tree (the polar module, the validator's
# fixtures) and installed with the framework's package (find_package(se_sdk2)).
#
#   se_add_module(NAME SOURCES source... [IDENTIFIER id])
#
# makes the target NAME, the file <id>.sem (no prefix; id defaults to NAME),
# linked with the framework (se_sdk2::se_sdk2) and compiled with hidden
# visibility and SE_MODULE_IDENTIFIER="<id>", so that the sources can take
# the descriptor's identifier from here. The file exports exactly the entry
# points below, undecorated:
# - win32 (mingw-w64): a DLL with the static runtime (-static, so it imports
#   only system DLLs), stripped, its exports listed in a .def file that this
#   function writes into the build tree;
# - elsewhere: an ELF shared object whose version script (written likewise)
#   exports the entry points and nothing else, linked -Wl,--no-undefined in
#   every leg: a reference that nothing defines does not link
#   (tests/packaging/test_se_add_module.cmake). When the framework was built
#   with the sanitizers (its SE_SANITIZED property) its interface links the
#   module with them too, so the sanitizer runtime's symbols resolve against the
#   runtime libraries the compiler adds.
# A module file that lacks an entry point does not link either, on every
# leg: the version script names it, linked -Wl,--no-undefined-version (on
# win32 the .def file names it, which the linker refuses likewise).
# Link more libraries, or set the output folder, on the target afterwards.
include_guard(GLOBAL)

# The two exports of every module file: the descriptor and the factory.
set(SE_MODULE_ENTRY_POINTS getModuleProperties makeModule)

function(se_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "IDENTIFIER" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "se_add_module(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "se_add_module(${name}): no SOURCES")
  endif()
  set(id "${name}")
  if(arg_IDENTIFIER)
    set(id "${arg_IDENTIFIER}")
  endif()
  if(NOT id MATCHES "^[A-Za-z0-9_.+-]+$")
    message(FATAL_ERROR "se_add_module(${name}): the identifier '${id}' is not a file name (letters, digits, _ . + -)")
  endif()
  if(NOT TARGET se_sdk2::se_sdk2)
    message(FATAL_ERROR "se_add_module(${name}): no target se_sdk2::se_sdk2 (find_package(se_sdk2 CONFIG REQUIRED) first)")
  endif()

  if(WIN32)
    set(def "${CMAKE_CURRENT_BINARY_DIR}/${name}.def")
    list(JOIN SE_MODULE_ENTRY_POINTS "\n    " exports)
    file(CONFIGURE OUTPUT "${def}" CONTENT "LIBRARY \"${id}.sem\"\nEXPORTS\n    ${exports}\n" @ONLY)
    add_library(${name} SHARED ${arg_SOURCES} "${def}")
    target_link_options(${name} PRIVATE -static -s)
  else()
    set(map "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map")
    list(JOIN SE_MODULE_ENTRY_POINTS ";\n    " exports)
    file(CONFIGURE OUTPUT "${map}" CONTENT "{\n  global:\n    ${exports};\n  local:\n    *;\n};\n" @ONLY)
    add_library(${name} MODULE ${arg_SOURCES})
    target_link_options(${name} PRIVATE "-Wl,--version-script=${map}" -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${map}")
    # An entry point the sources do not define fails the link too: the
    # version script names it (GNU ld lets that pass by default).
    target_link_options(${name} PRIVATE -Wl,--no-undefined-version)
  endif()
  target_link_libraries(${name} PRIVATE se_sdk2::se_sdk2)
  target_compile_definitions(${name} PRIVATE "SE_MODULE_IDENTIFIER=\"${id}\"")
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME "${id}" PREFIX "" SUFFIX ".sem"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
