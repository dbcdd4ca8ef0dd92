# Test helpers: GoogleTest suites driven by CTest.

find_package(GTest REQUIRED)
set(BOX_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/support)
include(GoogleTest)

# box_add_gtest(<name> SOURCES <src>... [LIBS <lib>...] [PROGRAMS <target>...]
#               [ENV <VAR=value>...])
#
# PROGRAMS are executables that the test starts; each is passed to the test as
# an environment variable BOX_PROGRAM_<TARGET> holding its path, and the test
# waits for them to be built. ENV entries are set in the test's environment.
function(box_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROGRAMS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${BOX_TEST_SUPPORT_DIR}/load_test_env.cpp)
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
  # The variables travel in a file that the test loads at start-up: a list
  # does not survive the trip through the discovered tests' properties.
  list(JOIN env "\n" env_text)
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.env)
  file(GENERATE OUTPUT ${env_file} CONTENT "${env_text}\n")
  # The tests wait as long as a run needs (boxtest::patience): the time
  # limit only ends a test that hangs, and is far beyond what the slowest
  # build (sanitizers, the target emulator) on a busy machine takes.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 1200 ENVIRONMENT "BOX_TEST_ENV_FILE=${env_file}")
endfunction()
