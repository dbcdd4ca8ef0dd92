// Shared pieces of the chip control tests: output capture, messages
// without their source lines, and a fixture that gives every test a fresh
// board, fresh driver state and a recorded (not slept) settling delay.
#ifndef CHIP_TEST_SUPPORT_H
#define CHIP_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "board_sim.h"
#include "box_util.h"

namespace chiptest {

// Collects what is written to a file descriptor (1 or 2) while it lives.
class Capture {
public:
    explicit Capture(int fd);
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    // Stops capturing (once) and returns everything written.
    std::string text();

private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
    std::string text_;
};

// Where a function of the chip control library is defined: the first and
// last source line of its definition (from its name to its closing brace),
// found in the library's sources. Empty when the name is not defined there
// exactly once.
struct SourceRange {
    std::string file;
    int first = 0;
    int last = 0;
};
std::optional<SourceRange> function_body(const std::string &func);
// The one line of the function's definition that contains `text`; 0 when
// none or several do.
int line_in(const std::string &func, const std::string &text);

// One "ERROR: ", "WARNING: " or "VTChipCtrl " message: function, line and
// the text after them (up to the end of the line or of the colour).
struct Located {
    std::string func;
    int line = 0;
    std::string text;
};
std::vector<Located> located_messages(const std::string &text);

// Messages with their source line numbers replaced by '#', so tests can
// compare whole lines: "ERROR: C_I2C_Read:123 ..." -> "ERROR: C_I2C_Read:# ...".
// Before a number is blanked it is checked: a message must give a line of
// the reporting function's own definition (a test failure otherwise).
std::string without_lines(const std::string &text);

// One coloured message as the library prints it (line numbers as '#').
std::string error(const std::string &func, const std::string &text);
std::string warning(const std::string &func, const std::string &text);
std::string trace(const std::string &func, const std::string &text);
std::string coloured(const std::string &text);

// The settling delays of the code under test land in the board's log as
// notes "sleep <microseconds>".
std::string sleep_note(unsigned microseconds);

class ChipTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    boardsim::Board &board() { return boardsim::board(); }
    // Sets the bus access layer's (entry 0) and the drivers' (entry 6) levels.
    void set_levels(int bus, int drivers);

    // Runs `action` and returns what it printed on standard error.
    template <class F>
    std::string stderr_of(F action)
    {
        Capture c(2);
        action();
        return without_lines(c.text());
    }

private:
    std::array<int, VERBOSITY_MAP_SIZE> saved_levels_{};
};

} // namespace chiptest

#endif
