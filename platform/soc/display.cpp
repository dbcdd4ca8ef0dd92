// The display modules and the display event source (display.h).
#include <algorithm>
#include <cstring>

#include "instance.h"
#include "values.h"

using namespace socsim;

namespace {

// Keeps the property values of the scaler, mixer, mixer inputs, routing and analog output, and
// plays out the timing of their validation. A set checks the size and stores the raw bytes by
// module and property, and screen() later rebuilds the viewer's settings from those bytes. A
// validate makes its module busy until the next vsync; until sync() clears that and raises the
// module's event, further sets on it return pending. The mixer's source list must be set before
// its inputs can be addressed, and surface calls are checked against the video decoder.
void put_u64(uint8_t *out, uint64_t v)
{
    std::memcpy(out, &v, 8);
}


} // namespace

uint64_t Display::next_sync() const
{
    // With no module busy the answer stays at never, which a caller can compare with other times
    // without a special case.
    uint64_t e = never;
    for (const auto &[module, d] : modules_)
        if (d.busy)
            e = std::min(e, d.busy_until);
    return e;
}

void Display::sync(uint64_t now, Events &events)
{
    for (auto &[module, d] : modules_)
        if (d.busy && d.busy_until <= now) {
            d.busy = false;
            events.raise(SOC_MODULE_DISPLAY_EVENTS, soc::display_event_mask(module));
        }
}

ScreenSettings Display::screen() const
{
    ScreenSettings s;
    // What was set, of the size its row gives (RUA::set_property).
    auto stored = [&](uint32_t module, uint32_t property) -> const uint8_t * {
        const auto it = stored_.find(property_key(module, property));
        return it != stored_.end() ? it->second.data() : nullptr;
    };
    if (const uint8_t *w = stored(SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_WINDOW))
        for (uint32_t i = 0; i < 4; ++i)
            s.window[i] = word(w, i);
    if (const uint8_t *f = stored(SOC_MODULE_ANALOG_OUT, SOC_PROP_ANALOG_FORMAT))
        s.standard = word(f, 0);
    if (const uint8_t *a = stored(SOC_MODULE_ANALOG_OUT, SOC_PROP_ANALOG_ASPECT)) {
        s.aspect_width = word(a, 0);
        s.aspect_height = word(a, 1);
    }
    return s;
}

RMstatus Display::set(RUA &rua, const PropertySet &p)
{
    auto store = [&] {
        stored_[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
        if (Viewer *v = viewer())
            v->screen(screen());
        return RM_STATUS_OK;
    };
    const uint32_t module = p.module;
    if (module != SOC_MODULE_VIDEO_SCALER && module != SOC_MODULE_MIXER && module != SOC_MODULE_DISPLAY_ROUTING &&
        module != SOC_MODULE_ANALOG_OUT) {
        const auto it = modules_.find(SOC_MODULE_MIXER);
        if (it == modules_.end() || (module >> 16) >= it->second.sources.size())
            return p.refuse("no such mixer input");
    }
    DisplayModule &d = modules_[module];
    if (d.busy)
        return RM_STATUS_PENDING;
    switch (p.property) {
    case SOC_PROP_DISPLAY_VALIDATE:
        if (!p.sized())
            return p.bad_size();
        d.busy = true;
        d.busy_until = (rua.sim_now / vsync_us + 1) * vsync_us;
        return RM_STATUS_OK;
    case SOC_PROP_DISPLAY_ENABLE:
        return p.sized() ? store() : p.bad_size();
    default:
        break;
    }
    if (module == SOC_MODULE_VIDEO_SCALER) {
        switch (p.property) {
        case SOC_PROP_SCALER_SURFACE: {
            if (!p.sized())
                return p.bad_size();
            const uint32_t surface = word(p.v, 0);
            if (surface != 0 && surface != rua.video.surface())
                return p.refuse("not a decoder's surface");
            d.surface = surface;
            return store();
        }
        case SOC_PROP_SCALER_OPTION: return p.sized() ? store() : p.bad_size();
        case SOC_PROP_SCALER_WINDOW: return p.sized() ? store() : p.bad_size();
        case SOC_PROP_SCALER_ALPHA: return p.sized() ? store() : p.bad_size();
        default: break;
        }
    } else if (module == SOC_MODULE_MIXER) {
        switch (p.property) {
        case SOC_PROP_MIXER_SOURCES:
            if (!p.sized())
                return p.bad_size();
            d.sources.clear();
            for (uint32_t i = 0; i < p.size / 4; ++i)
                d.sources.push_back(word(p.v, i));
            return store();
        case SOC_PROP_MIXER_BACKGROUND: return p.sized() ? store() : p.bad_size();
        case SOC_PROP_MIXER_BACKGROUND_ON: return p.sized() ? store() : p.bad_size();
        default: break;
        }
    } else if (module == SOC_MODULE_DISPLAY_ROUTING) {
        if (p.property == SOC_PROP_ROUTING_ROUTE)
            return p.sized() ? store() : p.bad_size();
    } else if (module == SOC_MODULE_ANALOG_OUT) {
        switch (p.property) {
        case SOC_PROP_ANALOG_SOURCE: case SOC_PROP_ANALOG_FORMAT: return p.sized() ? store() : p.bad_size();
        case SOC_PROP_ANALOG_ASPECT: return p.sized() ? store() : p.bad_size();  // {width, height}
        case SOC_PROP_ANALOG_SIGNAL: return p.sized() ? store() : p.bad_size();
        case SOC_PROP_ANALOG_FORMAT_RECORD: return p.sized() ? store() : p.bad_size();
        default: break;
        }
    } else {
        switch (p.property) {  // a mixer input
        case SOC_PROP_MIXER_INPUT_WINDOW: return p.sized() ? store() : p.bad_size();
        case SOC_PROP_MIXER_INPUT_ALPHA: return p.sized() ? store() : p.bad_size();
        default: break;
        }
    }
    return p.refuse("unknown property");
}

RMstatus Display::get(RUA &rua, const PropertyGet &p)
{
    if (p.module == SOC_MODULE_VIDEO_SCALER && p.property == SOC_PROP_SCALER_TIME) {
        if (!p.sized())
            return p.bad_size();
        // Reading the time on display is how a program waits for its last
        // picture: a virtual clock runs to the next change meanwhile.
        rua.idle_until_vsync();
        put_u64(p.v, rua.video.shown_pts / 2);
        return RM_STATUS_OK;
    }
    return p.refuse("unknown property");
}

RMstatus Display::exchange(const PropertyExchange &p)
{
    if (p.module == SOC_MODULE_MIXER && p.property == SOC_PROP_MIXER_SOURCE_INDEX) {
        if (!p.sized())
            return p.bad_size();
        const auto &sources = modules_[SOC_MODULE_MIXER].sources;
        const auto it = std::find(sources.begin(), sources.end(), word(p.in, 0));
        if (it == sources.end())
            return p.refuse("not a source of the mixer");
        put_words(p.out, p.out_size, {static_cast<uint32_t>(it - sources.begin())});
        return RM_STATUS_OK;
    }
    return p.refuse("unknown property");
}

RMstatus Display::events_set(RUA &rua, const PropertySet &p)
{
    if (p.property == SOC_PROP_SURFACE_SCAN) {
        if (!p.sized())
            return p.bad_size();
        if (!rua.video.opened || word(p.v, 0) != rua.video.surface())
            return p.refuse("not a decoder's surface");
        stored_[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
        return RM_STATUS_OK;
    }
    return p.refuse("unknown property");
}

RMstatus Display::events_exchange(RUA &rua, const PropertyExchange &p)
{
    switch (p.property) {
    case SOC_PROP_SURFACE_TIME:
        if (!p.sized())
            return p.bad_size();
        if (!rua.video.opened || word(p.in, 0) != rua.video.surface())
            return p.refuse("not a decoder's surface");
        put_words(p.out, p.out_size, {static_cast<uint32_t>(rua.video.shown_pts / 2), 0});
        return RM_STATUS_OK;
    case SOC_PROP_DISPLAY_FORMAT:
        if (!p.sized())
            return p.bad_size();
        std::memset(p.out, 0, p.out_size);
        // Format code, active size, frame rate and total size of the
        // standard format asked for.
        put_words(p.out, p.out_size, {word(p.in, 0), 1920, 1080, 50, 2640, 1125, 74250000});
        return RM_STATUS_OK;
    case SOC_PROP_OUTPORT_FORMAT:
        // The outputs' description of a standard format (for the
        // decoder-control library's outports): format code, active
        // size, frame rate, then zeros.
        if (!p.sized())
            return p.bad_size();
        std::memset(p.out, 0, p.out_size);
        put_words(p.out, p.out_size, {word(p.in, 0), 1920, 1080, 50});
        return RM_STATUS_OK;
    default:
        return p.refuse("unknown property");
    }
}
