# The win32 sndfile_smoke program, linked with the static libsndfile, imports
# Windows system DLLs alone (KERNEL32.dll, msvcrt.dll): the library brings no
# DLL of its own or of a codec. Run with -DFILE=<program> -DOBJDUMP=<objdump>.
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${FILE}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../support/pe_imports.cmake)
se_check_pe_imports("${dump}" "${FILE}")
