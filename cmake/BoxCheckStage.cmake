# cmake -D BUILD_DIR=<build> -D STAGE=<scratch dir> -D LIST=<check list> -P BoxCheckStage.cmake
#
# Installs the build with DESTDIR=<scratch dir> and checks the staged tree
# against the list written by box_add_install_test(): lines "type <regex>"
# (what `file -b` must say about every ELF file), "present <path>" and
# "absent <path>" (paths on the box), "needs <path> <library file>" (the
# program at <path> names the library's SONAME in a DT_NEEDED entry). Reports
# every difference and fails; removes the scratch tree when everything holds.

cmake_policy(VERSION 3.25)

foreach(var BUILD_DIR STAGE LIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${STAGE}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}")
endif()

find_program(FILE_PROGRAM file REQUIRED)
find_program(READELF_PROGRAM NAMES readelf REQUIRED)

# The values of one kind of dynamic entry (NEEDED, SONAME) of an ELF file.
function(dynamic_entries path kind out)
  execute_process(COMMAND "${READELF_PROGRAM}" -d "${path}" OUTPUT_VARIABLE dump
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${path} failed: ${err}")
  endif()
  string(REGEX MATCHALL "\\(${kind}\\)[^\n]*\\[[^]\n]*\\]" entries "${dump}")
  set(values "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" value "${entry}")
    list(APPEND values "${value}")
  endforeach()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()
set(type "")
set(failures "")
file(STRINGS "${LIST}" lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^type (.*)$")
    set(type "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^present (.*)$")
    if(NOT EXISTS "${STAGE}${CMAKE_MATCH_1}")
      string(APPEND failures "missing from the staged tree: ${CMAKE_MATCH_1}\n")
    endif()
  elseif(line MATCHES "^absent (.*)$")
    if(EXISTS "${STAGE}${CMAKE_MATCH_1}")
      string(APPEND failures "installed although it is a PC stand-in: ${CMAKE_MATCH_1}\n")
    endif()
  elseif(line MATCHES "^needs ([^ ]+) (.+)$")
    set(program "${CMAKE_MATCH_1}")
    set(library "${CMAKE_MATCH_2}")
    dynamic_entries("${library}" SONAME soname)
    if(soname STREQUAL "")
      get_filename_component(soname "${library}" NAME)
    endif()
    if(EXISTS "${STAGE}${program}")
      dynamic_entries("${STAGE}${program}" NEEDED needed)
      if(NOT soname IN_LIST needed)
        string(APPEND failures "${program} does not name ${soname} among its libraries (${needed})\n")
      endif()
    endif()
  endif()
endforeach()

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${STAGE}/*")
if(staged STREQUAL "")
  string(APPEND failures "nothing was installed\n")
endif()
foreach(path IN LISTS staged)
  execute_process(COMMAND "${FILE_PROGRAM}" -b "${path}" OUTPUT_VARIABLE what
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(RELATIVE_PATH rel "${STAGE}" "${path}")
  message(STATUS "/${rel}: ${what}")
  if(what MATCHES "^ELF" AND NOT what MATCHES "${type}")
    string(APPEND failures "/${rel} is not built for this machine (want \"${type}\"): ${what}\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "staged tree in ${STAGE}:\n${failures}")
endif()
file(REMOVE_RECURSE "${STAGE}")
