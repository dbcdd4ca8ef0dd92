# libFuzzer targets. Configured only with -DBOX_BUILD_FUZZERS=ON and clang
# (scripts/build fuzz); every object of the build then carries the fuzzer's
# coverage instrumentation and AddressSanitizer + UndefinedBehaviorSanitizer.
#
# box_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [CORPUS <dir>])
#   builds fuzz_<name>; CORPUS (default: corpus/ beside the sources) is the
#   seed corpus kept in the repository, which scripts/fuzz copies into a
#   scratch directory before a run so that the repository stays as it is.
#   The list BOX_FUZZERS (a global property) names every target.
function(box_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CORPUS" "SOURCES;LIBS")
  set(target fuzz_${name})
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  if(NOT arg_CORPUS)
    set(arg_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  set_property(GLOBAL APPEND PROPERTY BOX_FUZZERS
               "${target}|$<TARGET_FILE:${target}>|${arg_CORPUS}")
endfunction()

if(BOX_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BOX_BUILD_FUZZERS needs clang (scripts/build fuzz)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
