# A new module's folder, from the installed example examples/gain/ under the
# author's names (installed in the framework's package):
#
#   cmake -DNAME=My_Delay [-DDIR=folder] -P <prefix>/lib/cmake/se_sdk2/se_new_module.cmake
#
# NAME is the module's identifier and file name (My_Delay.sem): letters and
# digits in words joined by '_', beginning with a letter. DIR (default: NAME
# in the working directory) must not exist yet. From NAME come the CMake
# target and the C++ namespace (my_delay), the halves' classes (MyDelayDsp,
# MyDelayGui), the header guards (MY_DELAY_...) and the display name
# ("My Delay"); the files are the example's, a gain with a smoothed Gain and
# a Curve choice, to change from there (docs/writing-a-module.md). The
# folder builds on the package at once, its tests registered with
# se_add_module_test. The example's folder comes from se_sdk2Kit.cmake
# beside this file (EXAMPLE=<folder> takes another, as this tree's tests do).
if(NOT DEFINED NAME)
  message(FATAL_ERROR "se_new_module.cmake: no NAME (cmake -DNAME=My_Module -P se_new_module.cmake)")
endif()
if(NOT NAME MATCHES "^[A-Za-z][A-Za-z0-9]*(_[A-Za-z0-9]+)*$")
  message(FATAL_ERROR "se_new_module.cmake: the NAME '${NAME}' is not letters and digits in words joined by '_',"
                      " beginning with a letter (it names the file, the target and the C++ classes)")
endif()
if(NOT DEFINED EXAMPLE)
  include("${CMAKE_CURRENT_LIST_DIR}/se_sdk2Kit.cmake")
  set(EXAMPLE "${SE_SDK2_EXAMPLE_DIR}")
endif()
if(NOT DEFINED DIR)
  set(DIR "${NAME}")
endif()
get_filename_component(dir "${DIR}" ABSOLUTE)
if(EXISTS "${dir}")
  message(FATAL_ERROR "se_new_module.cmake: ${dir} exists already: name a new folder with -DDIR=")
endif()

# The names, from NAME.
string(TOLOWER "${NAME}" lower)
string(TOUPPER "${NAME}" upper)
string(REPLACE "_" ";" words "${NAME}")
set(camel "")
set(display "")
foreach(word IN LISTS words)
  string(SUBSTRING "${word}" 0 1 first)
  string(SUBSTRING "${word}" 1 -1 rest)
  string(TOUPPER "${first}" first)
  string(APPEND camel "${first}${rest}")
  string(APPEND display " ${word}")
endforeach()
string(STRIP "${display}" display)

# The example's names, most specific first, and what each becomes.
set(from "Example_Gain" "example_gain" "EXAMPLES_GAIN" "GainDsp" "GainGui" "Example Gain" "example gain module")
set(to "${NAME}" "${lower}" "${upper}" "${camel}Dsp" "${camel}Gui" "${display}" "${display} module")

list(LENGTH from count)
math(EXPR last "${count} - 1")

file(GLOB files RELATIVE "${EXAMPLE}" "${EXAMPLE}/*")
if(NOT files)
  message(FATAL_ERROR "se_new_module.cmake: the example's folder ${EXAMPLE} is empty or missing")
endif()
foreach(file IN LISTS files)
  file(READ "${EXAMPLE}/${file}" text)
  foreach(i RANGE ${last})
    list(GET from ${i} a)
    list(GET to ${i} b)
    string(REPLACE "${a}" "${b}" text "${text}")
  endforeach()
  file(WRITE "${dir}/${file}" "${text}")
endforeach()
list(JOIN files " " listing)
message(STATUS "${dir}: ${listing} (module ${NAME}, file ${NAME}.sem, target ${lower}, classes ${camel}Dsp and ${camel}Gui)")
