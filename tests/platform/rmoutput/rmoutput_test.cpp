// The output-library stand-in in the test's own process: its option
// descriptions and parser, what apply does to the display outputs of the
// SoC model, and how it checks its handles and records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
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

// Runs the output library in the test's own process and checks it in two ways: by the status each
// call returns and by the trace file the SoC model writes. The fixture opens one context with its
// settings record and a pair of handles; its helpers parse options, store words in the context by
// byte offset, apply, and read the trace back to find a call and the calls made inside it. An
// apply succeeds only once an instance is bound to handle A and the program's words are stored. A
// test that ends with the fixture's pair closed sets a_ to null, so that TearDown does not close
// it again.
class RmOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        trace_ = dir_ / "trace";
        // Tracing starts before the first library call, so the set-up's own init call is in the
        // trace as well.
        ASSERT_EQ(soc_sim_configure("TRACE", trace_.c_str()), 0);
        ASSERT_EQ(soc_sim_configure("CLOCK", "virtual"), 0);
        ASSERT_EQ(rmoutput_init_display_context(&context_, &settings_, &a_, &b_), RM_STATUS_OK);
    }
    void TearDown() override
    {
        // Goes first: a fault rule left behind by a test that stopped early would otherwise answer
        // the close below.
        soc_sim_configure("FAULT", "");
        if (a_ != nullptr)
            rmoutput_display_close(a_, b_, &context_, &settings_);
        // The instance goes after the pair, because closing an applied pair still makes calls to
        // switch the outputs off.
        if (instance_ != nullptr)
            RUADestroyInstance(instance_);
        // The simulator's settings do not belong to the fixture object, so they are reset by hand
        // before the next test.
        soc_sim_configure("TRACE", "");
    }

    // Builds an argument vector like the one main gets, with "play" at 0, so args[0] is argument
    // 1. `index` goes in and out: a successful parse moves it past the option and its value, a
    // refused one leaves it alone.
    RMstatus parse(const std::vector<std::string> &args, int &index)
    {
        std::vector<std::string> copy = args;
        copy.insert(copy.begin(), "play");
        std::vector<char *> argv;
        // The pointers are taken only after the insert above, which may move the strings and would
        // leave earlier pointers dangling. `copy` keeps the characters alive and writable until
        // the call returns.
        for (std::string &s : copy)
            argv.push_back(s.data());
        // The closing null is not counted: the count passed on is copy.size().
        argv.push_back(nullptr);
        return rmoutput_parse_display_options(a_, static_cast<int>(copy.size()), argv.data(), &index, &context_);
    }
    // All options from argument 1 on; the first status that is not 6.
    RMstatus parse_all(const std::vector<std::string> &args)
    {
        int index = 1;
        // The bound is one more than args.size() because of the program name in front. With four
        // arguments the index runs 1, 3, 5 and the loop ends. It advances only through the parser,
        // so a successful parse has to move the index.
        while (index < static_cast<int>(args.size()) + 1) {
            const RMstatus s = parse(args, index);
            if (s != RM_STATUS_OK)
                return s;
        }
        return RM_STATUS_OK;
    }
    // The offset is in bytes, not in words, and is not checked against the size of the record.
    void set_word(uint32_t offset, uint32_t value) { std::memcpy(context_.bytes + offset, &value, 4); }
    // The words a program sets before applying (README.md).
    void program_words()
    {
        // The cases of ApplyNeedsTheWordsAProgramSets tell what the words are: 2884 the sample
        // rate, 2064 the digital source, 1284 the analog source, 2876 passthrough and 2880 the
        // channels.
        set_word(2884, 48000);
        set_word(2064, 12);
        set_word(1284, 12);
        set_word(2876, 0);
        set_word(2880, 0);
    }
    // Binds handle A to a new instance, without which apply is refused. The binding belongs to the
    // handle: a test that closes and reopens the pair has to fill the callbacks again, while the
    // instance can stay.
    void with_instance()
    {
        ASSERT_EQ(RUACreateInstance(&instance_, 0), RM_STATUS_OK);
        ASSERT_EQ(rmoutput_rua_fill_callbacks(instance_, a_), RM_STATUS_OK);
    }
    RMstatus apply() { return rmoutput_apply_display_options(a_, b_, &context_, &settings_); }
    // The last call of this name in the trace so far, and the calls it made.
    Call last(const std::string &name) const
    {
        // The file is read anew on each call, so the result covers what has been traced up to now.
        // A name that was never traced gives an empty Call instead of a failure here.
        const auto calls = soctrace::read(trace_).named(name);
        return calls.empty() ? Call{} : calls.back();
    }
    std::vector<Call> inside(const Call &c) const { return outtables::calls_inside(soctrace::read(trace_), c.seq); }

    boxtest::TempDir dir_;
    std::string trace_;
    rmoutput_display_context context_{};
    rmoutput_display_settings settings_{};
    // Null stands for a closed pair. TearDown looks at a_ alone, so b_ need not be cleared.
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
        // Splits the list at its bars. For "a|b", size 3, the first bar is at 1 and gives "a";
        // from 2 no bar is found, the end 3 gives "b", and from becomes 4, which ends the loop.
        // The <= means that an empty list or a trailing bar is tried as an empty value, not
        // skipped.
        for (std::size_t from = 0; from <= values.size();) {
            // find returns npos, the largest size_t, when no bar is left; min turns that into the
            // end of the string.
            const std::size_t bar = std::min(values.find('|', from), values.size());
            const std::string value = values.substr(from, bar - from);
            int index = 1;
            EXPECT_EQ(parse({list[i].name, value}, index), RM_STATUS_OK) << list[i].name << " " << value;
            // The option was argument 1 and its value argument 2, so the next one to parse is 3.
            EXPECT_EQ(index, 3);
            from = bar + 1;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"-output", "-standard", "-aspect"}));
    // A null list pointer is refused even though the count pointer is good.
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
    // Options and values are matched exactly, in case and in leading dashes. The index counts the
    // program name as 0, so the second row starts at "-aspect" and ends at 5, one past its value.
    // A refusal leaves the index where it was, even when that is out of range.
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
        // Each argument is quoted so that the empty strings of one case show up in a failure
        // message.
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
        // The numbers expected in the calls inside apply. In refused rows they are zeros that are
        // never compared, because the loop moves on first.
        uint32_t signal, standard, aspect_w, aspect_h;
    };
    // The empty row gives the defaults: 13, 123 and 16:9; an option changes only its own part of
    // them. The refused rows are made of options that parse one by one and fail only in
    // combination, when applied. In the last row the later -standard replaces the earlier one: rgb
    // with PAL is accepted above, rgb with 720p60 is not.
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
        // The new handle A knows nothing of the instance yet, so its callbacks are filled again
        // right after.
        ASSERT_EQ(rmoutput_init_display_context(&context_, &settings_, &a_, &b_), RM_STATUS_OK);
        ASSERT_EQ(rmoutput_rua_fill_callbacks(instance_, a_), RM_STATUS_OK);
        ASSERT_EQ(parse_all(c.options), RM_STATUS_OK);
        // Has to follow the init, which sets these words to 0xFFFFFFFF.
        program_words();
        ASSERT_EQ(apply(), c.status);
        const std::vector<Call> inner = inside(last("rmoutput_apply_display_options"));
        if (c.status != RM_STATUS_OK) {
            EXPECT_TRUE(inner.empty()) << "a refused apply touches no output";
            continue;
        }
        Vars vars;
        // The standard, signal and aspect of the row are put into the expected list of calls,
        // which is then matched from the first inner call on.
        const auto o = calltable::match(outtables::apply_inside(c.signal, c.standard, c.aspect_w, c.aspect_h), inner,
                                        0, vars, OnFailure::stop, "apply");
        EXPECT_TRUE(o.ok && !o.stopped) << o.diff;
        // The match has to use up the inner calls: an additional call after the expected ones
        // fails here.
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
    // Each row changes one word of a context that would otherwise be accepted. The word at offset
    // 0 has to read 0x434F4D52, so the first row changes nothing that matters. (1u << 16) | 12 is
    // 65548: the usual 12 in the low half and the mixer input in the high half.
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
        // Undoes the previous row's change to any of the program's five words. Offset 0 is not
        // among them and is put back at the end of the loop.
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
    // Each call refused with 9 and never a crash; a handle or record that
    // is null or does not live is noted as a handle fault (a program must
    // never make that call), one of another live context only refused.
    program_words();
    // The words are already stored, so the missing instance is what this refusal rests on.
    EXPECT_EQ(apply(), RM_STATUS_ERROR) << "no instance yet";
    with_instance();
    // Now the instance is there, but an update still needs an earlier successful apply.
    EXPECT_EQ(rmoutput_display_update(a_, b_, &context_, &settings_), RM_STATUS_ERROR) << "nothing applied";

    // Two more contexts: this one stays open, so its handles and records are live but belong
    // elsewhere; the next is closed at once, so its pointers are no longer known.
    rmoutput_display_context other_context{};
    rmoutput_display_settings other_settings{};
    rmoutput_handle *a2 = nullptr;
    rmoutput_outputs *b2 = nullptr;
    ASSERT_EQ(rmoutput_init_display_context(&other_context, &other_settings, &a2, &b2), RM_STATUS_OK);
    rmoutput_display_context closed_context{};
    rmoutput_display_settings closed_settings{};
    rmoutput_handle *a3 = nullptr;
    rmoutput_outputs *b3 = nullptr;
    ASSERT_EQ(rmoutput_init_display_context(&closed_context, &closed_settings, &a3, &b3), RM_STATUS_OK);
    ASSERT_EQ(rmoutput_display_close(a3, b3, &closed_context, &closed_settings), RM_STATUS_OK);

    char arg0[] = "play", arg1[] = "-aspect", arg2[] = "4:3";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    auto *not_an_instance = reinterpret_cast<RUA *>(&context_);
    // A live record of the wrong kind: a context given where settings are expected has to count as
    // unknown.
    auto *not_settings = reinterpret_cast<rmoutput_display_settings *>(&other_context);
    struct Case {
        const char *what;
        std::function<RMstatus()> make;
        // Listed in argument order: handle_a, handle_b, context, settings. Every bad argument of a
        // call gets its note; checking does not stop at the first.
        std::vector<std::string> faults;   // the notes, "handle-fault" left out
    };
    // The arguments themselves are good ("-aspect 4:3"), so a refusal can come only from the
    // handle or the context. The index has to stay at 1.
    const auto parse_with = [&](rmoutput_handle *a, rmoutput_display_context *context) {
        int index = 1;
        const RMstatus s = rmoutput_parse_display_options(a, 3, argv, &index, context);
        EXPECT_EQ(index, 1) << "the index moved";
        return s;
    };
    const std::vector<Case> cases = {
        {"another context's outputs", [&] { return rmoutput_apply_display_options(a_, b2, &context_, &settings_); },
         {}},
        {"another context's record",
         [&] { return rmoutput_apply_display_options(a_, b_, &other_context, &settings_); }, {}},
        {"parse into another context's record", [&] { return parse_with(a_, &other_context); }, {}},
        {"callbacks without an instance", [&] { return rmoutput_rua_fill_callbacks(nullptr, a_); },
         {"rmoutput_rua_fill_callbacks instance=null"}},
        {"callbacks on no instance", [&] { return rmoutput_rua_fill_callbacks(not_an_instance, a_); },
         {"rmoutput_rua_fill_callbacks instance=unknown"}},
        {"callbacks without a handle", [&] { return rmoutput_rua_fill_callbacks(instance_, nullptr); },
         {"rmoutput_rua_fill_callbacks handle_a=null"}},
        {"callbacks on a closed handle", [&] { return rmoutput_rua_fill_callbacks(instance_, a3); },
         {"rmoutput_rua_fill_callbacks handle_a=unknown"}},
        {"parse without a handle", [&] { return parse_with(nullptr, &context_); },
         {"rmoutput_parse_display_options handle_a=null"}},
        {"parse without a context", [&] { return parse_with(a_, nullptr); },
         {"rmoutput_parse_display_options context=null"}},
        {"parse on a closed context", [&] { return parse_with(a3, &closed_context); },
         {"rmoutput_parse_display_options handle_a=unknown", "rmoutput_parse_display_options context=unknown"}},
        {"apply on nothing", [&] { return rmoutput_apply_display_options(nullptr, nullptr, nullptr, nullptr); },
         {"rmoutput_apply_display_options handle_a=null", "rmoutput_apply_display_options handle_b=null",
          "rmoutput_apply_display_options context=null", "rmoutput_apply_display_options settings=null"}},
        {"update on a closed context",
         [&] { return rmoutput_display_update(a3, b3, &closed_context, &closed_settings); },
         {"rmoutput_display_update handle_a=unknown", "rmoutput_display_update handle_b=unknown",
          "rmoutput_display_update context=unknown", "rmoutput_display_update settings=unknown"}},
        {"update with a closed handle B", [&] { return rmoutput_display_update(a_, b3, &context_, &settings_); },
         {"rmoutput_display_update handle_b=unknown"}},
        {"close with records that are none",
         [&] { return rmoutput_display_close(a_, b_, &context_, not_settings); },
         {"rmoutput_display_close settings=unknown"}},
        {"closed twice", [&] { return rmoutput_display_close(a3, b3, &closed_context, &closed_settings); },
         {"rmoutput_display_close handle_a=unknown", "rmoutput_display_close handle_b=unknown",
          "rmoutput_display_close context=unknown", "rmoutput_display_close settings=unknown"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The trace keeps growing, so the notes are counted before the call and only those beyond
        // that count are compared.
        const std::size_t before = soctrace::handle_faults(soctrace::read_unchecked(trace_)).size();
        EXPECT_EQ(c.make(), RM_STATUS_ERROR);
        const auto all = soctrace::handle_faults(soctrace::read_unchecked(trace_));
        std::vector<std::string> noted;
        for (std::size_t i = before; i < all.size(); ++i)
            noted.push_back(all[i].substr(std::string("handle-fault ").size()));
        EXPECT_EQ(noted, c.faults);
    }
    // A fault rule answers in the call's place, but the handle is noted
    // all the same.
    ASSERT_EQ(soc_sim_configure("FAULT", "rmoutput_display_close=6"), 0);
    EXPECT_EQ(rmoutput_display_close(a3, b3, &closed_context, &closed_settings), RM_STATUS_OK);
    EXPECT_EQ(soctrace::handle_faults(soctrace::read_unchecked(trace_)).back(),
              "handle-fault rmoutput_display_close settings=unknown");
    ASSERT_EQ(soc_sim_configure("FAULT", ""), 0);

    // The pair of this fixture still works.
    EXPECT_EQ(rmoutput_display_close(a2, b2, &other_context, &other_settings), RM_STATUS_OK);
    // Also shows that the refused calls left the pair usable, the close with wrong settings
    // included.
    EXPECT_EQ(apply(), RM_STATUS_OK);
}

TEST_F(RmOutput, EveryCallThatReadsTheContextTracesTheWordsAProgramSets)
{
    // At every call the words as the record holds them then: after
    // rmoutput_init_display_context 0xFFFFFFFF, then what was stored.
    const auto words = [](const Call &c) {
        std::string w;
        for (const char *key : {"w1284", "w2064", "w2876", "w2880", "w2884"})
            w += std::string(key) + "=" + c.arg(key) + " ";
        return w;
    };
    // 0xFFFFFFFF as the trace prints it, in unsigned decimal.
    const std::string unset = "4294967295";
    int index = 1;
    ASSERT_EQ(parse({"-aspect", "4:3"}, index), RM_STATUS_OK);
    EXPECT_EQ(words(last("rmoutput_parse_display_options")),
              "w1284=" + unset + " w2064=" + unset + " w2876=" + unset + " w2880=" + unset + " w2884=" + unset + " ");
    with_instance();
    // 65536 + 12 = 65548, the w1284 expected below.
    set_word(1284, (1u << 16) | 12);
    set_word(2064, 12);
    set_word(2876, 1);
    set_word(2880, 2);
    set_word(2884, 44100);
    const std::string stored = "w1284=65548 w2064=12 w2876=1 w2880=2 w2884=44100 ";
    ASSERT_EQ(apply(), RM_STATUS_OK);
    EXPECT_EQ(words(last("rmoutput_apply_display_options")), stored);
    ASSERT_EQ(rmoutput_display_update(a_, b_, &context_, &settings_), RM_STATUS_OK);
    EXPECT_EQ(words(last("rmoutput_display_update")), stored);
    // Changed after the update, so the close has to trace the 0 the record now holds and not the 2
    // seen earlier.
    set_word(2880, 0);
    ASSERT_EQ(rmoutput_display_close(a_, b_, &context_, &settings_), RM_STATUS_OK);
    EXPECT_EQ(words(last("rmoutput_display_close")), "w1284=65548 w2064=12 w2876=1 w2880=0 w2884=44100 ");
    a_ = nullptr;

    // The set-up's own arguments: whether each record and each handle's
    // address was given.
    rmoutput_handle *a = nullptr;
    rmoutput_outputs *b = nullptr;
    // The refused init still traces its arguments, as "given" or "null" rather than as addresses,
    // and leaves the handle null, so there is nothing to close.
    EXPECT_EQ(rmoutput_init_display_context(&context_, nullptr, &a, &b), RM_STATUS_ERROR);
    const Call init = last("rmoutput_init_display_context");
    EXPECT_EQ(init.args, (std::map<std::string, std::string>{
                             {"context", "given"}, {"settings", "null"}, {"handle_a", "given"}, {"handle_b", "given"}}));
    EXPECT_EQ(a, nullptr);
}

TEST_F(RmOutput, UpdatesCountAndCloseSwitchesTheOutputsOff)
{
    with_instance();
    program_words();
    ASSERT_EQ(apply(), RM_STATUS_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rmoutput_display_update(a_, b_, &context_, &settings_), RM_STATUS_OK);
    // Counts the three updates since the apply; the trace holds it as text.
    EXPECT_EQ(last("rmoutput_display_update").out("updates"), "3");

    // A close that fails keeps the handles; the next one closes.
    ASSERT_EQ(soc_sim_configure("FAULT", "rmoutput_display_close=166"), 0);
    EXPECT_EQ(rmoutput_display_close(a_, b_, &context_, &settings_), 166);
    // The failed close made no calls, so the outputs were left as they were.
    EXPECT_TRUE(inside(last("rmoutput_display_close")).empty());
    ASSERT_EQ(rmoutput_display_close(a_, b_, &context_, &settings_), RM_STATUS_OK);
    const std::vector<Call> inner = inside(last("rmoutput_display_close"));
    Vars vars;
    const auto o = calltable::match(outtables::close_inside(), inner, 0, vars, OnFailure::stop, "close");
    EXPECT_TRUE(o.ok && !o.stopped) << o.diff;
    EXPECT_EQ(o.next, inner.size());
    a_ = nullptr;
    // The trace lists the calls in the order they were made. The count
    // runs on over the whole process, so earlier tests of this binary may
    // have used the first numbers.
    const std::vector<Call> calls = soctrace::read(trace_).calls;
    ASSERT_FALSE(calls.empty());
    // Starting one below the first number lets the first call pass the same check as the others.
    // If the trace begins at 41, seq is 40 and 41 is expected; a gap, a repeat or a swap fails.
    uint64_t seq = calls.front().seq - 1;
    for (const Call &c : calls) {
        EXPECT_EQ(c.seq, seq + 1) << c.line;
        seq = c.seq;
    }
}

} // namespace
