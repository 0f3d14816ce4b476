# cmake -DBUILD=<build folder> -DPREFIX=<folder> -DEXPECTED=<program|file|...>
#       [-DLAUNCHER=<emulator|arguments>] -P check-install.cmake
#
# Installs the build into PREFIX, emptied first, and checks that exactly the
# EXPECTED files (relative to PREFIX) arrived: nothing of the virtual
# adapter, of the test programs or of GoogleTest, and nothing named like the
# D2XX library. Then runs the installed program, the first of them, with -h
# (through LAUNCHER, a cross build's emulator): it must print the usage and
# end with 0. Lists are given with "|", which CTest passes through unsplit.
string(REPLACE "|" ";" EXPECTED "${EXPECTED}")
list(GET EXPECTED 0 PROGRAM)
string(REPLACE "|" ";" LAUNCHER "${LAUNCHER}")
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT EXPECTED)
if(NOT installed STREQUAL EXPECTED)
  string(REPLACE ";" "\n  " installed_lines "${installed}")
  string(REPLACE ";" "\n  " expected_lines "${EXPECTED}")
  message(FATAL_ERROR "installed:\n  ${installed_lines}\nexpected:\n  ${expected_lines}")
endif()
foreach(file IN LISTS installed)
  if(file MATCHES "ftd2xx")
    message(FATAL_ERROR "a D2XX library was installed: ${file}")
  endif()
endforeach()

execute_process(COMMAND ${LAUNCHER} ${PREFIX}/${PROGRAM} -h
                OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output MATCHES "Usage: Tolvane")
  message(FATAL_ERROR "installed ${PROGRAM} -h: status ${status}, printed:\n${output}")
endif()
message(STATUS "installed as expected: ${installed}")
