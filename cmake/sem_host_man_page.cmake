# Makes sem-host's man page from the built tool's own help texts, at build
# time, so that the page cannot drift from the tool:
#   cmake -DHELP2MAN=<help2man> -DEMULATOR=<emulator or empty> -DTOOL=<sem-host>
#         -DOUTPUT=<page> -P sem_host_man_page.cmake
# The tool runs once for --help, once for --version and once for each
# command's --help (the commands are those its help lists), its output going
# to files: under Wine (the win32 leg's emulator) no pipe is left to a Wine
# service that outlives the program, and the line ends lose their CR. help2man
# then reads those texts through a stand-in program of the tool's name that
# prints them. The page's one-line summary is the help's first line; each
# command's help is a section of its own.
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man not found: it makes sem-host's man page (Debian package help2man; scripts/install-deps.sh)")
endif()
get_filename_component(page_dir "${OUTPUT}" DIRECTORY)
set(work "${page_dir}/help2man")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

# run_tool(VAR args...): the tool's standard output for the arguments. (The
# first run under Wine may make the build tree's prefix, which on a busy
# machine takes minutes: hence the long timeout.)
function(run_tool var)
  set(out "${work}/out.txt")
  execute_process(COMMAND ${EMULATOR} "${TOOL}" ${ARGN}
                  INPUT_FILE /dev/null OUTPUT_FILE "${out}" ERROR_FILE "${work}/err.txt"
                  RESULT_VARIABLE rc TIMEOUT 600)
  file(READ "${out}" text)
  string(REPLACE "\r" "" text "${text}")
  # Wine may report 0 for a program that died: the text must be there too.
  if(NOT rc EQUAL 0 OR text STREQUAL "")
    file(READ "${work}/err.txt" err)
    message(FATAL_ERROR "sem-host ${ARGN} failed (${rc}):\n${err}")
  endif()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

run_tool(help --help)
run_tool(version --version)
file(WRITE "${work}/help.txt" "${help}")
file(WRITE "${work}/version.txt" "${version}")

# The summary: the first line, "sem-host: <what it does>."
string(REGEX MATCH "^sem-host: ([^\n]*[^.\n])\\.?\n" first "${help}")
if(NOT first)
  message(FATAL_ERROR "sem-host --help does not begin with 'sem-host: <summary>': ${help}")
endif()
set(summary "${CMAKE_MATCH_1}")

# The commands: the indented words of the help's "commands:" block, once each.
string(REGEX MATCH "\ncommands:\n(  [^\n]*\n)+" block "${help}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*" lines "\n${block}")
set(commands "")
foreach(l IN LISTS lines)
  string(STRIP "${l}" c)
  list(APPEND commands "${c}")
endforeach()
list(REMOVE_DUPLICATES commands)

# Text as roff: backslashes escaped, hyphens made minus signs (as help2man
# writes them, so that an option can be searched for and copied), a line that
# begins with a control character made plain text.
function(roff_text var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The top-level help as roff, read in its own layout rather than guessed at
# by help2man: "usage:" and the lines indented under it are the synopsis; a
# line of its own that ends in ':' heads a subsection; a line indented by
# two spaces is an item, its term up to the first gap of two spaces (the
# first word where there is none: "  3 the file ..."), and a line indented
# further continues the item's description; other lines are paragraphs, a
# blank line ends one.
function(help_as_roff synopsis_var description_var help)
  # One element per line: CMake lists split at ';' and treat brackets.
  string(REPLACE ";" "<semicolon>" help "${help}")
  string(REPLACE "[" "<open>" help "${help}")
  string(REPLACE "]" "<close>" help "${help}")
  string(REGEX REPLACE "\n$" "" help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  set(synopsis "")
  set(description "")
  set(in "paragraph")  # paragraph, blank, usage, heading, item
  set(first TRUE)
  foreach(line IN LISTS lines)
    string(REPLACE "<semicolon>" ";" line "${line}")
    string(REPLACE "<open>" "[" line "${line}")
    string(REPLACE "<close>" "]" line "${line}")
    if(first)
      # The summary line, which --name gives as well.
      set(first FALSE)
      set(in "paragraph")
      roff_text(text "${line}")
      string(APPEND description "${text}\n")
    elseif(line STREQUAL "")
      set(in "blank")
    elseif(line MATCHES "^usage: (.*)$")
      set(in "usage")
      roff_text(text "${CMAKE_MATCH_1}")
      string(APPEND synopsis "${text}\n")
    elseif(in STREQUAL "usage" AND line MATCHES "^ +(.*)$")
      roff_text(text "${CMAKE_MATCH_1}")
      string(APPEND synopsis ".br\n${text}\n")
    elseif(line MATCHES "^([^ ].*):$")
      set(in "heading")
      roff_text(text "${CMAKE_MATCH_1}")
      string(APPEND description ".SS \"${text}\"\n")
    elseif(line MATCHES "^  ([^ ].*)$")
      set(in "item")
      set(entry "${CMAKE_MATCH_1}")
      if(entry MATCHES "^([^ ]+( [^ ]+)*)  +(.*)$")
        set(term "${CMAKE_MATCH_1}")
        set(what "${CMAKE_MATCH_3}")
      elseif(entry MATCHES "^([^ ]+) (.*)$")
        set(term "${CMAKE_MATCH_1}")
        set(what "${CMAKE_MATCH_2}")
      else()
        set(term "${entry}")
        set(what "")
      endif()
      roff_text(term "${term}")
      roff_text(what "${what}")
      string(APPEND description ".TP\n\\fB${term}\\fR\n${what}\n")
    elseif(in STREQUAL "item" AND line MATCHES "^   +(.*)$")
      roff_text(text "${CMAKE_MATCH_1}")
      string(APPEND description "${text}\n")
    else()
      if(NOT in STREQUAL "paragraph")
        string(APPEND description ".PP\n")
      endif()
      set(in "paragraph")
      string(STRIP "${line}" line)
      roff_text(text "${line}")
      string(APPEND description "${text}\n")
    endif()
  endforeach()
  set(${synopsis_var} "${synopsis}" PARENT_SCOPE)
  set(${description_var} "${description}" PARENT_SCOPE)
endfunction()

help_as_roff(synopsis description "${help}")
set(include "[SYNOPSIS]\n${synopsis}\n[=DESCRIPTION]\n${description}\n")
# Each command's help, verbatim.
foreach(c IN LISTS commands)
  run_tool(text ${c} --help)
  roff_text(text "${text}")
  string(APPEND include "[COMMAND ${c}]\n.nf\n${text}.fi\n\n")
endforeach()
file(WRITE "${work}/commands.h2m" "${include}")

# The stand-in that help2man runs.
file(WRITE "${work}/sem-host"
  "#!/bin/sh\ncase \"$1\" in\n  --version) exec cat '${work}/version.txt' ;;\n  *) exec cat '${work}/help.txt' ;;\nesac\n")
file(CHMOD "${work}/sem-host" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr "--name=${summary}"
                        "--include=${work}/commands.h2m" "--output=${OUTPUT}.tmp" "${work}/sem-host"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed (${rc}): ${err}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
