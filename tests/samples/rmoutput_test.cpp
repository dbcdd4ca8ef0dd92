// The output-library stand-in in the test's own process: its option
// descriptions and parser, what apply does to the display outputs of the
// SoC model, and how it checks its handles and records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "call_table.h"
#include "output_lib_tables.h"
#include "rmoutput.h"
#include "soc_sim.h"
#include "soc_trace.h"
#include "test_support.h"

namespace {

using calltable::OnFailure;
using calltable::Vars;
using soctrace::Call;

// One context, its settings and the two handles last for a test, and TearDown closes whatever pair
// a_ and b_ name at the end. A test that closes them itself must either initialise them again or
// set a_ to null. The instance is separate: it stays null until with_instance makes one.
class RmOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        trace_ = dir_ / "trace";
        ASSERT_EQ(soc_sim_configure("TRACE", trace_.c_str()), 0);
        ASSERT_EQ(soc_sim_configure("CLOCK", "virtual"), 0);
        ASSERT_EQ(rmoutput_init_display_context(&context_, &settings_, &a_, &b_), RM_STATUS_OK);
    }
    void TearDown() override
    {
        // Goes before the close, because a fault rule that a test set but did not use up could
        // otherwise make that close fail.
        soc_sim_configure("FAULT", "");
        if (a_ != nullptr)
            rmoutput_display_close(a_, b_, &context_, &settings_);
        if (instance_ != nullptr)
            RUADestroyInstance(instance_);
        // Comes after the close and the destroy, so that both still run under this test's trace
        // setting.
        soc_sim_configure("TRACE", "");
    }

    // Builds the argument vector as main would get it, with "play" at 0, so index 1 is the first
    // element of args. The count passed leaves out the closing null pointer: {"-output", "svideo"}
    // gives a count of 3, and a successful parse moves index from 1 to 3.
    RMstatus parse(const std::vector<std::string> &args, int &index)
    {
        std::vector<std::string> copy = args;
        copy.insert(copy.begin(), "play");
        std::vector<char *> argv;
        // The pointers are taken after the insert, which can move the strings. From here on copy
        // must not change until the parser has returned.
        for (std::string &s : copy)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        return rmoutput_parse_display_options(a_, static_cast<int>(copy.size()), argv.data(), &index, &context_);
    }
    // All options from argument 1 on; the first status that is not 6.
    RMstatus parse_all(const std::vector<std::string> &args)
    {
        int index = 1;
        // The bound is the argument count with "play" included. Four arguments give indices 1, 3
        // and 5, and 5 ends the loop. It relies on a successful parse moving the index; one that
        // left it in place would loop forever.
        while (index < static_cast<int>(args.size()) + 1) {
            const RMstatus s = parse(args, index);
            if (s != RM_STATUS_OK)
                return s;
        }
        return RM_STATUS_OK;
    }
    // The offset counts bytes, not words, and is not checked, so offset + 4 must stay within the
    // record. Copying the bytes avoids any demand on the record's alignment.
    void set_word(uint32_t offset, uint32_t value) { std::memcpy(context_.bytes + offset, &value, 4); }
    // The words a program sets before applying (README.md).
    void program_words()
    {
        // The case table of ApplyNeedsTheWordsAProgramSets tells what the offsets hold: 2884 the
        // sample rate, 2064 the digital source, 1284 the analog source, 2876 the passthrough mode
        // and 2880 the channels.
        set_word(2884, 48000);
        set_word(2064, 12);
        set_word(1284, 12);
        set_word(2876, 0);
        set_word(2880, 0);
    }
    // Call it once in a test, since a second call would overwrite instance_ and leave the first
    // instance undestroyed. A failed ASSERT here returns from this helper but not from the test
    // that called it.
    void with_instance()
    {
        ASSERT_EQ(RUACreateInstance(&instance_, 0), RM_STATUS_OK);
        ASSERT_EQ(rmoutput_rua_fill_callbacks(instance_, a_), RM_STATUS_OK);
    }
    RMstatus apply() { return rmoutput_apply_display_options(a_, b_, &context_, &settings_); }
    // The last call of this name in the trace so far, and the calls it made.
    Call last(const std::string &name) const
    {
        // The file is read again on every call, so the answer covers what has been traced up to
        // now. Without a call of that name the result is an empty Call with seq 0.
        const auto calls = soctrace::read(trace_).named(name);
        return calls.empty() ? Call{} : calls.back();
    }
    // Just the sequence number of c is used, so c has to come from this test's own trace.
    std::vector<Call> inside(const Call &c) const { return outtables::calls_inside(soctrace::read(trace_), c.seq); }

    boxtest::TempDir dir_;
    std::string trace_;
    rmoutput_display_context context_{};
    rmoutput_display_settings settings_{};
    rmoutput_handle *a_ = nullptr;
    rmoutput_outputs *b_ = nullptr;
    RUA *instance_ = nullptr;
};

TEST_F(RmOutput, TheDescriptionsNameEveryOptionAndEveryValueTheyListParses)
{
    const rmoutput_option_description *list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(rmoutput_get_display_options_description(&list, &count), RM_STATUS_OK);
    ASSERT_EQ(count, 3u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        names.push_back(list[i].name);
        EXPECT_NE(std::string(list[i].help), "");
        std::string values = list[i].values;
        // Walks the values between the bars. For "a|b", from is 0, then 2, then 4, which is past
        // the size of 3 and ends the loop. The bar is limited to the size for the last value,
        // which has none after it. Because from may equal the size, an empty list or a trailing
        // bar would yield an empty value, and that would have to parse too.
        for (std::size_t from = 0; from <= values.size();) {
            const std::size_t bar = std::min(values.find('|', from), values.size());
            const std::string value = values.substr(from, bar - from);
            int index = 1;
            EXPECT_EQ(parse({list[i].name, value}, index), RM_STATUS_OK) << list[i].name << " " << value;
            EXPECT_EQ(index, 3);
            from = bar + 1;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"-output", "-standard", "-aspect"}));
    EXPECT_EQ(rmoutput_get_display_options_description(nullptr, &count), RM_STATUS_ERROR);
}

TEST_F(RmOutput, TheParserTakesOneOptionWithItsValueOrRefusesIt)
{
    struct Case {
        std::vector<std::string> args;
        int index;           // where the parse starts
        RMstatus status;
        int index_after;
    };
    // Indices count from the "play" that parse() puts at 0, so in the second row 3 is "-aspect"
    // and 5 is the end. Names and values must match in full and in case. A refused parse has to
    // leave the index as it was, even when it is -1 or past the end.
    const std::vector<Case> cases = {
        {{"-output", "svideo"}, 1, RM_STATUS_OK, 3},
        {{"-standard", "1080i60", "-aspect", "4:3"}, 3, RM_STATUS_OK, 5},
        {{"-aspect", "16:9", "-aspect"}, 1, RM_STATUS_OK, 3},
        {{"-aspect", "16:9", "-aspect"}, 3, RM_STATUS_ERROR, 3},   // no value
        {{"-output"}, 1, RM_STATUS_ERROR, 1},
        {{"-output", "hdmi"}, 1, RM_STATUS_ERROR, 1},
        {{"-output", "Svideo"}, 1, RM_STATUS_ERROR, 1},
        {{"-OUTPUT", "svideo"}, 1, RM_STATUS_ERROR, 1},
        {{"--output", "svideo"}, 1, RM_STATUS_ERROR, 1},
        {{"output", "svideo"}, 1, RM_STATUS_ERROR, 1},
        {{"-standard", "SECAM"}, 1, RM_STATUS_ERROR, 1},
        {{"-aspect", "2.35:1"}, 1, RM_STATUS_ERROR, 1},
        {{"", ""}, 1, RM_STATUS_ERROR, 1},
        {{"-output", "svideo"}, 3, RM_STATUS_ERROR, 3},   // the index is past the arguments
        {{"-output", "svideo"}, -1, RM_STATUS_ERROR, -1},
    };
    for (const Case &c : cases) {
        int index = c.index;
        std::string what;
        for (const std::string &a : c.args)
            what += "'" + a + "' ";
        EXPECT_EQ(parse(c.args, index), c.status) << what << "from " << c.index;
        EXPECT_EQ(index, c.index_after) << what << "from " << c.index;
    }
}

TEST_F(RmOutput, ApplySetsTheAnalogOutputAsTheOptionsSay)
{
    struct Case {
        std::vector<std::string> options;
        RMstatus status;
        uint32_t signal, standard, aspect_w, aspect_h;
    };
    // The row without options gives the defaults, and a row with one option shows that the others
    // keep theirs: "480p" changes the standard from 123 to 3 and nothing else. In the refused rows
    // every option parses, and it is apply that rejects the combination; their zeros are not read.
    // In the last row the later standard must win, since rgb with PAL is accepted further up.
    const std::vector<Case> cases = {
        {{}, RM_STATUS_OK, 13, 123, 16, 9},
        {{"-output", "composite", "-standard", "NTSC"}, RM_STATUS_OK, 1, 1, 16, 9},
        {{"-output", "rgb", "-standard", "PAL", "-aspect", "4:3"}, RM_STATUS_OK, 4, 2, 4, 3},
        {{"-standard", "480p"}, RM_STATUS_OK, 13, 3, 16, 9},
        {{"-standard", "576p"}, RM_STATUS_OK, 13, 4, 16, 9},
        {{"-standard", "720p50"}, RM_STATUS_OK, 13, 120, 16, 9},
        {{"-standard", "1080i60"}, RM_STATUS_OK, 13, 122, 16, 9},
        {{"-output", "composite", "-standard", "480p"}, RM_STATUS_ERROR, 0, 0, 0, 0},
        {{"-output", "svideo"}, RM_STATUS_ERROR, 0, 0, 0, 0},
        {{"-standard", "PAL", "-output", "rgb", "-standard", "720p60"}, RM_STATUS_ERROR, 0, 0, 0, 0},
    };
    with_instance();
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &o : c.options)
            what += o + " ";
        SCOPED_TRACE(what);
        // Each case on fresh records.
        ASSERT_EQ(rmoutput_display_close(a_, b_, &context_, &settings_), RM_STATUS_OK);
        // Init resets the records and hands out the handles anew, so the callbacks, the options
        // and the program's words all have to be set again after it.
        ASSERT_EQ(rmoutput_init_display_context(&context_, &settings_, &a_, &b_), RM_STATUS_OK);
        ASSERT_EQ(rmoutput_rua_fill_callbacks(instance_, a_), RM_STATUS_OK);
        ASSERT_EQ(parse_all(c.options), RM_STATUS_OK);
        program_words();
        ASSERT_EQ(apply(), c.status);
        const std::vector<Call> inner = inside(last("rmoutput_apply_display_options"));
        if (c.status != RM_STATUS_OK) {
            EXPECT_TRUE(inner.empty()) << "a refused apply touches no output";
            continue;
        }
        Vars vars;
        const auto o = calltable::match(outtables::apply_inside(c.signal, c.standard, c.aspect_w, c.aspect_h), inner,
                                        0, vars, OnFailure::stop, "apply");
        EXPECT_TRUE(o.ok && !o.stopped) << o.diff;
        // The match covers the expected calls; this comparison also rules out extra calls after
        // them.
        EXPECT_EQ(o.next, inner.size());
    }
}

TEST_F(RmOutput, ApplyNeedsTheWordsAProgramSets)
{
    struct Case {
        const char *what;
        uint32_t offset;
        uint32_t value;
        RMstatus status;
    };
    // Each row changes one word of an otherwise complete set. The first row writes to offset 0 the
    // value that the loop also puts back, and the last row shows that apply refuses when it is
    // gone. Mixer input 1 sits in the upper half of the source word, above the 12 in the lower
    // half.
    const std::vector<Case> cases = {
        {"as a program sets them", 0, 0x434F4D52, RM_STATUS_OK},
        {"mixer input 1 as the analog source", 1284, (1u << 16) | 12, RM_STATUS_OK},
        {"44100 Hz", 2884, 44100, RM_STATUS_OK},
        {"no analog source", 1284, 0, RM_STATUS_ERROR},
        {"the scaler as the digital source", 2064, 6, RM_STATUS_ERROR},
        {"sample rate unset", 2884, 0xFFFFFFFF, RM_STATUS_ERROR},
        {"96000 Hz", 2884, 96000, RM_STATUS_ERROR},
        {"passthrough 2", 2876, 2, RM_STATUS_ERROR},
        {"nine channels", 2880, 9, RM_STATUS_ERROR},
        {"options overwritten", 0, 0, RM_STATUS_ERROR},
    };
    with_instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous row's change to any of the five words. Offset 0 is not among them,
        // so it is restored separately at the end of the loop.
        program_words();
        set_word(c.offset, c.value);
        EXPECT_EQ(apply(), c.status);
        set_word(0, 0x434F4D52);
    }
    // Without any of the program's words, as rmoutput_init_display_context left them.
    ASSERT_EQ(rmoutput_display_close(a_, b_, &context_, &settings_), RM_STATUS_OK);
    ASSERT_EQ(rmoutput_init_display_context(&context_, &settings_, &a_, &b_), RM_STATUS_OK);
    ASSERT_EQ(rmoutput_rua_fill_callbacks(instance_, a_), RM_STATUS_OK);
    EXPECT_EQ(apply(), RM_STATUS_ERROR);
}

TEST_F(RmOutput, HandlesAndRecordsAreThoseOfOneContext)
{
    // Set before the first apply, so that the missing instance is what it is refused for.
    program_words();
    EXPECT_EQ(apply(), RM_STATUS_ERROR) << "no instance yet";
    EXPECT_EQ(rmoutput_rua_fill_callbacks(nullptr, a_), RM_STATUS_ERROR);
    // A pointer to live memory that RUACreateInstance did not return: being non-null is not enough
    // to be taken as an instance.
    EXPECT_EQ(rmoutput_rua_fill_callbacks(reinterpret_cast<RUA *>(&context_), a_), RM_STATUS_ERROR);
    with_instance();
    EXPECT_EQ(rmoutput_display_update(a_, b_, &context_, &settings_), RM_STATUS_ERROR) << "nothing applied";

    rmoutput_display_context other_context{};
    rmoutput_display_settings other_settings{};
    rmoutput_handle *a2 = nullptr;
    rmoutput_outputs *b2 = nullptr;
    ASSERT_EQ(rmoutput_init_display_context(&other_context, &other_settings, &a2, &b2), RM_STATUS_OK);
    // Handles and records of two open contexts are mixed here, one foreign piece at a time.
    EXPECT_EQ(rmoutput_apply_display_options(a_, b2, &context_, &settings_), RM_STATUS_ERROR);
    EXPECT_EQ(rmoutput_apply_display_options(a_, b_, &other_context, &settings_), RM_STATUS_ERROR);
    int index = 1;
    // The parser takes pointers to non-const characters, so the arguments are arrays and not
    // string literals.
    char arg0[] = "play", arg1[] = "-aspect", arg2[] = "4:3";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    EXPECT_EQ(rmoutput_parse_display_options(a_, 3, argv, &index, &other_context), RM_STATUS_ERROR);
    EXPECT_EQ(rmoutput_display_close(a2, b2, &other_context, &other_settings), RM_STATUS_OK);
    EXPECT_EQ(rmoutput_display_close(a2, b2, &other_context, &other_settings), RM_STATUS_ERROR) << "closed twice";
    EXPECT_EQ(rmoutput_parse_display_options(a2, 3, argv, &index, &other_context), RM_STATUS_ERROR);
    // Neither refused parse moved the index.
    EXPECT_EQ(index, 1);
    // The refused calls and the closing of the second context have left the first one usable.
    EXPECT_EQ(apply(), RM_STATUS_OK);
}

TEST_F(RmOutput, UpdatesCountAndCloseSwitchesTheOutputsOff)
{
    with_instance();
    program_words();
    ASSERT_EQ(apply(), RM_STATUS_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rmoutput_display_update(a_, b_, &context_, &settings_), RM_STATUS_OK);
    // Three updates give 3, so the apply before them is not counted.
    EXPECT_EQ(last("rmoutput_display_update").out("updates"), "3");

    // A close that fails keeps the handles; the next one closes.
    ASSERT_EQ(soc_sim_configure("FAULT", "rmoutput_display_close=166"), 0);
    // The injected status comes back unchanged, and the rule is used up by this one call, as the
    // next close succeeds without clearing it.
    EXPECT_EQ(rmoutput_display_close(a_, b_, &context_, &settings_), 166);
    EXPECT_TRUE(inside(last("rmoutput_display_close")).empty());
    ASSERT_EQ(rmoutput_display_close(a_, b_, &context_, &settings_), RM_STATUS_OK);
    const std::vector<Call> inner = inside(last("rmoutput_display_close"));
    Vars vars;
    const auto o = calltable::match(outtables::close_inside(), inner, 0, vars, OnFailure::stop, "close");
    EXPECT_TRUE(o.ok && !o.stopped) << o.diff;
    EXPECT_EQ(o.next, inner.size());
    // Tells TearDown that the context is closed already; a second close would be refused.
    a_ = nullptr;
    // The trace lists the calls in the order they were made. The count
    // runs on over the whole process, so earlier tests of this binary may
    // have used the first numbers.
    const std::vector<Call> calls = soctrace::read(trace_).calls;
    ASSERT_FALSE(calls.empty());
    // Starting one below the first number makes the first comparison hold whatever that number is.
    // After that, numbers such as 41, 42, 44 fail at 44, and because seq then takes the value 44,
    // one gap is reported once.
    uint64_t seq = calls.front().seq - 1;
    for (const Call &c : calls) {
        EXPECT_EQ(c.seq, seq + 1) << c.line;
        seq = c.seq;
    }
}

} // namespace
