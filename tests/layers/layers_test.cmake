# cmake -DFIXTURE=<fixture/> -DBOX_CMAKE_DIR=<cmake/> -DSCRATCH=<folder>
#       -DGENERATOR=<generator> -DCXX=<C++ compiler> -P layers_test.cmake
# Configures a fresh copy of the fixture once clean, which must pass, and
# once for each breach of the table, which must stop with the line given
# (a regular expression). Each run gets its own copy of the tree (breaches
# write into it); the build folder is kept, so the compiler is looked at
# once.
set(cases
  # Links: direct, through an intermediate target, in generator
  # expressions, to a deliverable's library file, and a listed exception's
  # target linked by another stand-in.
  link                        "  stand: links samples_helpers \\(samples/\\)\n"
  link_through                "  stand: links samples_helpers \\(samples/\\) through media_glue\n"
  link_build_interface        "  stand: links samples_helpers \\(samples/\\)\n"
  link_condition              "  stand: links samples_helpers \\(samples/\\)\n"
  link_file                   "  stand: links [^ ]*/samples/libsamples_helpers\\.a \\(samples/\\)\n"
  link_exception_elsewhere    "  stand: links pm_smartcard \\(smartcard/\\)\n"
  # Include directories, however given.
  include_dir                 "  stand: includes from samples/common \\(samples/\\)\n"
  include_dir_relative        "  stand: includes from samples/common \\(samples/\\)\n"
  include_dir_unmade          "  stand: includes from samples/generated \\(samples/\\)\n"
  include_dir_build_interface "  stand: includes from samples/common \\(samples/\\)\n"
  include_dir_config          "  stand: includes from samples/common \\(samples/\\)\n"
  include_dir_target_property "  stand: includes from samples_helpers \\(samples/\\)\n"
  include_dir_through         "  stand: includes from samples/common \\(samples/\\) through media_glue\n"
  include_dir_build_folder    "  stand: includes from [^ ]*/build/samples \\(samples/\\)\n"
  include_option              "  stand: includes from samples/common \\(samples/\\)\n"
  include_source_property     "  stand: includes from samples/common \\(samples/\\)\n"
  include_flags               "  CMAKE_CXX_FLAGS: includes from samples/common \\(samples/\\)\n"
  precompiled_header          "  stand: includes from samples/common/helpers\\.h \\(samples/\\)\n"
  # A deliverable's sources compiled in.
  source                      "  stand: compiles samples/common/helpers\\.cpp \\(samples/\\)\n"
  source_relative             "  stand_more: compiles samples/common/helpers\\.cpp \\(samples/\\)\n"
  source_genex                "  stand: compiles samples/common/helpers\\.cpp \\(samples/\\)\n"
  source_interface            "  stand_headers: compiles samples/common/helpers\\.cpp \\(samples/\\)\n"
  source_objects              "  stand: compiles samples_objects \\(samples/\\)\n"
  # Includes, resolved by path.
  header_only_theirs          "  platform/stand/unused\\.h: includes \"helpers\\.h\", a deliverable's header\n"
  header_relative             "  platform/stand/breach\\.cpp: includes \"\\.\\./\\.\\./samples/common/helpers\\.h\", which is samples/common/helpers\\.h \\(samples/\\) \\(compiled in stand\\)\n"
  header_via_include_dir      "  platform/stand/breach\\.cpp: includes \"ts_player\\.h\", which is samples/common/ts_player\\.h \\(samples/\\) \\(compiled in stand\\)\n"
  header_same_name            "  platform/stand/stand\\.cpp: includes \"decoders\\.h\", which is samples/common/decoders\\.h \\(samples/\\) \\(compiled in stand\\)\n"
  header_same_name_link       "  platform/stand/breach\\.cpp: includes \"common/decoders\\.h\", which is samples/common/decoders\\.h \\(samples/\\) \\(compiled in stand\\)\n"
  header_through_media        "  media/include/media/more\\.h: includes \"\\.\\./\\.\\./\\.\\./samples/common/helpers\\.h\", which is samples/common/helpers\\.h \\(samples/\\) \\(compiled in stand\\)\n"
  header_macro                "  platform/stand/breach\\.cpp: includes through a macro \\(HELPERS\\)"
  header_exception_elsewhere  "  platform/scard/breach\\.cpp: includes \"scard_block\\.h\", which is smartcard/scard_block\\.h \\(smartcard/\\) \\(compiled in scard_sim\\)\n"
  # What the check cannot read.
  imported_here               "  local_import: imported under platform/ for one folder only")

list(LENGTH cases length)
math(EXPR last "${length} - 1")

foreach(var FIXTURE BOX_CMAKE_DIR SCRATCH GENERATOR CXX)
  if(NOT ${var})
    message(FATAL_ERROR "layers_test.cmake: -D${var}=... is missing")
  endif()
endforeach()

# Configures a fresh copy of the fixture with the breach asked for (empty:
# none); the exit status and everything printed come back.
function(configure_fixture breach out_status out_output)
  file(REMOVE_RECURSE "${SCRATCH}/src")
  file(COPY "${FIXTURE}/" DESTINATION "${SCRATCH}/src")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SCRATCH}/src" -B "${SCRATCH}/build" -G "${GENERATOR}"
            "-DCMAKE_CXX_COMPILER=${CXX}" "-DBOX_CMAKE_DIR=${BOX_CMAKE_DIR}"
            -DLAYERS_FIXTURE_COPY=ON "-DBREACH=${breach}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_status} "${status}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# Every breach the fixture knows is in the table, and only those.
file(STRINGS "${FIXTURE}/platform/CMakeLists.txt" lines REGEX "BREACH STREQUAL \"[a-z_]+\"")
set(known "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".*BREACH STREQUAL \"([a-z_]+)\".*" "\\1" name "${line}")
  list(APPEND known "${name}")
endforeach()
set(listed "")
foreach(index RANGE 0 ${last} 2)
  list(GET cases ${index} breach)
  list(APPEND listed "${breach}")
endforeach()
if(NOT known STREQUAL listed)
  message(FATAL_ERROR "The fixture's breaches (${known}) are not the table's (${listed})")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
configure_fixture("" status output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The clean fixture did not configure (${status}):\n${output}")
endif()
message(STATUS "clean: configures")

set(failed "")
foreach(index RANGE 0 ${last} 2)
  math(EXPR next "${index} + 1")
  list(GET cases ${index} breach)
  list(GET cases ${next} expected)
  configure_fixture("${breach}" status output)
  if(status EQUAL 0)
    set(verdict "configured, but must be refused")
  elseif(NOT output MATCHES "must build without the programs")
    set(verdict "stopped, but not by the layer check")
  elseif(NOT output MATCHES "${expected}")
    set(verdict "refused, without the line \"${expected}\"")
  else()
    message(STATUS "${breach}: refused")
    continue()
  endif()
  message(STATUS "${breach}: ${verdict}")
  string(APPEND failed "--- ${breach}: ${verdict}\n${output}\n")
endforeach()
if(failed)
  message(FATAL_ERROR "Breaches the layer check let through or named wrongly:\n${failed}")
endif()
