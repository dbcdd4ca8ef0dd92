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
