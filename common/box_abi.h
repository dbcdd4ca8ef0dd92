/* The names a program of the box exports to the libraries it is linked
 * with. The project is built with hidden visibility, so nothing leaves a
 * program unless it is marked: declarations between BOX_ABI_BEGIN and
 * BOX_ABI_END get default visibility, and the program's linker version
 * script (cmake/BoxCompile.cmake) then exports exactly the names of its ABI
 * list. */
#ifndef BOX_ABI_H
#define BOX_ABI_H

#define BOX_ABI_BEGIN _Pragma("GCC visibility push(default)")
#define BOX_ABI_END _Pragma("GCC visibility pop")

#endif
