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

# box_export_all(<target>): an executable whose symbols the box's
# middleware libraries resolve at run time; put them in the dynamic table.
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
