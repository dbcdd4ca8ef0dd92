/*
 * Attaches the video decoder's surface to the main video scaler, sets its option, window and
 * alpha, and validates and enables it last. The first failing step ends the sequence with its
 * status, and nothing already set is undone.
 */
#include "decoder_helpers.h"

using namespace samples;

extern "C" RMstatus init_main_video_scaler(RUA **instance)
{
    uint32_t surface = 0;
    RMstatus status = RUAGetProperty(*instance, SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_SURFACE, &surface,
                                     sizeof surface);
    if (status != RM_STATUS_OK)
        return status;
    // A read that succeeds can still give surface 0; that ends here, before the scaler is touched.
    if (surface == 0)
        return RM_STATUS_ERROR;
    status = display_set_word(*instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_SURFACE, surface);
    if (status != RM_STATUS_OK)
        return status;
    status = display_set_byte(*instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_OPTION, 0);
    if (status != RM_STATUS_OK)
        return status;
    status = display_set_window(*instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_WINDOW);
    if (status != RM_STATUS_OK)
        return status;
    status = display_set_word(*instance, SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_ALPHA, 255);
    if (status != RM_STATUS_OK)
        return status;
    return display_validate_and_enable(*instance, SOC_MODULE_VIDEO_SCALER);
}
