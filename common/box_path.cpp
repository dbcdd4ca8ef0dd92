/*
 * Places the box's fixed paths under the directory in BOX_ROOT, read afresh on each call, or
 * leaves them unchanged when it is unset.
 */
#include "box_path.h"

#include <cstdlib>
#include <cstring>

namespace box {

namespace {

const char *root_prefix()
{
    const char *root = std::getenv("BOX_ROOT");
    return root != nullptr ? root : "";
}

} // namespace

std::string fixed_path(const char *fixed)
{
    std::string path = root_prefix();
    // "BOX_ROOT=/tmp/x/" and "/usb1" must not give a double slash.
    if (!path.empty() && path.back() == '/' && fixed[0] == '/')
        path.pop_back();
    path += fixed;
    return path;
}

bool fixed_path(char *out, std::size_t size, const char *fixed)
{
    if (size == 0)
        return false;
    std::string path = fixed_path(fixed);
    // The terminator needs a byte too: "/usb1" has 5 characters and fits from size 6.
    if (path.size() >= size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

} // namespace box
