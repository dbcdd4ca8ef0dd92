// The main mixer with the source list ending in module 9, and the main
// video scaler fed by the video decoder's output surface. Each in a file of
// its own so that a program can bring its own form instead.
#include "decoder_helpers.h"

using namespace samples;

extern "C" RMstatus init_main_mixer(RUA **instance)
{
    uint32_t sources[7] = {SOC_MIXER_SOURCES_BEFORE_LAST, SOC_MIXER_LAST_SOURCE};
    RMstatus status = set_display_property(*instance, SOC_MODULE_MIXER, SOC_PROP_MIXER_SOURCES, sources,
                                           sizeof sources);
    if (status != RM_STATUS_OK)
        return status;
    return main_mixer_scaler_input(*instance);
}
