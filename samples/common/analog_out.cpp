// The main analog output as the MPEG transport stream players set it up.
// Kept in its own file: a player that sets the output up differently links
// its own routine of the same name instead.
#include "decoder_helpers.h"

extern "C" RMstatus init_main_analog_out(RUA **instance)
{
    RMstatus status = samples::display_set_word(*instance, SOC_MODULE_ANALOG_OUT, SOC_PROP_ANALOG_SOURCE,
                                                SOC_MODULE_ANALOG_OUT);
    if (status != RM_STATUS_OK)
        return status;
    status = samples::display_set_word(*instance, SOC_MODULE_ANALOG_OUT, SOC_PROP_ANALOG_FORMAT, 123);
    if (status != RM_STATUS_OK)
        return status;
    return samples::display_validate_and_enable(*instance, SOC_MODULE_ANALOG_OUT);
}
