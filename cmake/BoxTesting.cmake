# Test helpers: GoogleTest suites driven by CTest.

find_package(GTest REQUIRED)
include(GoogleTest)

# box_add_gtest(<name> SOURCES <src>... [LIBS <lib>...] [PROGRAMS <target>...]
#               [LABELS <label>...] [ENV <VAR=value>...])
#
# PROGRAMS are executables that the test starts; each is passed to the test as
# an environment variable BOX_PROGRAM_<TARGET> holding its path, and the test
# waits for them to be built.
function(box_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROGRAMS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} box_testsupport GTest::gtest GTest::gtest_main)
  set(env ${T_ENV})
  foreach(prog IN LISTS T_PROGRAMS)
    add_dependencies(${name} ${prog})
    string(TOUPPER "${prog}" up)
    list(APPEND env "BOX_PROGRAM_${up}=$<TARGET_FILE:${prog}>")
  endforeach()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emu)
    list(APPEND env "BOX_TEST_EMULATOR=${emu}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "${env}" LABELS "${T_LABELS}" TIMEOUT 300)
endfunction()
