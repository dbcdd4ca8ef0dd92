// The board's display outputs (outputs.h).
#include "outputs.h"

#include "context.h"
#include "media/soc_names.h"
#include "soc_sim.h"

namespace rmout {

// Drives the routing and analog output modules through the calls stored in handle A. apply
// configures, validates and enables the routing, then does the same for the analog output it
// feeds; only when each step succeeds does it set the applied flag and fill in the settings
// record. switch_off acts only on that flag and works in the opposite order, analog output first.
// The caller must have checked that the members of options are not null and that the instance is
// live.
RMstatus apply(rmoutput_handle &a, rmoutput_outputs &b, const Chosen &options, uint32_t source)
{
    const socsim::StandinRua &r = a.rua;
    const Kind &kind = *options.kind;
    const Standard &standard = *options.standard;
    const Aspect &aspect = *options.aspect;
    uint32_t route[3] = {source, SOC_MODULE_ANALOG_OUT, 1};
    uint32_t signal[2] = {kind.code, 0};
    uint32_t ratio[2] = {aspect.width, aspect.height};
    constexpr uint32_t routing = SOC_MODULE_DISPLAY_ROUTING;
    constexpr uint32_t routing_event = SOC_DISPLAY_EVENT_DISPLAY_ROUTING;
    constexpr uint32_t analog = SOC_MODULE_ANALOG_OUT;
    constexpr uint32_t analog_event = SOC_DISPLAY_EVENT_ANALOG_OUT;
    RMstatus status;
    // The || chain stops at the first step that fails, leaving that step's result in status; the
    // later calls are not made.
    if ((status = r.display(routing, SOC_PROP_ROUTING_ROUTE, route, sizeof route, routing_event)) != RM_STATUS_OK ||
        (status = r.display(routing, SOC_PROP_DISPLAY_VALIDATE, nullptr, 0, routing_event)) != RM_STATUS_OK ||
        (status = r.display_byte(routing, SOC_PROP_DISPLAY_ENABLE, 1, routing_event)) != RM_STATUS_OK ||
        (status = r.display(analog, SOC_PROP_ANALOG_SIGNAL, signal, sizeof signal, analog_event)) != RM_STATUS_OK ||
        (status = r.display_word(analog, SOC_PROP_ANALOG_FORMAT, standard.code, analog_event)) != RM_STATUS_OK ||
        (status = r.display(analog, SOC_PROP_ANALOG_ASPECT, ratio, sizeof ratio, analog_event)) != RM_STATUS_OK ||
        (status = r.display(analog, SOC_PROP_DISPLAY_VALIDATE, nullptr, 0, analog_event)) != RM_STATUS_OK ||
        (status = r.display_byte(analog, SOC_PROP_DISPLAY_ENABLE, 1, analog_event)) != RM_STATUS_OK)
        return status;

    b.applied = true;
    uint8_t *s = a.settings->bytes;
    put_word(s, at_applied, 1);
    // The settings hold the codes sent to the module, not the table indexes of the context:
    // 1080i50 is 123 here and 7 there.
    put_word(s, at_applied_kind, kind.code);
    put_word(s, at_applied_standard, standard.code);
    // Width goes in the upper half and height in the lower, so 16:9 becomes 0x00100009.
    put_word(s, at_applied_aspect, aspect.width << 16 | aspect.height);
    return RM_STATUS_OK;
}

RMstatus switch_off(rmoutput_handle &a, rmoutput_outputs &b)
{
    // With nothing applied, or an instance that no longer has an id, there is nothing to switch
    // off, and that counts as success.
    if (!b.applied || soc_sim_instance_id(a.rua.instance) == 0)
        return RM_STATUS_OK;
    const socsim::StandinRua &r = a.rua;
    // The initialisers run in the order written, and each call is made even if an earlier one
    // failed, so a fault on the analog output does not keep the routing on.
    const RMstatus steps[] = {
        r.display_byte(SOC_MODULE_ANALOG_OUT, SOC_PROP_DISPLAY_ENABLE, 0, SOC_DISPLAY_EVENT_ANALOG_OUT),
        r.display(SOC_MODULE_ANALOG_OUT, SOC_PROP_DISPLAY_VALIDATE, nullptr, 0, SOC_DISPLAY_EVENT_ANALOG_OUT),
        r.display_byte(SOC_MODULE_DISPLAY_ROUTING, SOC_PROP_DISPLAY_ENABLE, 0, SOC_DISPLAY_EVENT_DISPLAY_ROUTING),
        r.display(SOC_MODULE_DISPLAY_ROUTING, SOC_PROP_DISPLAY_VALIDATE, nullptr, 0,
                  SOC_DISPLAY_EVENT_DISPLAY_ROUTING),
    };
    RMstatus status = RM_STATUS_OK;
    // Keeps the earliest failure: if the second and fourth steps fail, the second one's status is
    // returned.
    for (RMstatus s : steps)
        if (s != RM_STATUS_OK && status == RM_STATUS_OK)
            status = s;
    // Cleared whatever the steps answered.
    put_word(a.settings->bytes, at_applied, 0);
    return status;
}

} // namespace rmout
