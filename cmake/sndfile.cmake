# libsndfile, the library the tools read and write WAV files with, as the
# target SndFile::sndfile in every leg. It is Debian's: on the Linux legs the
# library package libsndfile1-dev (libsndfile1-dev:i386 for linux-i386); on
# win32, for which Debian has no mingw-w64 build, the source of the same
# package (scripts/fetch-debian-source.sh unpacks it into /usr/src/libsndfile),
# built here as a static library with this leg's compiler and without the
# external codecs (FLAC, Ogg, Vorbis, Opus, MPEG): WAV and raw PCM and float
# need none, and the programs keep importing only Windows system DLLs.
# scripts/install-deps.sh installs both for their legs. The target's
# property SE_CODECS tells whether its build has the external codecs (the
# tests of sem-host process --in take it from there).
function(se_sndfile_target)
  if(WIN32)
    set(SE_SNDFILE_SOURCE_DIR "/usr/src/libsndfile" CACHE PATH "libsndfile source tree (win32 leg)")
    if(NOT EXISTS "${SE_SNDFILE_SOURCE_DIR}/CMakeLists.txt")
      message(FATAL_ERROR "libsndfile source not found at ${SE_SNDFILE_SOURCE_DIR}: as root run "
                          "scripts/install-deps.sh ${SE_LEG}, which unpacks Debian's source package 'libsndfile' "
                          "there (scripts/fetch-debian-source.sh libsndfile)")
    endif()
    # Its own CMake run, at build time, in its own build tree: its checks, its
    # options, its install and test rules stay out of this project's.
    include(ExternalProject)
    set(binary "${PROJECT_BINARY_DIR}/libsndfile/build")
    set(library "${binary}/${CMAKE_STATIC_LIBRARY_PREFIX}sndfile${CMAKE_STATIC_LIBRARY_SUFFIX}")
    ExternalProject_Add(libsndfile_build
      SOURCE_DIR "${SE_SNDFILE_SOURCE_DIR}"
      PREFIX "${PROJECT_BINARY_DIR}/libsndfile"
      BINARY_DIR "${binary}"
      CMAKE_ARGS
        "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
        "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
        -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF
        -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_EXPERIMENTAL=OFF
        -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=OFF -DINSTALL_PKGCONFIG_MODULE=OFF -DINSTALL_MANPAGES=OFF
      INSTALL_COMMAND ""
      TEST_COMMAND ""
      BUILD_BYPRODUCTS "${library}"
      LOG_CONFIGURE ON
      LOG_OUTPUT_ON_FAILURE ON)
    add_library(SndFile::sndfile STATIC IMPORTED GLOBAL)
    set_target_properties(SndFile::sndfile PROPERTIES
      IMPORTED_LOCATION "${library}"
      INTERFACE_INCLUDE_DIRECTORIES "${SE_SNDFILE_SOURCE_DIR}/include")
    add_dependencies(SndFile::sndfile libsndfile_build)
    set_target_properties(SndFile::sndfile PROPERTIES SE_CODECS OFF)
  else()
    if(SE_LEG STREQUAL "linux-i386")
      set(package libsndfile1-dev:i386)
    else()
      set(package libsndfile1-dev)
    endif()
    find_path(SE_SNDFILE_INCLUDE_DIR sndfile.h)
    find_library(SE_SNDFILE_LIBRARY sndfile)
    if(NOT SE_SNDFILE_INCLUDE_DIR OR NOT SE_SNDFILE_LIBRARY)
      message(FATAL_ERROR "libsndfile not found (Debian package ${package}: as root run "
                          "scripts/install-deps.sh ${SE_LEG})")
    endif()
    add_library(SndFile::sndfile UNKNOWN IMPORTED GLOBAL)
    set_target_properties(SndFile::sndfile PROPERTIES
      IMPORTED_LOCATION "${SE_SNDFILE_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${SE_SNDFILE_INCLUDE_DIR}"
      SE_CODECS ON)
  endif()
endfunction()
se_sndfile_target()
