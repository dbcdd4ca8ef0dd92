#include "chip_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <unistd.h>

#include "chipctrl_testing.h"

namespace chiptest {

Capture::Capture(int fd) : fd_(fd)
{
    std::fflush(fd == 1 ? stdout : stderr);
    char path[] = "/tmp/chiptest-capture-XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0)
        throw std::runtime_error("mkstemp failed");
    unlink(path);
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

Capture::~Capture() { text(); }

std::string Capture::text()
{
    if (saved_ < 0)
        return text_;
    std::fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0)
        text_.append(buf, size_t(n));
    close(file_);
    return text_;
}

std::string without_lines(const std::string &text)
{
    static const std::regex line_number("(ERROR: |WARNING: |VTChipCtrl )([A-Za-z0-9_]+):[0-9]+ ");
    return std::regex_replace(text, line_number, "$1$2:# ");
}

std::string coloured(const std::string &text) { return "\033[32m" + text + "\033[0m"; }

std::string error(const std::string &func, const std::string &text)
{
    return coloured("ERROR: " + func + ":# " + text);
}

std::string warning(const std::string &func, const std::string &text)
{
    return coloured("WARNING: " + func + ":# " + text);
}

std::string trace(const std::string &func, const std::string &text)
{
    return coloured("VTChipCtrl " + func + ":# " + text);
}

std::string sleep_note(unsigned microseconds) { return "sleep " + std::to_string(microseconds); }

namespace {
int record_sleep(unsigned microseconds)
{
    boardsim::board().note(sleep_note(microseconds));
    return 0;
}
} // namespace

void ChipTest::SetUp()
{
    std::copy(std::begin(verbosity_map), std::end(verbosity_map), saved_levels_.begin());
    set_levels(0, 0);
    boardsim::board().reset();
    chipctrl::reset_all_state();
    chipctrl::set_sleep_function(record_sleep);
}

void ChipTest::TearDown()
{
    chipctrl::set_sleep_function(nullptr);
    std::copy(saved_levels_.begin(), saved_levels_.end(), std::begin(verbosity_map));
    boardsim::board().reset();
}

void ChipTest::set_levels(int bus, int drivers)
{
    verbosity_map[0] = bus;
    verbosity_map[6] = drivers;
}

} // namespace chiptest
