// The display options' tables and their reading (options.h).
#include "options.h"

#include <cstddef>
#include <cstring>

#include "context.h"

namespace rmout {

namespace {

// Turns option text into table indexes stored in the display context, and turns those indexes back
// into entries when the options are applied. set_option writes one index at a time and chosen
// reads all three together. The order of the rows therefore matters: the defaults in options.h are
// positions here, so inserting a row before 1080i50 would make index 7 mean something else.
constexpr Kind kinds[] = {
    {"component", 13, false}, {"composite", 1, true}, {"svideo", 2, true}, {"rgb", 4, true}};
constexpr Standard standards[] = {
    {"NTSC", 1, true},      {"PAL", 2, true},       {"480p", 3, false},     {"576p", 4, false},
    {"720p50", 120, false}, {"720p60", 121, false}, {"1080i60", 122, false}, {"1080i50", 123, false}};
constexpr Aspect aspects[] = {{"4:3", 4, 3}, {"16:9", 16, 9}};

// In the order of the context's option words (at_kind, at_standard,
// at_aspect): set_option picks the word by the option's place here.
const rmoutput_option_description option_list[] = {
    {"-output", "component|composite|svideo|rgb", "signal on the analog output (component)"},
    {"-standard", "NTSC|PAL|480p|576p|720p50|720p60|1080i60|1080i50",
     "display standard (1080i50); composite, svideo and rgb carry NTSC and PAL only"},
    {"-aspect", "4:3|16:9", "aspect ratio of the display (16:9)"},
};

// The match is exact and case-sensitive, so "pal" is not found. The result is signed to leave room
// for -1, and name must not be null because strcmp reads it.
template <typename T, std::size_t N>
int find_named(const T (&table)[N], const char *name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (std::strcmp(table[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

// An index past the end, such as 4 in the four kinds, gives null instead of a read outside the
// table.
template <typename T, std::size_t N>
const T *entry(const T (&table)[N], uint32_t i)
{
    return i < N ? &table[i] : nullptr;
}

} // namespace

const rmoutput_option_description *descriptions()
{
    return option_list;
}

uint32_t description_count()
{
    return sizeof option_list / sizeof option_list[0];
}

std::string set_option(rmoutput_display_context &context, const char *option, const char *value)
{
    const int which = find_named(option_list, option);
    if (which < 0)
        return std::string("unknown option ") + option;
    // Tested before the table search, which would pass the null to strcmp.
    if (value == nullptr)
        return std::string(option) + " needs a value";
    int found = -1;
    uint32_t at = 0;
    switch (which) {
    case 0:
        found = find_named(kinds, value);
        at = at_kind;
        break;
    case 1:
        found = find_named(standards, value);
        at = at_standard;
        break;
    // Place 2, the aspect, is all that remains while option_list has three rows; a fourth option
    // needs its own case.
    default:
        found = find_named(aspects, value);
        at = at_aspect;
        break;
    }
    if (found < 0)
        return std::string(option) + " does not take " + value;
    // Reached only after each refusal has been ruled out, which keeps the context unchanged on
    // error. "-standard PAL" stores 1 at byte 8. Whether output and standard fit together is not
    // judged here, as the options may come in either order.
    put_word(context.bytes, at, static_cast<uint32_t>(found));
    return {};
}

Chosen chosen(const rmoutput_display_context &context)
{
    const uint8_t *c = context.bytes;
    Chosen r{entry(kinds, get_word(c, at_kind)), entry(standards, get_word(c, at_standard)),
             entry(aspects, get_word(c, at_aspect))};
    // All three members are returned or none, so a caller need test only kind. The magic matters
    // because a zeroed record would otherwise read as component, NTSC and 4:3.
    if (get_word(c, at_magic) != context_magic || r.kind == nullptr || r.standard == nullptr || r.aspect == nullptr)
        return {};
    return r;
}

} // namespace rmout
