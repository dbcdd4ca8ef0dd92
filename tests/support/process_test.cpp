// The helpers that start the project's programs: in a cross build they run
// the target program under the emulator, and everything a test relies on
// (arguments, input, environment, working directory, output, exit status,
// signals) must arrive through it unchanged.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

using boxtest::Process;

std::string child() { return boxtest::program_path("box_test_child"); }

TEST(ProgramStart, ChildIsBuiltForTheSameMachineAsTheTest)
{
    // The child answers with the sizes of a pointer, long and time_t, which must match those of
    // this test program.
    auto r = boxtest::run({child(), "abi"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(sizeof(void *)) + " " + std::to_string(sizeof(long)) + " " +
                         std::to_string(sizeof(time_t)) + "\n");
}

TEST(ProgramStart, ExitStatusAndBothStreamsArrive)
{
    // 0 and 255 are the ends of the range that an exit status can carry.
    for (int status : {0, 1, 42, 255}) {
        auto r = boxtest::run({child(), "exit", std::to_string(status)});
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.out, "out") << status;
        EXPECT_EQ(r.err, "err") << status;
    }
}

TEST(ProgramStart, InputReachesTheProgramWhole)
{
    // Larger than a pipe's buffer, so writer and reader must overlap.
    std::string input;
    for (int i = 0; input.size() < 300 * 1024; ++i)
        input += "line " + std::to_string(i) + "\n";
    auto r = boxtest::run({child(), "echo"}, {}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), input.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both texts of 300 KiB.
    EXPECT_TRUE(r.out == input);
}

TEST(ProgramStart, EnvironmentIsAddedOverriddenAndRemoved)
{
    ASSERT_EQ(setenv("BOX_CHILD_INHERITED", "from test", 1), 0);
    ASSERT_EQ(setenv("BOX_CHILD_REMOVED", "x", 1), 0);
    Process::Options options;
    options.env["BOX_CHILD_ADDED"] = "a b=c";
    options.unset_env.push_back("BOX_CHILD_REMOVED");
    // The child puts = before a value and prints unset when there is none, so an empty variable
    // would not pass for a missing one.
    struct Case {
        const char *name;
        const char *want;
    } cases[] = {
        {"BOX_CHILD_INHERITED", "=from test\n"},
        {"BOX_CHILD_ADDED", "=a b=c\n"},
        {"BOX_CHILD_REMOVED", "unset\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(boxtest::run({child(), "env", c.name}, options).out, c.want) << c.name;
    unsetenv("BOX_CHILD_INHERITED");
    unsetenv("BOX_CHILD_REMOVED");
}

TEST(ProgramStart, WorkingDirectoryIsTheGivenOne)
{
    boxtest::TempDir dir;
    Process::Options options;
    options.cwd = dir.path();
    auto r = boxtest::run({child(), "cwd"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // The temporary path may lead through a symbolic link, while a process sees its working
    // directory resolved, hence canonical.
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ProgramStart, SignalsEndTheProgramWithTheirStatus)
{
    {
        Process p({child(), "wait"});
        // Waiting for ready makes sure that the child is up before the signal is sent.
        ASSERT_TRUE(p.wait_for_out("ready"));
        p.signal(SIGINT);
        // An end by signal is reported as 128 plus the signal number, as shells do: SIGINT is 2,
        // so 130.
        EXPECT_EQ(p.wait(), 128 + SIGINT);
    }
    {
        Process p({child(), "wait"});
        ASSERT_TRUE(p.wait_for_out("ready"));
        EXPECT_EQ(p.terminate(), 128 + SIGTERM);
        EXPECT_FALSE(p.running());
    }
    {
        // A program that ignores SIGTERM is killed once the grace time ends.
        Process p({child(), "ignore-term"});
        // A SIGTERM that arrived before the child ignores it would end it with 143 at once, and
        // the kill after the grace time would go untested.
        ASSERT_TRUE(p.wait_for_out("ready"));
        EXPECT_EQ(p.terminate(std::chrono::milliseconds(300)), 128 + SIGKILL);
    }
}

TEST(ProgramStart, RunStopsAProgramThatOutlivesItsTimeLimit)
{
    auto r = boxtest::run({child(), "wait"}, {}, {}, std::chrono::milliseconds(500));
    // Status 143 shows that SIGTERM was enough to stop the child after the 500 ms; a kill would
    // give 137.
    EXPECT_EQ(r.status, 128 + SIGTERM);
}

TEST(EmulatorPrefix, IsSplitIntoWords)
{
    const char *saved = std::getenv("BOX_TEST_EMULATOR");
    // Copied because the setenv calls below may invalidate the pointer from getenv.
    std::string keep = saved != nullptr ? saved : "";
    struct Case {
        const char *value;  // nullptr: unset
        std::vector<std::string> want;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"/usr/bin/qemu-mipsel -L /opt/sysroot", {"/usr/bin/qemu-mipsel", "-L", "/opt/sysroot"}},
        {"  qemu   -L  /x ", {"qemu", "-L", "/x"}},
    };
    for (const auto &c : cases) {
        if (c.value != nullptr)
            setenv("BOX_TEST_EMULATOR", c.value, 1);
        else
            unsetenv("BOX_TEST_EMULATOR");
        // The conditional keeps a null pointer out of the message stream.
        EXPECT_EQ(boxtest::emulator_prefix(), c.want) << (c.value ? c.value : "(unset)");
    }
    // Later tests need the real prefix to start target programs. Unset and empty are told apart,
    // so the variable returns to exactly what it was.
    if (saved != nullptr)
        setenv("BOX_TEST_EMULATOR", keep.c_str(), 1);
    else
        unsetenv("BOX_TEST_EMULATOR");
}

} // namespace
