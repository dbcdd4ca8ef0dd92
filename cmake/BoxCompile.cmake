# Compiler settings shared by every target of the project.

add_compile_options(-Wall -Wextra)
if(BOX_WERROR)
  add_compile_options(-Werror)
endif()

if(BOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Nothing leaves a program or library unless it is marked (box_abi.h, or
# the stand-ins' own settings): the box's libraries must not resolve anything
# of ours but the documented names.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# box_export_abi(<target> [<abi list>...]): a program of the box, whose
# dynamic symbol table holds exactly the names of the lists (one name per
# line, # starts a comment) and nothing else: a linker version script makes
# every other symbol local, the C++ library's inline instantiations
# included. Without lists the program exports nothing. Its own objects are
# built as position-independent code rather than PIE code, so data of the
# shared libraries (verbosity_map, stdout, optarg) is reached through the GOT
# instead of being copied into the program and defined in its table.
function(box_export_abi target)
  set(names "")
  foreach(list IN LISTS ARGN)
    get_filename_component(list "${list}" ABSOLUTE)
    file(STRINGS "${list}" lines)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#.*" "" line "${line}")
      string(STRIP "${line}" line)
      if(line STREQUAL "")
        continue()
      endif()
      if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "${list}: not a symbol name: '${line}'")
      endif()
      list(APPEND names "${line}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(script "{\n")
  if(names)
    list(JOIN names ";\n    " body)
    string(APPEND script "  global:\n    ${body};\n")
  endif()
  string(APPEND script "  local:\n    *;\n};\n")
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports")
  file(CONFIGURE OUTPUT "${file}" CONTENT "${script}" @ONLY)
  target_compile_options(${target} PRIVATE -fPIC)
  target_link_libraries(${target} PRIVATE box_abi)
  target_link_options(${target} PRIVATE -Wl,--export-dynamic "-Wl,--version-script=${file}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${file}")
endfunction()

# box_export_all(<target>): a test program that stands where a program of the
# box would (the SoC stand-in resolves the sample runtime in it): every
# symbol goes into its dynamic table.
function(box_export_all target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# box_link_whole(<target> <lib>...): link static libraries completely, so
# nothing that is only called from outside the executable gets dropped.
function(box_link_whole target)
  foreach(lib IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()

# The box is ILP32 with a 32-bit time_t, and the records shared with its
# libraries are laid out for that. A toolchain or sysroot that defaults to
# another ABI (64-bit time_t, say) would still build, and not fit the box.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
  include(CheckTypeSize)
  check_type_size(time_t BOX_SIZEOF_TIME_T)
  check_type_size(long BOX_SIZEOF_LONG)
  check_type_size("void *" BOX_SIZEOF_POINTER)
  foreach(size BOX_SIZEOF_TIME_T BOX_SIZEOF_LONG BOX_SIZEOF_POINTER)
    if(NOT "${${size}}" STREQUAL "4")
      message(FATAL_ERROR "${size} is '${${size}}' for the target; the box needs 4")
    endif()
  endforeach()
endif()
