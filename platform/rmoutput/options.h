// The display options of the output-configuration stand-in: the table of
// what each option takes, the list a program may show as help, and the
// reading of one option into the display context (context.h).
#ifndef RMOUTPUT_OPTIONS_H
#define RMOUTPUT_OPTIONS_H

#include <cstdint>
#include <string>

#include "rmoutput.h"

namespace rmout {

struct Kind {
    const char *name;
    uint32_t code;          // 19/6132, first word
    bool standard_only_sd;  // carries only the interlaced SD standards
};
struct Standard {
    const char *name;
    uint32_t code;          // 19/6090
    bool sd;
};
struct Aspect {
    const char *name;
    uint32_t width;         // 19/6109
    uint32_t height;
};

// The options as the context holds them: indexes into the tables.
inline constexpr uint32_t default_kind = 0;       // component
inline constexpr uint32_t default_standard = 7;   // 1080i50
inline constexpr uint32_t default_aspect = 1;     // 16:9

// The options with their values and a line of help, and how many.
const rmoutput_option_description *descriptions();
uint32_t description_count();

// Sets the option named option to value in the context. Empty, or why it
// is refused (the context then unchanged): an unknown option, a missing
// value, a value the option does not take.
std::string set_option(rmoutput_display_context &context, const char *option, const char *value);

// The options a context holds; null members when it holds none.
struct Chosen {
    const Kind *kind = nullptr;
    const Standard *standard = nullptr;
    const Aspect *aspect = nullptr;
};
Chosen chosen(const rmoutput_display_context &context);

} // namespace rmout

#endif
