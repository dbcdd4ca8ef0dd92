/*
 * Runs the panel_text program as a child process and checks the text it puts on the front panel,
 * its standard output and its log on standard error. command() builds the argument list and
 * shown_texts() picks the panel texts out of the log. Two tests wait for a text and then stop the
 * tool with SIGTERM, because it keeps running after showing one; the third expects it to print the
 * usage and end by itself.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;

const std::string kUsage = "\n\nUsage:\n\tpanel_text [-m message]\n\n";
const std::string kStarted = "front panel: started\n";

std::vector<std::string> command(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{boxtest::program_path("panel_text")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The texts the front panel showed, in order (one line per change).
std::vector<std::string> shown_texts(const std::string &err)
{
    std::vector<std::string> texts;
    const std::string prefix = "front panel: [";
    for (std::size_t at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at + 1)) {
        // The log may be read while a line is still being written, so an entry without its closing
        // bracket and newline ends the scan.
        std::size_t end = err.find("]\n", at);
        if (end == std::string::npos)
            break;
        texts.push_back(err.substr(at + prefix.size(), end - at - prefix.size()));
    }
    return texts;
}

TEST(PanelText, ShowsTheMessageAndKeepsRunning)
{
    boxtest::Process tool(command({"-m", "HELLO"}));
    ASSERT_TRUE(tool.wait_for_err("front panel: [HELLO]\n")) << tool.err();
    // wait() gives no value while the child still runs, so an empty result after 300 ms is the
    // good case.
    EXPECT_FALSE(tool.wait(300ms).has_value()) << "the tool ended by itself";
    EXPECT_EQ(tool.terminate(), 128 + SIGTERM);
    EXPECT_EQ(tool.out(), "");
    EXPECT_EQ(tool.err().rfind(kStarted, 0), 0u) << tool.err();
    EXPECT_EQ(shown_texts(tool.err()), std::vector<std::string>{"HELLO"});
}

TEST(PanelText, ShowsTheLastMessageGivenOnThePanel)
{
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    const Case cases[] = {
        {{}, ""},
        {{"-m", "A", "-m", "B"}, "B"},
        {{"-mHI"}, "HI"},
        {{"-m", ""}, ""},
        {{"-m", "NEWS", "operand", "more"}, "NEWS"},
        {{"-m", "123456789012345"}, "123456789012345"},
        // Longer than the panel's 15 characters: cut.
        {{"-m", "0123456789ABCDEFGHIJ"}, "0123456789ABCDE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        boxtest::TempDir dir;
        std::string panel = dir / "panel";
        boxtest::Process::Options options;
        options.env["BOX_FRONTPANEL_FILE"] = panel;
        boxtest::Process tool(command(c.args), options);
        // An empty message still leaves a newline in the file, which tells it from a file not yet
        // written, read as "".
        EXPECT_TRUE(boxtest::wait_until([&] { return boxtest::read_file(panel) == c.shown + "\n"; }))
            << "panel file: " << boxtest::read_file(panel);
        EXPECT_TRUE(tool.running());
        EXPECT_EQ(tool.terminate(), 128 + SIGTERM);
        EXPECT_EQ(tool.out(), "");
        // Exactly one entry is expected: for -m A -m B the log holds B alone, so A must never have
        // been shown.
        EXPECT_EQ(shown_texts(tool.err()), std::vector<std::string>{c.shown}) << tool.err();
    }
}

TEST(PanelText, OtherOptionsAndMissingValuesPrintTheUsageAfterStartingTheService)
{
    const std::vector<std::string> cases[] = {
        {"-p", "5"}, {"-p5"}, {"-p"}, {"-m"}, {"-x"}, {"-m", "A", "-x"}, {"-m", "A", "-p", "1", "-m", "B"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        // A tool that wrongly kept running would be terminated after 20 seconds, and its status
        // would then fail the check for 0.
        auto result = boxtest::run(command(args), {}, {}, 20s);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kUsage);
        // The service's start comes before anything the option parser says.
        EXPECT_EQ(result.err.rfind(kStarted, 0), 0u) << result.err;
        // Nothing may be shown even for -m A -x, where a valid message comes before the bad
        // option.
        EXPECT_TRUE(shown_texts(result.err).empty()) << result.err;
    }
}

} // namespace
