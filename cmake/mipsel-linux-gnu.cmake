# Toolchain for the box: 32-bit little-endian MIPS (mipsel-linux-gnu), with
# Debian's cross compiler and a sysroot of Debian's mipsel packages made by
# scripts/sysroot.
#
#   scripts/sysroot      # prints the sysroot's path
#   cmake -S . -B build/target -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake [-DBOX_SYSROOT=<path>]
#
# BOX_SYSROOT (cache variable or environment variable) defaults to the place
# where scripts/sysroot keeps it. Tests run under qemu-mipsel with the
# sysroot as the loader prefix (CMAKE_CROSSCOMPILING_EMULATOR), so ctest
# and the GoogleTest discovery work as on the build machine.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

if(NOT BOX_SYSROOT)
  if(DEFINED ENV{BOX_SYSROOT} AND NOT "$ENV{BOX_SYSROOT}" STREQUAL "")
    set(BOX_SYSROOT "$ENV{BOX_SYSROOT}")
  else()
    get_filename_component(BOX_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../.cache/sysroot-mipsel" ABSOLUTE)
  endif()
endif()
set(BOX_SYSROOT "${BOX_SYSROOT}" CACHE PATH "Sysroot of the target (made by scripts/sysroot)")
if(NOT EXISTS "${BOX_SYSROOT}/.box-sysroot-key")
  message(FATAL_ERROR "No target sysroot at ${BOX_SYSROOT}: run scripts/sysroot first "
                      "(or give -DBOX_SYSROOT=<path>)")
endif()
# try_compile projects read this file again; they need the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BOX_SYSROOT)

set(CMAKE_SYSROOT "${BOX_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${BOX_SYSROOT}")
# Libraries, headers and CMake package files come from the sysroot only;
# programs (qemu, file, pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (used by FindCURL) must read the target's .pc files and prefix
# the paths in them with the sysroot, never the build machine's.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${BOX_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${BOX_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${BOX_SYSROOT}/usr/lib/pkgconfig:${BOX_SYSROOT}/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

find_program(BOX_QEMU_MIPSEL qemu-mipsel)
if(BOX_QEMU_MIPSEL)
  # -L: the target's dynamic loader and libraries come from the sysroot.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${BOX_QEMU_MIPSEL};-L;${BOX_SYSROOT}")
else()
  message(WARNING "qemu-mipsel not found (Debian package qemu-user): the tests cannot run")
endif()
