# win32: the real target, a PE32 DLL for x86 built with mingw-w64 and run
# under Wine. The -posix compilers give std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# A fully static runtime: the DLL and the programs import only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs run under Wine through a wrapper that uses the build tree's prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
# Installed in the framework's win32 package (<prefix>/lib/cmake/se_sdk2/,
# beside its targets), the file finds that package too: the packages of the
# mingw-w64 root above do not hold it, and -DCMAKE_TOOLCHAIN_FILE is then
# the one option a module's build needs.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/se_sdk2Targets.cmake" AND NOT se_sdk2_DIR)
  set(se_sdk2_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE PATH "The framework's package, beside the toolchain file" FORCE)
endif()
