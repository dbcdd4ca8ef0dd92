// SCART blanking straight from three GPIO lines, and the one-line video
// switches.
#include <iterator>

#include "chip_bus.h"
#include "chip_log.h"
#include "chipctrl_testing.h"
#include "scart.h"

namespace {

// The line numbers mean something only once inited is true; 0 is a usable line number, not a mark
// for "unset".
struct ScartLines {
    bool inited = false;
    int slow_high = 0;
    int slow_low = 0;
    int fast = 0;
};

ScartLines scart;

enum class Line { fast, slow_high, slow_low };

struct LineWrite {
    Line line;
    int level;
    const char *failure; // printed as the error when this write fails
};

// count says how many of the two slots are in use. Modes 0 and 1 leave the second one zero-filled,
// which would read as the fast line at level 0 with a null failure text, so a loop must stop at
// count.
struct ModeLines {
    int count;
    LineWrite writes[2];
};

// Modes 0..4: CVBS, RGB, 4:3, 16:9, TV mode. Slow blanking is two lines,
// the high one first.
constexpr ModeLines kModeLines[] = {
    {1, {{Line::fast, 0, "Fail to set RGB_FAST_BLANKING [CVBS]"}}},
    {1, {{Line::fast, 1, "Fail to set RGB_FAST_BLANKING [RGB]"}}},
    {2, {{Line::slow_high, 0, "Fail to set SLOW_BLANKING_HIGH [4:3}"},
         {Line::slow_low, 0, "Fail to set SLOW_BLANKING_LOW [4:3]"}}},
    {2, {{Line::slow_high, 0, "Fail to set SLOW_BLANKING_HIGH [16:9]"},
         {Line::slow_low, 1, "Fail to set SLOW_BLANKING_LOW [16:9]"}}},
    {2, {{Line::slow_high, 1, "Fail to set SLOW_BLANKING_HIGH [TV_MODE]"},
         {Line::slow_low, 1, "Fail to set SLOW_BLANKING_HIGH [TV_MODE]"}}},
};

// The mode table is constant while the line numbers arrive with scart_ctrl_init, so the table
// names lines symbolically and they are looked up at each write.
int line_number(Line line)
{
    switch (line) {
    case Line::fast: return scart.fast;
    case Line::slow_high: return scart.slow_high;
    case Line::slow_low: return scart.slow_low;
    }
    return -1;
}

// A switch set by one GPIO line.
struct LineSwitch {
    bool inited = false;
    int line = 0;
};

LineSwitch pi5v330, max11506;

// Shared by both one-line switches; where comes from the public function, so messages are logged
// for that caller. A repeated call returns 0 and keeps the first line number.
int switch_init(LineSwitch &sw, int line, chipctrl::ChipWhere where)
{
    if (sw.inited) {
        CHIP_WARNING_AT(chipctrl::kDriverModule, where, "already inited\n");
        return 0;
    }
    sw.inited = true; // a failed open still counts as inited
    CHIP_TRACE_AT(chipctrl::kDriverModule, chipctrl::kTraceLevel, where, "\n");
    if (C_GPIO_Open() < 0) {
        CHIP_ERROR_AT(chipctrl::kDriverModule, where, "Fail to open C_GPIO\n");
        return -1;
    }
    sw.line = line;
    return 0;
}

int switch_set(const LineSwitch &sw, int on, chipctrl::ChipWhere where)
{
    if (!sw.inited) {
        CHIP_WARNING_AT(chipctrl::kDriverModule, where, "Is not inited\n");
        return -1;
    }
    // C_GPIO_Write reports success as 1, which is turned into the 0 or -1 of these switches. Any
    // non-zero on drives the line to 1.
    return C_GPIO_Write(sw.line, on != 0 ? 1 : 0) == 1 ? 0 : -1;
}

} // namespace

namespace chipctrl {
// Resets only the records in memory; no line is written and the GPIO service is not closed.
void reset_scart_ctrl_state()
{
    scart = ScartLines{};
    pi5v330 = LineSwitch{};
    max11506 = LineSwitch{};
}
} // namespace chipctrl

extern "C" {

// May be called again to change the lines, as an earlier init is not checked for. When the open
// fails, the previous lines and flag stay in force.
int scart_ctrl_init(int slow_high_line, int slow_low_line, int fast_line)
{
    int result = C_GPIO_Open();
    if (result == -1) {
        DRV_ERROR("Fail to open SCART: GPIO is not OK\n");
        return result;
    }
    DRV_TRACE("Success to open SCART\n");
    scart.inited = true;
    scart.slow_high = slow_high_line;
    scart.slow_low = slow_low_line;
    scart.fast = fast_line;
    return result;
}

int scart_ctrl_deinit(void)
{
    int result = C_GPIO_Close();
    if (result != -1) {
        DRV_TRACE("Success to close SCART\n");
        // Cleared only after a successful close, so after a failed one scart_ctrl_set_mode still
        // works with the old lines.
        scart.inited = false;
    } else {
        DRV_ERROR("Fail to close SCART: GPIO is not OK\n");
    }
    return result;
}

int scart_ctrl_is_inited(void) { return scart.inited ? 1 : 0; }

int scart_ctrl_set_mode(int mode)
{
    if (!scart.inited) {
        DRV_WARNING("SCART is not not inited\n");
        return -1;
    }
    if (mode < 0 || mode >= int(std::size(kModeLines)))
        return 0;
    const ModeLines &m = kModeLines[mode];
    for (int i = 0; i < m.count; ++i) {
        const LineWrite &w = m.writes[i];
        // The first failed write ends the mode without undoing earlier ones. In mode 3 the high
        // line goes to 0 and then the low line to 1; if the second write fails, the high line
        // stays at 0 and the result is -1.
        if (C_GPIO_Write(line_number(w.line), w.level) != 1) {
            DRV_ERROR("%s\n", w.failure);
            return -1;
        }
    }
    return 1;
}

int pi5v330_init(int line) { return switch_init(pi5v330, line, CHIP_HERE); }
int pi5v330_set(int on) { return switch_set(pi5v330, on, CHIP_HERE); }
int max11506_init(int line) { return switch_init(max11506, line, CHIP_HERE); }
int max11506_set(int on) { return switch_set(max11506, on, CHIP_HERE); }

} // extern "C"
