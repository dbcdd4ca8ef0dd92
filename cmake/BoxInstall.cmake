# Installing onto the box: `cmake --install <build> ` with DESTDIR stages a
# tree laid out like the box's root file system (programs in <prefix>/bin,
# the web API's CGI programs in BOX_CGI_DIR, its web page in BOX_WWW_DIR). A
# target build installs under the prefix /usr.

set(BOX_CGI_DIR "lib/cgi-bin" CACHE STRING
    "Directory of the CGI programs on the box: relative to the install prefix, or absolute")

set(BOX_WWW_DIR "share/www" CACHE STRING
    "Document root of the box's web server (the web page): relative to the install prefix, or absolute")

# box_install_www(<file>...): installs static files of the web page into
# BOX_WWW_DIR; the install check verifies each of them in the staged tree.
function(box_install_www)
  if(IS_ABSOLUTE "${BOX_WWW_DIR}")
    set(base "${BOX_WWW_DIR}")
  else()
    set(base "${CMAKE_INSTALL_PREFIX}/${BOX_WWW_DIR}")
  endif()
  install(FILES ${ARGN} DESTINATION "${BOX_WWW_DIR}")
  foreach(file IN LISTS ARGN)
    get_filename_component(name "${file}" NAME)
    set_property(GLOBAL APPEND PROPERTY BOX_INSTALLED "${base}/${name}")
  endforeach()
endfunction()

# box_install_program(<target> [CGI] [STANDIN])
#   Installs a program: into bin, or with CGI into BOX_CGI_DIR. STANDIN marks
#   a PC stand-in of something the box has itself: installed only with
#   -DBOX_INSTALL_STANDINS=ON. The install check (test box_install_stage)
#   verifies each of them in the staged tree.
function(box_install_program target)
  cmake_parse_arguments(I "CGI;STANDIN" "" "" ${ARGN})
  if(I_CGI)
    set(dir "${BOX_CGI_DIR}")
  else()
    set(dir "${CMAKE_INSTALL_BINDIR}")
  endif()
  if(IS_ABSOLUTE "${dir}")
    set(path "${dir}/$<TARGET_FILE_NAME:${target}>")
  else()
    set(path "${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>")
  endif()
  if(I_STANDIN AND NOT BOX_INSTALL_STANDINS)
    set_property(GLOBAL APPEND PROPERTY BOX_NOT_INSTALLED "${path}")
    return()
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION "${dir}")
  set_property(GLOBAL APPEND PROPERTY BOX_INSTALLED "${path}")
  set_property(GLOBAL APPEND PROPERTY BOX_INSTALLED_TARGETS "${target}")
  set_property(GLOBAL APPEND PROPERTY BOX_INSTALLED_PATHS "${path}")
endfunction()

# box_install_standin_library(<target>): a PC stand-in of one of the box's
# shared libraries; installed only with -DBOX_INSTALL_STANDINS=ON, and
# otherwise checked to be absent from the staged tree.
function(box_install_standin_library target)
  set(path "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>")
  if(NOT BOX_INSTALL_STANDINS)
    set_property(GLOBAL APPEND PROPERTY BOX_NOT_INSTALLED "${path}")
    return()
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
endfunction()

# box_link_platform(<target> <name>...): links the box's platform libraries
# platform::<name> (cmake/BoxPlatform.cmake) and records them, so that the
# install check can verify that the installed program names each of them in
# its DT_NEEDED entries.
function(box_link_platform target)
  foreach(name IN LISTS ARGN)
    if(NOT TARGET platform::${name})
      message(FATAL_ERROR "${target}: no platform library '${name}'")
    endif()
    target_link_libraries(${target} PRIVATE platform::${name})
    set_property(TARGET ${target} APPEND PROPERTY BOX_PLATFORM_NEEDS ${name})
  endforeach()
endfunction()

# box_add_install_test(): the test box_install_stage installs the build into
# a scratch directory and checks the result: every program given to
# box_install_program is there (stand-ins only when asked for, programs and
# libraries alike), every ELF file in the tree is built for the machine of
# this build (`file` output), and every installed program names in its
# DT_NEEDED entries the platform libraries it was linked with
# (box_link_platform), so the box's own libraries serve it.
# Call it once, after every directory is added.
function(box_add_install_test)
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
    set(type "ELF 32-bit LSB .*MIPS, MIPS32")
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(type "ELF 64-bit LSB .*x86-64")
  else()
    set(type "ELF")
  endif()
  get_property(present GLOBAL PROPERTY BOX_INSTALLED)
  get_property(absent GLOBAL PROPERTY BOX_NOT_INSTALLED)
  list(TRANSFORM present PREPEND "present ")
  list(TRANSFORM absent PREPEND "absent ")
  list(JOIN present "\n" present_text)
  list(JOIN absent "\n" absent_text)
  get_property(targets GLOBAL PROPERTY BOX_INSTALLED_TARGETS)
  get_property(paths GLOBAL PROPERTY BOX_INSTALLED_PATHS)
  set(needs_text "")
  foreach(target path IN ZIP_LISTS targets paths)
    get_property(needs TARGET ${target} PROPERTY BOX_PLATFORM_NEEDS)
    foreach(name IN LISTS needs)
      # The library file itself: the check reads the name it is known by
      # (its SONAME) from it, stand-in or the box's own.
      string(APPEND needs_text "needs ${path} $<TARGET_FILE:platform::${name}>\n")
    endforeach()
  endforeach()
  set(list_file "${CMAKE_BINARY_DIR}/box_install_check.txt")
  file(GENERATE OUTPUT "${list_file}" CONTENT "type ${type}\n${present_text}\n${absent_text}\n${needs_text}")
  add_test(NAME box_install_stage
           COMMAND "${CMAKE_COMMAND}" -D "BUILD_DIR=${CMAKE_BINARY_DIR}"
                   -D "STAGE=${CMAKE_BINARY_DIR}/install-check"
                   -D "LIST=${list_file}"
                   -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/BoxCheckStage.cmake")
endfunction()
