# The stand-ins of platform/ sit below the programs: they are what the box
# provides, so they build without any deliverable and a fault in a program
# can never hide inside one. box_check_layers(), called once every folder is
# configured, stops the configuration when that no longer holds:
#  - a target defined under platform/ links (directly or through other
#    targets) a target defined in a deliverable's folder, or takes its
#    include directories from one;
#  - a file under platform/ includes a header that only a deliverable's
#    folder has.
# What both sides need goes to media/ (or common/). The few links to a
# deliverable that a stand-in is made of on purpose are listed below, each
# with its reason; nothing else may be added to them without one.

set(BOX_DELIVERABLE_DIRS samples webapi signage smartcard chipctrl netutil tools demo)

# "<stand-in target> <deliverable target>" pairs, and "<file> <header>".
set(BOX_LAYER_EXCEPTIONS
  # The smart-card stand-in simulates a reader behind the smart-card
  # library's device seam (its table of device operations): that seam is
  # how a PC run replaces the device without touching the library.
  "scard_sim pm_smartcard"
  "platform/scard/scard_sim.h scard_device.h"
  "platform/scard/scard_sim.cpp scard_device.h")

function(_box_targets_under dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _box_targets_under("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The deliverable folder a path lies in, or empty.
function(_box_deliverable_of path out)
  set(found "")
  foreach(d IN LISTS BOX_DELIVERABLE_DIRS)
    if(path MATCHES "^${PROJECT_SOURCE_DIR}/${d}(/|$)")
      set(found "${d}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The targets a target links, with generator expressions of the plain
# $<LINK_ONLY:x> form taken apart; aliases resolved.
function(_box_linked target out)
  set(result "")
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${prop})
    if(NOT libs)
      continue()
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:([^>]*)>$" "\\1" lib "${lib}")
      if(TARGET "${lib}")
        get_target_property(real "${lib}" ALIASED_TARGET)
        if(real)
          set(lib "${real}")
        endif()
        list(APPEND result "${lib}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(box_check_layers)
  set(errors "")
  _box_targets_under("${PROJECT_SOURCE_DIR}/platform" standins)
  foreach(standin IN LISTS standins)
    # Every target reachable through links, breadth first.
    set(seen "${standin}")
    set(queue "${standin}")
    while(queue)
      list(POP_FRONT queue from)
      _box_linked(${from} linked)
      foreach(lib IN LISTS linked)
        if(lib IN_LIST seen)
          continue()
        endif()
        list(APPEND seen "${lib}")
        get_target_property(dir ${lib} SOURCE_DIR)
        _box_deliverable_of("${dir}" deliverable)
        if(deliverable)
          if(NOT "${from} ${lib}" IN_LIST BOX_LAYER_EXCEPTIONS)
            string(APPEND errors "  ${standin}: links ${lib} (${deliverable}/) through ${from}\n")
          endif()
          continue()   # what a listed exception brings along is its own
        endif()
        list(APPEND queue "${lib}")
      endforeach()
    endwhile()
    foreach(prop INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(dirs ${standin} ${prop})
      foreach(dir IN LISTS dirs)
        _box_deliverable_of("${dir}" deliverable)
        if(deliverable AND NOT dir MATCHES "^\\$<")
          string(APPEND errors "  ${standin}: includes from ${dir}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()

  # Headers by name: a name the stand-ins (or media/, common/, the
  # platform's own declarations) have is theirs; one only a deliverable's
  # folder has is not.
  set(own "")
  foreach(d platform media common)
    file(GLOB_RECURSE files RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/${d}/*.h")
    foreach(f IN LISTS files)
      get_filename_component(name "${f}" NAME)
      list(APPEND own "${name}")
    endforeach()
  endforeach()
  set(theirs "")
  foreach(d IN LISTS BOX_DELIVERABLE_DIRS)
    file(GLOB_RECURSE files "${PROJECT_SOURCE_DIR}/${d}/*.h")
    foreach(f IN LISTS files)
      get_filename_component(name "${f}" NAME)
      list(APPEND theirs "${name}")
    endforeach()
  endforeach()
  file(GLOB_RECURSE sources RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/platform/*.h"
       "${PROJECT_SOURCE_DIR}/platform/*.c" "${PROJECT_SOURCE_DIR}/platform/*.cpp")
  foreach(f IN LISTS sources)
    file(STRINGS "${PROJECT_SOURCE_DIR}/${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
      get_filename_component(name "${header}" NAME)
      set(wrong FALSE)
      foreach(d IN LISTS BOX_DELIVERABLE_DIRS)
        if(header MATCHES "(^|/)${d}/")
          set(wrong TRUE)
        endif()
      endforeach()
      if(NOT name IN_LIST own AND name IN_LIST theirs)
        set(wrong TRUE)
      endif()
      if(wrong AND NOT "${f} ${name}" IN_LIST BOX_LAYER_EXCEPTIONS)
        string(APPEND errors "  ${f}: includes ${header}, a deliverable's header\n")
      endif()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "The stand-ins of platform/ must build without the programs:\n${errors}"
                        "Move what both need to media/ (see cmake/BoxLayers.cmake).")
  endif()
endfunction()
