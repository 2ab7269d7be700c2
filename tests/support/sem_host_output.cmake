# What sem-host writes, for the test scripts that read the tool's output (its
# help, its rules).
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)

# se_sem_host_output(OUT_VAR WORD...): what `sem-host WORD...` writes to
# stdout (TOOL, run under EMULATOR when that is set), its CR bytes left out;
# a fatal error naming the command line, its exit code and its stderr when
# it does not exit 0.
function(se_sem_host_output out_var)
  set(cmd ${TOOL} ${ARGN})
  if(EMULATOR)
    set(cmd ${EMULATOR} ${cmd})
  endif()
  execute_process(COMMAND ${cmd} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " words)
    message(FATAL_ERROR "sem-host ${words}: exit code ${rc}\n${err}")
  endif()
  string(REPLACE "\r" "" out "${out}")
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# se_sem_host_commands(HELP OUT_VAR): the commands that the main help HELP
# (`sem-host --help`) lists, its lines "  NAME ..." under "commands:", each
# once, in their order.
function(se_sem_host_commands help out_var)
  string(REGEX MATCH "\ncommands:\n(  [^\n]*\n)+" list "${help}")
  string(REGEX MATCHALL "\n  [a-z][a-z-]*" names "${list}")
  set(commands "")
  foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    if(NOT name IN_LIST commands)
      list(APPEND commands "${name}")
    endif()
  endforeach()
  set(${out_var} "${commands}" PARENT_SCOPE)
endfunction()
