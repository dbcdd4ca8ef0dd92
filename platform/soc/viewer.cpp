// The process's viewer (viewer.h): a plain pointer, so that the model's
// parts that a test links alone need nothing else of the stand-in.
#include "viewer.h"

namespace socsim {

namespace {
Viewer *current = nullptr;
} // namespace

Viewer *viewer()
{
    return current;
}

void set_viewer(Viewer *v)
{
    current = v;
}

} // namespace socsim
