// A stand-in built without FFmpeg (the box's own build) decodes nothing.
#include "viewer.h"

namespace socsim {

std::unique_ptr<Viewer> make_viewer(const ViewSettings &, std::string &why)
{
    why = "this build of the stand-in has no decoder (FFmpeg was not found when it was configured)";
    return nullptr;
}

} // namespace socsim
