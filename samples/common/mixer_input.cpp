// The main mixer's input for the main video scaler, shared by every form of
// init_main_mixer. A file of its own: a program that brings its own form
// of init_main_mixer links this without the common form.
#include "decoder_helpers.h"

namespace samples {

RMstatus main_mixer_scaler_input(RUA *instance)
{
    uint32_t scaler = SOC_MODULE_VIDEO_SCALER;
    uint32_t input_index = 0;
    RMstatus status = RUAExchangeProperty(instance, SOC_MODULE_MIXER, SOC_PROP_MIXER_SOURCE_INDEX, &scaler,
                                          sizeof scaler, &input_index, sizeof input_index);
    if (status != RM_STATUS_OK)
        return status;
    const uint32_t input = (input_index << 16) | SOC_MODULE_MIXER;
    status = display_set_window(instance, input, SOC_PROP_MIXER_INPUT_WINDOW);
    if (status != RM_STATUS_OK)
        return status;
    status = display_set_word(instance, input, SOC_PROP_MIXER_INPUT_ALPHA, 2);
    if (status != RM_STATUS_OK)
        return status;
    return display_validate_and_enable(instance, input);
}

} // namespace samples
