// The display outputs as play_wmv_wmapro sets them up: the main analog
// output in the form that takes its display format from the display, and
// the main mixer whose source list ends in module 50.
#include "asf_outputs.h"

namespace asf {

RMstatus main_analog_out_with_format(RUA **instance)
{
    using samples::display_set_word;
    RMstatus status = display_set_word(*instance, SOC_MODULE_ANALOG_OUT, SOC_PROP_ANALOG_SOURCE, SOC_MODULE_ANALOG_OUT);
    if (status != RM_STATUS_OK)
        return status;
    uint32_t signal[2] = {13, 0};
    status = set_display_property(*instance, SOC_MODULE_ANALOG_OUT, SOC_PROP_ANALOG_SIGNAL, signal, sizeof signal);
    if (status != RM_STATUS_OK)
        return status;
    uint32_t standard = 123;
    uint32_t format[20] = {};
    status = RUAExchangeProperty(*instance, SOC_MODULE_DISPLAY_EVENTS, SOC_PROP_DISPLAY_FORMAT, &standard,
                                 sizeof standard, format, sizeof format);
    if (status != RM_STATUS_OK)
        return status;
    status = set_display_property(*instance, SOC_MODULE_ANALOG_OUT, SOC_PROP_ANALOG_FORMAT_RECORD, format,
                                  sizeof format);
    if (status != RM_STATUS_OK)
        return status;
    return samples::display_validate_and_enable(*instance, SOC_MODULE_ANALOG_OUT);
}

RMstatus main_mixer(RUA **instance, uint32_t last_source)
{
    uint32_t sources[7] = {SOC_MIXER_SOURCES_BEFORE_LAST, last_source};
    RMstatus status = set_display_property(*instance, SOC_MODULE_MIXER, SOC_PROP_MIXER_SOURCES, sources,
                                           sizeof sources);
    if (status != RM_STATUS_OK)
        return status;
    return samples::main_mixer_scaler_input(*instance);
}

} // namespace asf
