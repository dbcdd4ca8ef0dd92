// Seams of the chip control library for tests on a PC. The box never calls
// these: its drivers keep their state for the life of the process.
#ifndef CHIPCTRL_TESTING_H
#define CHIPCTRL_TESTING_H

namespace chipctrl {

// The settling delay's sleep; tests put a recorder here so that no test
// really waits. nullptr brings back usleep. Returns the previous function.
using SleepFunction = int (*)(unsigned microseconds);
SleepFunction set_sleep_function(SleepFunction function);

// Back to the state at process start (flags, bus table, shadows).
void reset_bus_state();
void reset_tvp5150_state();
void reset_wm8731_state();
void reset_scart_state(); // with the GPIO-driven SCART lines and switches
void reset_scart_ctrl_state();

inline void reset_all_state()
{
    reset_bus_state();
    reset_tvp5150_state();
    reset_wm8731_state();
    reset_scart_state();
}

} // namespace chipctrl

#endif
