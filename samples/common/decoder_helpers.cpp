/*
 * Wraps the platform's property calls in two patterns: a command followed by a wait for its
 * completion event, and a display set repeated while the module answers that it is pending. The
 * three issue functions differ only in the module and property they hand to command_and_wait. The
 * display helpers all end in set_display_property, so its event handling and its limit on attempts
 * apply to them too. No state is kept between calls.
 */
#include "decoder_helpers.h"

#include "media/soc_interface.h"

namespace samples {

// The header declares this array extern, which gives the const definition external linkage;
// without that declaration it would be private to this file.
const uint32_t display_window_record[display_window_words] = {0, 0, 4096, 4096, 1, 1, 2, 2, 2, 2};

namespace {

constexpr uint32_t display_attempts = 5;
constexpr uint32_t property_validate = SOC_PROP_DISPLAY_VALIDATE;
constexpr uint32_t property_enable = SOC_PROP_DISPLAY_ENABLE;

// Reset the completion event, set the command property, wait for the event.
RMstatus command_and_wait(RUA *instance, uint32_t module, uint32_t property, uint32_t command)
{
    // The reset has to come before the command: a completion left over from an earlier command
    // would end the wait at once, and a reset after the command could erase the new completion.
    RUAEvent event{module, EVENT_COMMAND_DONE};
    RMstatus status = RUAResetEvent(instance, &event);
    if (status != RM_STATUS_OK)
        return status;
    status = RUASetProperty(instance, module, property, &command, sizeof command, 0);
    if (status != RM_STATUS_OK)
        return status;
    uint32_t index = 0;
    // A time-out reaches the caller as the wait's own status; the command is not sent a second
    // time.
    return RUAWaitForMultipleEvents(instance, &event, 1, HELPER_WAIT_US, &index);
}

} // namespace

RMstatus display_set_word(RUA *instance, uint32_t module, uint32_t property, uint32_t value)
{
    return set_display_property(instance, module, property, &value, sizeof value);
}

RMstatus display_set_byte(RUA *instance, uint32_t module, uint32_t property, uint8_t value)
{
    return set_display_property(instance, module, property, &value, sizeof value);
}

RMstatus display_set_window(RUA *instance, uint32_t module, uint32_t property)
{
    // The record is const while the set takes a plain void pointer, so a copy of the ten words (40
    // bytes) is passed.
    uint32_t window[display_window_words];
    for (uint32_t i = 0; i < display_window_words; ++i)
        window[i] = display_window_record[i];
    return set_display_property(instance, module, property, window, sizeof window);
}

RMstatus display_validate_and_enable(RUA *instance, uint32_t module)
{
    RMstatus status = set_display_property(instance, module, property_validate, nullptr, 0);
    if (status != RM_STATUS_OK)
        return status;
    return display_set_byte(instance, module, property_enable, 1);
}

} // namespace samples

extern "C" {

uint32_t EMHWLIB_DISPLAY_EVENT_ID(uint32_t module)
{
    return soc::display_event_mask(module);
}

RMstatus issue_audio_decoder_command(RUA *instance, uint32_t command)
{
    return samples::command_and_wait(instance, SOC_MODULE_AUDIO_DECODER, SOC_PROP_AUDIO_COMMAND, command);
}

RMstatus issue_video_decoder_command(RUA *instance, uint32_t command)
{
    return samples::command_and_wait(instance, SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_COMMAND, command);
}

RMstatus issue_demux_task_command(RUA *instance, uint32_t command)
{
    return samples::command_and_wait(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_COMMAND, command);
}

RMstatus set_display_property(RUA *instance, uint32_t module, uint32_t property, void *value,
                              uint32_t size)
{
    const uint32_t mask = EMHWLIB_DISPLAY_EVENT_ID(module);
    // Every display module signals on the display event source; only the
    // mask tells them apart.
    RUAEvent event{SOC_MODULE_DISPLAY_EVENTS, mask};
    RMstatus status = RM_STATUS_PENDING;
    // With an event mask one attempt can set the property twice, before and after the wait, so
    // five attempts make at most ten sets and five waits of one second. With mask 0 there is no
    // wait and up to five sets follow each other directly. When all attempts are used up the
    // caller gets the pending status.
    for (uint32_t attempt = 0; attempt < samples::display_attempts; ++attempt) {
        if (mask != 0) {
            const RMstatus reset = RUAResetEvent(instance, &event);
            if (reset != RM_STATUS_OK)
                return reset;
        }
        status = RUASetProperty(instance, module, property, value, size, 0);
        if (status == RM_STATUS_PENDING && mask != 0) {
            uint32_t index = 0;
            const RMstatus wait =
                RUAWaitForMultipleEvents(instance, &event, 1, HELPER_WAIT_US, &index);
            // A wait that itself answers pending is not taken as a failure; the set is tried once
            // more all the same.
            if (wait != RM_STATUS_OK && wait != RM_STATUS_PENDING)
                return wait;
            status = RUASetProperty(instance, module, property, value, size, 0);
        }
        if (status != RM_STATUS_PENDING)
            break;
    }
    return status;
}

RMstatus init_display_routing(RUA **instance)
{
    uint32_t route[3] = {SOC_MODULE_MIXER, SOC_MODULE_ANALOG_OUT, 1};
    RMstatus status = set_display_property(*instance, SOC_MODULE_DISPLAY_ROUTING, SOC_PROP_ROUTING_ROUTE, route,
                                           sizeof route);
    if (status != RM_STATUS_OK)
        return status;
    return samples::display_validate_and_enable(*instance, SOC_MODULE_DISPLAY_ROUTING);
}

} // extern "C"
