// soc_interface.def as a table: every property of the SoC with the kind of
// module that answers it, how it is reached, the sizes of its values and
// its record. The PC stand-in of the SoC checks each property call against
// it and hands the row to the module's handler; the trace vocabulary takes
// its property rows from it.
#ifndef MEDIA_SOC_INTERFACE_H
#define MEDIA_SOC_INTERFACE_H

#include <cstdint>
#include <string_view>

#include "media/soc_names.h"
#include "media/soc_records.h"

// Tables each program and library keeps to itself: nothing of them is
// exported.
#pragma GCC visibility push(hidden)

namespace soc {

// How a property is reached: a set, a get, both, or an exchange (the
// enumerators are the table's own words).
enum class Access : uint8_t { SET = 1, GET = 2, SET_GET = 3, EXCHANGE = 4 };

// How a value's size is checked (soc_interface.def).
enum class Sizing : uint8_t { EXACT, WORD_LIST, BYTE_OR_WORD };

// The kinds of module a property row names.
enum class Kind : uint8_t {
#define SOC_MODULE(name, number, title) name,
#define SOC_MODULE_KIND(name, title) name,
#include "media/soc_interface.def"
};

// A row of soc_interface.def's properties.
struct Property {
    Kind kind;
    std::string_view name;
    uint32_t number;
    Access access;
    uint32_t in;      // bytes of a set's value, or of an exchange's question
    uint32_t out;     // bytes of a get's value, or of an exchange's answer
    Sizing sizing;
    uint32_t record_size;      // bytes of its type in soc_records.h, 0 for none
};

// The record of a property whose value is none of soc_records.h's.
struct NONE;
template <typename R>
inline constexpr uint32_t record_size = sizeof(R);
template <>
inline constexpr uint32_t record_size<NONE> = 0;

inline constexpr Property properties[] = {
#define SOC_PROPERTY(kind, name, number, access, in, out, sizing, record, title) \
    {Kind::kind, #name, number, Access::access, in, out, Sizing::sizing, record_size<record>},
#include "media/soc_interface.def"
};

// The display event bits of the display modules, by the low byte of a
// module's number.
struct DisplayEvent {
    uint8_t low_byte;
    uint32_t mask;
};
inline constexpr DisplayEvent display_events[] = {
#define SOC_DISPLAY_EVENT(name, low_byte, mask) {low_byte, mask},
#include "media/soc_interface.def"
};

// The bit a display module raises on SOC_MODULE_DISPLAY_EVENTS, 0 for a
// module that raises none.
constexpr uint32_t display_event_mask(uint32_t module)
{
    const auto low_byte = static_cast<uint8_t>(module & 0xFFU);
    for (const DisplayEvent &e : display_events)
        if (e.low_byte == low_byte)
            return e.mask;
    return 0;
}

// A record is the whole value it is given for (a set's or a get's, an
// exchange's question or answer).
constexpr bool record_fits(const Property &p)
{
    return p.record_size == 0 || p.record_size == p.in || p.record_size == p.out;
}

constexpr bool records_fit()
{
    for (const Property &p : properties)
        if (!record_fits(p))
            return false;
    return true;
}
static_assert(records_fit(), "a property's record is not the size of its value");

// The modules whose numbers carry an index: a mixer input is (n << 16) | 12,
// a demux output (s << 8) | 45.
constexpr bool is_mixer_input(uint32_t module)
{
    return (module & 0xFFFF) == SOC_MODULE_MIXER && (module >> 16) != 0;
}

// The mixer and its inputs share the mixer's low 16 bits.
constexpr bool is_display_module(uint32_t module)
{
    return module == SOC_MODULE_VIDEO_SCALER || module == SOC_MODULE_DISPLAY_ROUTING ||
           module == SOC_MODULE_ANALOG_OUT || (module & 0xFFFF) == SOC_MODULE_MIXER;
}

constexpr bool is_demux_output(uint32_t module)
{
    return (module & 0xFF) == SOC_MODULE_DEMUX_OUTPUT && (module >> 8) < SOC_DEMUX_OUTPUTS && (module >> 16) == 0;
}

// Whether a module number is one of a kind.
constexpr bool is_of_kind(uint32_t module, Kind kind)
{
    if (kind == Kind::DISPLAY)
        return is_display_module(module);
    if (kind == Kind::MIXER_INPUT)
        return is_mixer_input(module);
    if (kind == Kind::DEMUX_OUTPUT)
        return is_demux_output(module);
    switch (kind) {
#define SOC_MODULE(name, number, title) \
    case Kind::name: return module == SOC_MODULE_##name;
#include "media/soc_interface.def"
    default: return false;
    }
}

constexpr bool reached_by(Access row, Access call)
{
    return (static_cast<uint8_t>(row) & static_cast<uint8_t>(call)) != 0;
}

// The row of a property call (call is set, get or exchange), or null.
constexpr const Property *find_property(uint32_t module, uint32_t number, Access call)
{
    for (const Property &p : properties)
        if (p.number == number && reached_by(p.access, call) && is_of_kind(module, p.kind))
            return &p;
    return nullptr;
}

// Whether the sizes of a call fit its row: a set's value (in_size), a get's
// (out_size) or an exchange's question and answer.
constexpr bool sizes_fit(const Property &p, Access call, uint32_t in_size, uint32_t out_size)
{
    switch (call) {
    case Access::SET:
        switch (p.sizing) {
        case Sizing::WORD_LIST: return in_size != 0 && in_size % 4 == 0 && in_size <= p.in;
        case Sizing::BYTE_OR_WORD: return in_size == 1 || in_size == p.in;
        default: return in_size == p.in;
        }
    case Access::GET: return out_size == p.out;
    case Access::EXCHANGE: return in_size == p.in && out_size == p.out;
    default: return false;
    }
}

// The window record's words, as both windows' rows give its size.
static_assert(find_property(SOC_MODULE_VIDEO_SCALER, SOC_PROP_SCALER_WINDOW, Access::SET)->in ==
                  4 * SOC_DISPLAY_WINDOW_WORDS &&
              find_property(SOC_MIXER_INPUT(1), SOC_PROP_MIXER_INPUT_WINDOW, Access::SET)->in ==
                  4 * SOC_DISPLAY_WINDOW_WORDS);

} // namespace soc

#pragma GCC visibility pop

#endif
