#include "box_util.h"

#include <cstdlib>

// Every module starts at level 0: errors are shown, warnings and traces not.
int verbosity_map[VERBOSITY_MAP_SIZE] = {};

namespace {

// On a PC the levels can be raised without rebuilding:
// BOX_VERBOSITY="0=2,6=5" sets entry 0 to 2 and entry 6 to 5.
[[gnu::constructor]] void load_verbosity_from_environment()
{
    const char *setting = std::getenv("BOX_VERBOSITY");
    if (setting == nullptr)
        return;
    while (*setting != '\0') {
        char *end = nullptr;
        long index = std::strtol(setting, &end, 10);
        if (end == setting || *end != '=')
            return;
        const char *value_text = end + 1;
        long level = std::strtol(value_text, &end, 10);
        if (end == value_text)
            return;
        if (index >= 0 && index < VERBOSITY_MAP_SIZE)
            verbosity_map[index] = static_cast<int>(level);
        if (*end != ',')
            return;
        setting = end + 1;
    }
}

} // namespace
