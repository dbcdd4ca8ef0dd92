# The stand-ins of platform/ sit below the programs: they are what the box
# provides, so they build without any deliverable and a fault in a program
# can never hide inside one. box_check_layers(), called once every folder is
# configured, stops the configuration when that no longer holds. It reads
# every target defined under platform/ and every target such a target draws
# on (links, or names in a generator expression: $<TARGET_PROPERTY:x,...>,
# $<TARGET_OBJECTS:x>, ...), up to a deliverable's target, and refuses:
#  - a link to a target defined in a deliverable's folder, directly or
#    through other targets, or to a file, library folder or link option
#    naming a path in a deliverable's folder (sources or build folder);
#  - a deliverable's source file compiled in: SOURCES, INTERFACE_SOURCES
#    (compiled by whoever links the target) and precompiled headers,
#    absolute, relative (../../samples/x.cpp) or inside a generator
#    expression;
#  - an include directory in a deliverable's folder: INCLUDE_DIRECTORIES and
#    INTERFACE_INCLUDE_DIRECTORIES of the stand-in and of what it links, -I
#    and -include in the compile options and flags of the target and of its
#    source files, and in CMAKE_<LANG>_FLAGS;
#  - a file that includes a deliverable's header: every file under
#    platform/, and every file a stand-in (or what it links) compiles or
#    includes. An include is resolved as the compiler resolves it: a quoted
#    one beside the including file first, then in the include directories
#    of the target that compiles it (its own, then those its links bring);
#    the first file found decides, by its real path, and what it includes is
#    read in turn. A file no target compiles is resolved against the
#    include directories of all stand-ins. An include found nowhere in the
#    tree is refused when its path names a deliverable's folder or when only
#    a deliverable has a header of its name; one through a macro is
#    refused, as it cannot be followed;
#  - a target imported under platform/ for its folder alone: from here it
#    cannot be read, so it is imported GLOBAL.
# Generator expressions are taken apart, not evaluated: every name and path
# in one counts, whatever its condition. Paths are compared once made
# absolute (relative to the target's folder), normalised and, where they
# exist, with links resolved.
# What both sides need goes to media/ (or common/). The few links to a
# deliverable that a stand-in is made of on purpose are listed below, each
# with its reason; nothing else may be added to them without one.

set(BOX_DELIVERABLE_DIRS samples webapi signage smartcard chipctrl netutil tools demo)

# "<stand-in target> <deliverable target>" pairs, and "<file> <header>".
# What a listed target brings along (what it links, its include
# directories) is its own: not refused, but still where an include may
# resolve.
set(BOX_LAYER_EXCEPTIONS
  # The smart-card stand-in simulates a reader behind the smart-card
  # library's device seam (its table of device operations): that seam is
  # how a PC run replaces the device without touching the library.
  "scard_sim pm_smartcard"
  "platform/scard/scard_sim.h scard_device.h"
  "platform/scard/scard_sim.cpp scard_device.h")

# The target properties read, by what the names and paths in them make a
# target do, each kind "<verb>;<list of the directories>;<list of the files>"
# (see _box_layer_read): the interface ones reach whoever links the target;
# FLAGS are strings of flags.
set(_BOX_LAYER_KINDS INCLUDES FLAGS INTERFACE_INCLUDES SOURCES INTERFACE_SOURCES LINKS)
set(_BOX_LAYER_INCLUDES INCLUDE_DIRECTORIES COMPILE_OPTIONS PRECOMPILE_HEADERS
    PRECOMPILE_HEADERS_REUSE_FROM)
set(_BOX_LAYER_FLAGS COMPILE_FLAGS)
set(_BOX_LAYER_INTERFACE_INCLUDES INTERFACE_INCLUDE_DIRECTORIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES INTERFACE_COMPILE_OPTIONS INTERFACE_PRECOMPILE_HEADERS)
set(_BOX_LAYER_SOURCES SOURCES)
set(_BOX_LAYER_INTERFACE_SOURCES INTERFACE_SOURCES)
set(_BOX_LAYER_LINKS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES INTERFACE_LINK_LIBRARIES_DIRECT
    LINK_OPTIONS INTERFACE_LINK_OPTIONS LINK_DIRECTORIES INTERFACE_LINK_DIRECTORIES
    STATIC_LIBRARY_OPTIONS IMPORTED_LOCATION IMPORTED_IMPLIB IMPORTED_OBJECTS)
set(_BOX_LAYER_AS_INCLUDES "includes from;dirs;srcs")
set(_BOX_LAYER_AS_FLAGS "includes from;dirs;srcs")
set(_BOX_LAYER_AS_INTERFACE_INCLUDES "includes from;idirs;isrcs")
set(_BOX_LAYER_AS_SOURCES "compiles;;srcs")
set(_BOX_LAYER_AS_INTERFACE_SOURCES "compiles;;isrcs")
set(_BOX_LAYER_AS_LINKS "links;;")
# Files of C and C++ code: the headers' names are gathered, and every file
# under platform/ read.
set(_BOX_LAYER_HEADERS h hh hpp hxx inc def ipp)
set(_BOX_LAYER_CODE ${_BOX_LAYER_HEADERS} c cc cpp cxx)

# The targets defined in a folder and below it, and those imported there.
function(_box_targets_under dir out out_imported)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(imported DIRECTORY "${dir}" PROPERTY IMPORTED_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _box_targets_under("${sub}" more more_imported)
    list(APPEND targets ${more})
    list(APPEND imported ${more_imported})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
  set(${out_imported} ${imported} PARENT_SCOPE)
endfunction()

# The names and paths a property's value holds: each generator expression
# taken apart into the names and paths it holds (every branch, whatever its
# condition), option prefixes (-I, -isystem, -include, -L, -l, --x=) cut off.
# With split_spaces (a string of flags) the value is split at spaces too.
function(_box_layer_items value split_spaces out)
  set(result "")
  foreach(item IN LISTS value)
    set(split ${split_spaces})
    if(item MATCHES "^(SHELL|LINKER):(.*)")
      set(item "${CMAKE_MATCH_2}")
      set(split TRUE)
    endif()
    string(REGEX REPLACE "\\$<[A-Za-z0-9_-]*:?" ";" item "${item}")
    string(REGEX REPLACE ">:|[>,]" ";" item "${item}")
    if(split)
      string(REPLACE " " ";" item "${item}")
    endif()
    foreach(part IN LISTS item)
      string(REGEX REPLACE "^-(-?[A-Za-z0-9_-]+=|isystem|iquote|idirafter|imacros|include|I|L|l)"
             "" part "${part}")
      if(NOT part STREQUAL "")
        list(APPEND result "${part}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# A path made absolute (against base) and normalised, and the deliverable
# folder it lies in (or empty); where it exists, by its real path (then the
# path given back).
function(_box_layer_where path base out_path out_deliverable)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${base}/${path}")
  endif()
  cmake_path(NORMAL_PATH path)
  set(found "")
  if(path MATCHES "${_box_layer_re}")
    set(found "${CMAKE_MATCH_2}")
  elseif(EXISTS "${path}")
    file(REAL_PATH "${path}" real)
    if(real MATCHES "${_box_layer_re}")
      set(found "${CMAKE_MATCH_2}")
      set(path "${real}")
    endif()
  endif()
  set(${out_path} "${path}" PARENT_SCOPE)
  set(${out_deliverable} "${found}" PARENT_SCOPE)
endfunction()

# A path as a message shows it: relative to the project where it lies in it.
function(_box_layer_shown path out)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${path}")
  if(rel MATCHES "^\\.\\./")
    set(rel "${path}")
  endif()
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# The deliverable folder a target is defined in, or empty. A target imported
# there is someone else's library and counts by the paths it names.
function(_box_layer_owner target out)
  get_target_property(imported ${target} IMPORTED)
  get_target_property(dir ${target} SOURCE_DIR)
  set(found "")
  if(NOT imported AND dir MATCHES "${_box_layer_re}")
    set(found "${CMAKE_MATCH_2}")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Reads one target's properties into _box_layer_<what>_<target> in the
# caller's scope:
#   findings  what it does with a deliverable ("links x (samples/)"), the
#             listed exceptions left out;
#   draws     the other targets it names (aliases resolved);
#   named     the deliverables' targets it names;
#   dirs      its own include directories, idirs those it gives its users
#             (see _box_layer_include_path);
#   srcs      the files it compiles, isrcs those its users compile.
function(_box_layer_read target)
  get_target_property(base ${target} SOURCE_DIR)
  foreach(kind IN LISTS _BOX_LAYER_KINDS)
    set(values_${kind} "")
    foreach(prop IN LISTS _BOX_LAYER_${kind})
      get_target_property(value ${target} ${prop})
      if(value)
        list(APPEND values_${kind} "${value}")
      endif()
    endforeach()
  endforeach()
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
    foreach(config IN LISTS configs)
      string(TOUPPER "${config}" config)
      foreach(prop IMPORTED_LOCATION IMPORTED_IMPLIB IMPORTED_OBJECTS)
        get_target_property(value ${target} ${prop}_${config})
        if(value)
          list(APPEND values_LINKS "${value}")
        endif()
      endforeach()
    endforeach()
  else()
    # Options on single source files count as the target's own.
    get_target_property(sources ${target} SOURCES)
    foreach(src IN LISTS sources)
      if(src MATCHES "\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${base}/${src}")
      endif()
      foreach(prop INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_FLAGS)
        get_source_file_property(value "${src}" TARGET_DIRECTORY ${target} ${prop})
        if(NOT value)
          continue()
        elseif(prop STREQUAL "COMPILE_FLAGS")
          list(APPEND values_FLAGS "${value}")
        else()
          list(APPEND values_INCLUDES "${value}")
        endif()
      endforeach()
    endforeach()
  endif()

  foreach(list findings draws named dirs idirs srcs isrcs)
    set(${list} "")
  endforeach()
  foreach(kind IN LISTS _BOX_LAYER_KINDS)
    list(GET _BOX_LAYER_AS_${kind} 0 verb)
    list(GET _BOX_LAYER_AS_${kind} 1 dirs_to)
    list(GET _BOX_LAYER_AS_${kind} 2 files_to)
    set(split FALSE)
    if(kind STREQUAL "FLAGS")
      set(split TRUE)
    endif()
    _box_layer_items("${values_${kind}}" ${split} items)
    foreach(item IN LISTS items)
      if(TARGET "${item}")
        get_target_property(real "${item}" ALIASED_TARGET)
        if(real)
          set(item "${real}")
        endif()
        if(dirs_to)
          list(APPEND ${dirs_to} "@${item}")
        endif()
        _box_layer_owner("${item}" deliverable)
        if(NOT deliverable)
          list(APPEND draws "${item}")
          continue()
        endif()
        list(APPEND named "${item}")
        if(NOT "${target} ${item}" IN_LIST BOX_LAYER_EXCEPTIONS)
          list(APPEND findings "${verb} ${item} (${deliverable}/)")
        endif()
        continue()
      endif()
      # A word that is not a target is a path: an absolute one whether it
      # exists or not (it may be made later), a relative one (to the
      # target's folder) where it exists.
      _box_layer_where("${item}" "${base}" path deliverable)
      if(NOT IS_ABSOLUTE "${item}" AND NOT EXISTS "${path}")
        continue()
      endif()
      if(deliverable)
        _box_layer_shown("${path}" shown)
        list(APPEND findings "${verb} ${shown} (${deliverable}/)")
      endif()
      if(dirs_to AND IS_DIRECTORY "${path}")
        # Refused or not, where the target's includes resolve.
        list(APPEND ${dirs_to} "${path}")
      elseif(files_to AND NOT deliverable AND EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
        # A source, or a precompiled or forced (-include) header.
        list(APPEND ${files_to} "${path}")
      endif()
    endforeach()
  endforeach()
  foreach(list findings draws named dirs idirs srcs isrcs)
    list(REMOVE_DUPLICATES ${list})
    set(_box_layer_${list}_${target} "${${list}}" PARENT_SCOPE)
  endforeach()
endfunction()

# The targets reached from a target (itself first, breadth first) through
# the lists _box_layer_<list>_<target> of the caller (draws; draws and
# named); those in stop are reached but not gone through.
function(_box_layer_closure target lists stop out)
  set(seen "${target}")
  set(queue "${target}")
  while(queue)
    list(POP_FRONT queue from)
    if(NOT from STREQUAL target AND from IN_LIST stop)
      continue()
    endif()
    foreach(list IN LISTS lists)
      foreach(to IN LISTS _box_layer_${list}_${from})
        if(NOT to IN_LIST seen)
          list(APPEND seen "${to}")
          list(APPEND queue "${to}")
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# The include directories a target compiles with, in order: its own, then
# those of the targets it reaches (through deliverables' too). "@<target>"
# among them (a target named in an include property, as in
# $<TARGET_PROPERTY:x,INTERFACE_INCLUDE_DIRECTORIES>) stands for that
# target's interface directories in its place.
function(_box_layer_include_path target out)
  _box_layer_closure(${target} "draws;named" "" reached)
  list(POP_FRONT reached)
  set(dirs ${_box_layer_dirs_${target}})
  foreach(lib IN LISTS reached)
    list(APPEND dirs ${_box_layer_idirs_${lib}})
  endforeach()
  set(path "")
  foreach(dir IN LISTS dirs)
    if(dir MATCHES "^@(.*)")
      foreach(named IN LISTS _box_layer_idirs_${CMAKE_MATCH_1})
        if(NOT named MATCHES "^@")
          list(APPEND path "${named}")
        endif()
      endforeach()
    else()
      list(APPEND path "${dir}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES path)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The include lines of a file, each "q<header>" (quoted), "a<header>"
# (angle brackets) or "m<line>" (through a macro); read once a run.
function(_box_layer_includes file out)
  get_property(known GLOBAL PROPERTY "_box_layer_includes ${file}" SET)
  if(NOT known)
    file(STRINGS "${file}" lines
         REGEX "^[ \t]*#[ \t]*include(_next)?([ \t]*[\"<]|[ \t]+[A-Za-z_])")
    set(includes "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*#[ \t]*include(_next)?[ \t]*\"([^\"]*)\"")
        list(APPEND includes "q${CMAKE_MATCH_2}")
      elseif(line MATCHES "^[ \t]*#[ \t]*include(_next)?[ \t]*<([^>]*)>")
        list(APPEND includes "a${CMAKE_MATCH_2}")
      elseif(line MATCHES "^[ \t]*#[ \t]*include(_next)?[ \t]+([A-Za-z_].*)$")
        list(APPEND includes "m${CMAKE_MATCH_2}")
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY "_box_layer_includes ${file}" "${includes}")
  endif()
  get_property(includes GLOBAL PROPERTY "_box_layer_includes ${file}")
  set(${out} "${includes}" PARENT_SCOPE)
endfunction()

# Reads files and what they include, resolved against the include
# directories dirs; a file in the tree that an include resolves to is read
# in turn. Findings carry the suffix note; out_seen lists the files read.
function(_box_layer_scan files dirs note out_findings out_seen)
  set(findings "")
  set(seen "")
  set(queue ${files})
  while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${file}")
    _box_layer_includes("${file}" includes)
    get_filename_component(here "${file}" DIRECTORY)
    _box_layer_shown("${file}" shown_file)
    foreach(include IN LISTS includes)
      string(SUBSTRING "${include}" 0 1 kind)
      string(SUBSTRING "${include}" 1 -1 header)
      if(kind STREQUAL "m")
        list(APPEND findings "${shown_file}: includes through a macro (${header}), which this check cannot follow${note}")
        continue()
      endif()
      get_filename_component(name "${header}" NAME)
      if("${shown_file} ${name}" IN_LIST BOX_LAYER_EXCEPTIONS)
        continue()
      endif()
      set(candidates ${dirs})
      if(kind STREQUAL "q")
        list(PREPEND candidates "${here}")
      endif()
      set(found "")
      foreach(dir IN LISTS candidates)
        if(EXISTS "${dir}/${header}" AND NOT IS_DIRECTORY "${dir}/${header}")
          set(found "${dir}/${header}")
          break()
        endif()
      endforeach()
      if(found)
        _box_layer_where("${found}" "" found deliverable)
        if(deliverable)
          _box_layer_shown("${found}" shown)
          list(APPEND findings "${shown_file}: includes \"${header}\", which is ${shown} (${deliverable}/)${note}")
        elseif(found MATCHES "${_box_layer_tree_re}")
          list(APPEND queue "${found}")
        endif()
      elseif(header MATCHES "(^|/)(${_box_layer_folders_re})/"
             OR (NOT name IN_LIST _box_layer_own AND name IN_LIST _box_layer_theirs))
        list(APPEND findings "${shown_file}: includes \"${header}\", a deliverable's header${note}")
      endif()
    endforeach()
  endwhile()
  set(${out_findings} "${findings}" PARENT_SCOPE)
  set(${out_seen} "${seen}" PARENT_SCOPE)
endfunction()

# A string as a regular expression that matches it literally.
function(_box_layer_literal text out)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(box_check_layers)
  # The project's folders (sources and build), as given and with links
  # resolved; a path in one of its deliverables' folders matches
  # _box_layer_re (the folder's name as its second match).
  set(roots "")
  foreach(dir "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
    file(REAL_PATH "${dir}" real)
    foreach(root "${dir}" "${real}")
      _box_layer_literal("${root}" root)
      list(APPEND roots "${root}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES roots)
  list(JOIN roots "|" roots)
  list(JOIN BOX_DELIVERABLE_DIRS "|" _box_layer_folders_re)
  set(_box_layer_re "^(${roots})/(${_box_layer_folders_re})(/|$)")
  set(_box_layer_tree_re "^(${roots})/")

  set(errors "")
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  foreach(var CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_C_FLAGS_${config} CMAKE_CXX_FLAGS_${config})
    _box_layer_items("${${var}}" TRUE items)
    foreach(item IN LISTS items)
      _box_layer_where("${item}" "${PROJECT_BINARY_DIR}" path deliverable)
      if(deliverable)
        _box_layer_shown("${path}" shown)
        string(APPEND errors "  ${var}: includes from ${shown} (${deliverable}/)\n")
      endif()
    endforeach()
  endforeach()

  # Every target the stand-ins reach, read once; past a deliverable's
  # target only for the include directories it gives. A target imported
  # under platform/ without GLOBAL is not even seen from here.
  _box_targets_under("${PROJECT_SOURCE_DIR}/platform" standins imported)
  foreach(target IN LISTS imported)
    if(NOT TARGET "${target}")
      string(APPEND errors "  ${target}: imported under platform/ for one folder only, which this check "
                           "cannot read (import it GLOBAL)\n")
    endif()
  endforeach()
  set(read "")
  set(queue ${standins})
  while(queue)
    list(POP_FRONT queue target)
    if(target IN_LIST read)
      continue()
    endif()
    list(APPEND read "${target}")
    _box_layer_read(${target})
    list(APPEND queue ${_box_layer_draws_${target}} ${_box_layer_named_${target}})
  endwhile()

  # Names of the headers the stand-ins' side has, and the deliverables'.
  foreach(side own theirs)
    set(_box_layer_${side} "")
  endforeach()
  set(own_dirs platform media common)
  set(theirs_dirs ${BOX_DELIVERABLE_DIRS})
  foreach(side own theirs)
    set(globs "")
    foreach(dir IN LISTS ${side}_dirs)
      foreach(ext IN LISTS _BOX_LAYER_HEADERS)
        list(APPEND globs "${PROJECT_SOURCE_DIR}/${dir}/*.${ext}")
      endforeach()
    endforeach()
    file(GLOB_RECURSE files ${globs})
    foreach(file IN LISTS files)
      get_filename_component(name "${file}" NAME)
      list(APPEND _box_layer_${side} "${name}")
    endforeach()
    list(REMOVE_DUPLICATES _box_layer_${side})
  endforeach()

  # Each stand-in's own doings and those of the targets it draws on,
  # other stand-ins and what they draw on left to speak for themselves.
  foreach(standin IN LISTS standins)
    _box_layer_closure(${standin} draws "${standins}" reached)
    foreach(target IN LISTS reached)
      if(target STREQUAL standin)
        set(through "")
      elseif(target IN_LIST standins)
        continue()
      else()
        set(through " through ${target}")
      endif()
      foreach(finding IN LISTS _box_layer_findings_${target})
        string(APPEND errors "  ${standin}: ${finding}${through}\n")
      endforeach()
    endforeach()
  endforeach()

  # What each of those targets compiles, read with its include path.
  set(compilers "")
  foreach(standin IN LISTS standins)
    _box_layer_closure(${standin} draws "" reached)
    list(APPEND compilers ${reached})
  endforeach()
  list(REMOVE_DUPLICATES compilers)
  set(seen_files "")
  set(all_dirs "")
  set(include_findings "")
  foreach(target IN LISTS compilers)
    _box_layer_closure(${target} draws "" reached)
    list(POP_FRONT reached)
    set(files ${_box_layer_srcs_${target}})
    foreach(lib IN LISTS reached)
      list(APPEND files ${_box_layer_isrcs_${lib}})
    endforeach()
    _box_layer_include_path(${target} dirs)
    list(APPEND all_dirs ${dirs})
    if(files)
      _box_layer_scan("${files}" "${dirs}" " (compiled in ${target})" findings seen)
      list(APPEND include_findings ${findings})
      list(APPEND seen_files ${seen})
    endif()
  endforeach()

  # The files under platform/ that no target compiles.
  list(REMOVE_DUPLICATES all_dirs)
  set(globs "")
  foreach(ext IN LISTS _BOX_LAYER_CODE)
    list(APPEND globs "${PROJECT_SOURCE_DIR}/platform/*.${ext}")
  endforeach()
  file(GLOB_RECURSE files ${globs})
  if(seen_files)
    list(REMOVE_ITEM files ${seen_files})
  endif()
  _box_layer_scan("${files}" "${all_dirs}" "" findings seen)
  list(APPEND include_findings ${findings})

  list(REMOVE_DUPLICATES include_findings)
  foreach(finding IN LISTS include_findings)
    string(APPEND errors "  ${finding}\n")
  endforeach()
  if(errors)
    message(FATAL_ERROR "The stand-ins of platform/ must build without the programs:\n${errors}"
                        "Move what both need to media/ (see cmake/BoxLayers.cmake).")
  endif()
endfunction()
