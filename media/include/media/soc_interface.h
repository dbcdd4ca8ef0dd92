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

// How a property is reached: a set, a get, both, or an exchange.
enum class Access : uint8_t { set = 1, get = 2, set_get = 3, exchange = 4 };

// How a value's size is checked (soc_interface.def).
enum class Sizing : uint8_t { exact, word_list, byte_or_word };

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
    std::string_view record;   // the type in soc_records.h, or empty
    uint32_t record_size;
};

namespace detail {

struct NONE;
template <typename R>
constexpr uint32_t record_size = sizeof(R);
template <>
inline constexpr uint32_t record_size<NONE> = 0;
template <typename R>
constexpr std::string_view record_name(std::string_view name)
{
    return name;
}
template <>
constexpr std::string_view record_name<NONE>(std::string_view)
{
    return {};
}

} // namespace detail

inline constexpr Property properties[] = {
#define SOC_PROPERTY(kind, name, number, access, in, out, sizing, record, title)                                 \
    {Kind::kind,     #name,  number, Access::access##_, in, out, Sizing::sizing##_, detail::record_name<record>(#record), \
     detail::record_size<record>},
#define SET_ set
#define GET_ get
#define SET_GET_ set_get
#define EXCHANGE_ exchange
#define EXACT_ exact
#define WORD_LIST_ word_list
#define BYTE_OR_WORD_ byte_or_word
#define NONE detail::NONE
#include "media/soc_interface.def"
#undef NONE
#undef SET_
#undef GET_
#undef SET_GET_
#undef EXCHANGE_
#undef EXACT_
#undef WORD_LIST_
#undef BYTE_OR_WORD_
};

// The display event bit of a display module (by the low byte of its
// number), 0 for a module that raises none.
struct DisplayEvent {
    uint8_t low_byte;
    uint32_t mask;
};
inline constexpr DisplayEvent display_events[] = {
#define SOC_DISPLAY_EVENT(name, low_byte, mask) {low_byte, mask},
#include "media/soc_interface.def"
};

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

constexpr bool is_display_module(uint32_t module)
{
    return module == SOC_MODULE_VIDEO_SCALER || module == SOC_MODULE_MIXER || module == SOC_MODULE_DISPLAY_ROUTING ||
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
    case Access::set:
        switch (p.sizing) {
        case Sizing::word_list: return in_size != 0 && in_size % 4 == 0 && in_size <= p.in;
        case Sizing::byte_or_word: return in_size == 1 || in_size == p.in;
        default: return in_size == p.in;
        }
    case Access::get: return out_size == p.out;
    case Access::exchange: return in_size == p.in && out_size == p.out;
    default: return false;
    }
}

} // namespace soc

#pragma GCC visibility pop

#endif
