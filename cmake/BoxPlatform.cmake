# The box's platform libraries, as the programs link them.
#
# Each library the box provides and this project does not contain is reached
# through one target, platform::<name>. By default it is the PC stand-in of
# platform/<folder> (a shared library, never installed). An integrator who
# builds against the box's real library names it with the setting
# BOX_PLATFORM_<NAME>: a library name or file name that find_library looks
# for in the sysroot (for example -DBOX_PLATFORM_BOARD=nqboard or
# -DBOX_PLATFORM_BOARD=/opt/box/lib/libnq.so). The declarations the programs
# compile against stay those of platform/include; nothing in the programs
# changes with the choice.
#
#   platform::util        utility library: list_*, verbosity_map, g_* IPC   (stand-in boxutil)
#   platform::board       board support: NQ_gpio_*, NQ_i2c_*                (stand-in nqboard)
#   platform::gbus        SoC register access: gbus_read/write_uint32       (stand-in gbus_sim)
#   platform::frontpanel  front panel: FrontManager_*                       (stand-in frontpanel)
#   platform::soc         SoC media libraries: RUA*, RM* and the rest       (stand-in soc)
#   platform::rmoutput    SoC output configuration: rmoutput_*              (stand-in rmoutput)
#   platform::dcc         SoC decoder control: DCC*                         (stand-in dcc)
#   platform::rmfp        SoC file player: RMFP*                            (stand-in rmfp)

set(BOX_PLATFORM_LIBRARIES util board gbus frontpanel soc rmoutput dcc rmfp CACHE INTERNAL "")

foreach(lib IN LISTS BOX_PLATFORM_LIBRARIES)
  string(TOUPPER "${lib}" up)
  set(BOX_PLATFORM_${up} "" CACHE STRING
      "The box's ${lib} library to link instead of the PC stand-in (name or path; empty: stand-in)")
endforeach()

# box_platform_library(<name> <stand-in target>): called by the stand-in's
# folder once its target exists. Makes platform::<name> and records whether
# the stand-in is in use (global property BOX_STANDIN_<NAME>).
function(box_platform_library name standin)
  string(TOUPPER "${name}" up)
  set(choice "${BOX_PLATFORM_${up}}")
  if(choice STREQUAL "")
    add_library(platform::${name} ALIAS ${standin})
    set_property(GLOBAL PROPERTY BOX_STANDIN_${up} ${standin})
    return()
  endif()
  if(BOX_BUILD_TESTS)
    message(FATAL_ERROR "BOX_PLATFORM_${up}: the tests run against the PC stand-ins; "
                        "build with the box's libraries with -DBOX_BUILD_TESTS=OFF")
  endif()
  if(IS_ABSOLUTE "${choice}")
    set(path "${choice}")
  else()
    find_library(BOX_PLATFORM_${up}_PATH NAMES "${choice}" REQUIRED
                 DOC "The box's ${name} library")
    set(path "${BOX_PLATFORM_${up}_PATH}")
  endif()
  add_library(box_platform_${name} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(box_platform_${name} PROPERTIES
    IMPORTED_LOCATION "${path}"
    INTERFACE_INCLUDE_DIRECTORIES "${BOX_PLATFORM_INCLUDE_DIR}")
  add_library(platform::${name} ALIAS box_platform_${name})
  message(STATUS "platform::${name}: ${path} (instead of the stand-in ${standin})")
endfunction()

# box_standin_library(<target> <output name> <source>...): a stand-in of one
# of the box's shared libraries. Everything in it is visible: the box's
# names, and the simulator's own hooks that tests and demos use. Installed
# only with BOX_INSTALL_STANDINS.
function(box_standin_library target output)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output}
    CXX_VISIBILITY_PRESET default
    C_VISIBILITY_PRESET default
    VISIBILITY_INLINES_HIDDEN OFF)
  target_include_directories(${target} PUBLIC ${BOX_PLATFORM_INCLUDE_DIR})
  box_install_standin_library(${target})
endfunction()
