// Fixed locations of the box ("/usb1/sda", "/dev/scard", ...).
//
// On the box the environment variable BOX_ROOT is unset and a fixed path is
// used exactly as written. On a PC, tests and demos set BOX_ROOT to a
// directory of their own and every fixed path is placed under it, so nothing
// touches the real /usb1, /tmp files or /dev of the machine.
#ifndef BOX_PATH_H
#define BOX_PATH_H

#include <cstddef>
#include <string>

namespace box {

// The path for `fixed` (an absolute path such as "/usb1/sda").
std::string fixed_path(const char *fixed);

// Writes the path for `fixed` into `out` (at most size - 1 characters and a
// terminator). Returns false, leaving `out` empty, when it does not fit.
bool fixed_path(char *out, std::size_t size, const char *fixed);

} // namespace box

#endif
