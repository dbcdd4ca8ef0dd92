// The decoder-control stand-in in the test's own process: its handles, how
// it checks them (and notes every call on a null or unknown one), and its
// calls in the SoC trace.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "call_table.h"
#include "dcc.h"
#include "soc_sim.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_writer.h"

namespace {

// Runs the DCC* library inside the test process on the simulated SoC and judges a call by its
// status, by what it hands back and by the trace file the simulation writes. SetUp points the
// trace into a temporary directory and then creates the RUA instance that DCCOpen needs; a test
// that wants only its later calls in the trace configures TRACE again, which starts it afresh. The
// tests go from handles (opening, misuse, injected faults) through the PAT and PMT parsers, which
// take no handle, to a whole demux and decoder set-up compared with a table of expected SoC calls.
class DccStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        trace_ = dir_ / "trace";
        // Set before the instance exists, so that the trace covers its creation as well.
        ASSERT_EQ(soc_sim_configure("TRACE", trace_.c_str()), 0);
        ASSERT_EQ(soc_sim_configure("CLOCK", "virtual"), 0);
        ASSERT_EQ(RUACreateInstance(&instance_, 0), RM_STATUS_OK);
    }
    void TearDown() override
    {
        soc_sim_configure("FAULT", "");
        // GoogleTest runs TearDown even when SetUp stopped at a failed ASSERT, and then there may
        // be no instance to destroy.
        if (instance_ != nullptr)
            RUADestroyInstance(instance_);
        soc_sim_configure("TRACE", "");
    }
    // These tests misuse handles on purpose: the trace is read without
    // failing on its handle-fault notes, which they look at themselves.
    soctrace::Call last(const std::string &name) const
    {
        // The file is read anew on each call, so the answer includes whatever the test has done up
        // to this point.
        const auto calls = soctrace::read_unchecked(trace_).named(name);
        // With no such call in the trace an empty Call is returned; the caller's expectation then
        // fails, where back() on an empty list would be undefined.
        return calls.empty() ? soctrace::Call{} : calls.back();
    }
    // Gives the notes in trace order, each as "handle-fault", the function, then the argument with
    // "=null" or "=unknown".
    std::vector<std::string> handle_faults() const
    {
        return soctrace::handle_faults(soctrace::read_unchecked(trace_));
    }

    boxtest::TempDir dir_;
    // Kept for the whole test, because the same path is configured again whenever a test restarts
    // its trace.
    std::string trace_;
    RUA *instance_ = nullptr;
};

TEST_F(DccStandin, OpenGivesAHandleOfTheInstanceAndCloseLetsItGo)
{
    DCC *handle = nullptr;
    ASSERT_EQ(DCCOpen(instance_, &handle), RM_STATUS_OK);
    ASSERT_NE(handle, nullptr);
    const soctrace::Call open = last("DCCOpen");
    // The trace names an instance by its number and not by its address, so the number has to be
    // asked for here.
    EXPECT_EQ(open.arg("instance"), std::to_string(soc_sim_instance_id(instance_)));
    EXPECT_NE(open.out("handle"), "0");
    EXPECT_TRUE(open.ok());

    ASSERT_EQ(DCCClose(handle), RM_STATUS_OK);
    // The same number stands for the handle in both calls, which ties this close to that open.
    EXPECT_EQ(last("DCCClose").arg("handle"), open.out("handle"));
    EXPECT_TRUE(handle_faults().empty());
    // Closed: the handle is not one any more.
    EXPECT_EQ(DCCClose(handle), RM_STATUS_ERROR);
    // A handle the library does not know is traced as 0, just like a null one; only the fault note
    // tells the two apart.
    EXPECT_EQ(last("DCCClose").arg("handle"), "0");
    EXPECT_EQ(handle_faults(), std::vector<std::string>{"handle-fault DCCClose handle=unknown"});
}

TEST_F(DccStandin, OpenRefusesWhatIsNoInstanceAndCloseAcceptsZero)
{
    DCC *handle = nullptr;
    EXPECT_EQ(DCCOpen(nullptr, &handle), RM_STATUS_ERROR);
    EXPECT_EQ(handle, nullptr);
    // The address of a local variable: not null, but no instance either, so it has to be
    // recognised as unknown without being used as one.
    EXPECT_EQ(DCCOpen(reinterpret_cast<RUA *>(&handle), &handle), RM_STATUS_ERROR);
    // A missing place for the result is refused too, but it is no handle fault: the list at the
    // end has no entry for it.
    EXPECT_EQ(DCCOpen(instance_, nullptr), RM_STATUS_ERROR);
    EXPECT_EQ(DCCClose(nullptr), RM_STATUS_OK);
    EXPECT_EQ(last("DCCClose").arg("handle"), "0");
    EXPECT_EQ(handle_faults(), (std::vector<std::string>{"handle-fault DCCOpen instance=null",
                                                         "handle-fault DCCOpen instance=unknown"}));
}

// Every call that takes a handle, on a null one and on one that was never
// opened: each handle is noted as the SoC stand-in notes its own, so that a
// program that makes such a call fails its tests. A stop or close of a null
// handle still answers 6 (nothing to do); every other call is refused. The
// stops and closes a teardown may hand a handle it never opened take 0 as
// "none", without a note.
enum class Zero {
    refused,    // noted, 9
    noted,      // noted, 6: nothing to do
    accepted,   // 6 without a note
};

TEST_F(DccStandin, EveryCallOnANullOrUnknownHandleIsNoted)
{
    using enum Zero;
    // One row per function. The name does double duty: it finds the call in the trace and it is
    // part of the expected note, so it must match the function exactly.
    struct Case {
        const char *name;
        // Two entries mean that the function takes two handles and has to note both, not just the
        // first bad one.
        std::vector<const char *> keys;   // the handle arguments, in order
        Zero zero;
        std::function<RMstatus(void *)> call;   // every handle argument given this
    };
    // Turns nullptr and the array into the same type, void *, which the braced list in the loop
    // below needs.
    auto as = [](void *h) { return h; };
    const std::vector<Case> cases = {
        {"DCCClose", {"handle"}, accepted, [](void *h) { return DCCClose(static_cast<DCC *>(h)); }},
        {"DCCInitMicroCodeEx", {"handle"}, refused, [](void *h) { return DCCInitMicroCodeEx(static_cast<DCC *>(h), 0); }},
        {"DCCOpenAudioEngines", {"handle"}, refused,
         [](void *h) {
             // The other arguments of a row are valid, so that the handle is the only thing the
             // call can object to.
             uint32_t engine = 0;
             DCCAudioEngines *e = nullptr;
             return DCCOpenAudioEngines(static_cast<DCC *>(h), &engine, 1, &e);
         }},
        {"DCCCloseAudioEngines", {"engines"}, accepted,
         [](void *h) { return DCCCloseAudioEngines(static_cast<DCCAudioEngines *>(h)); }},
        {"DCCSTCOpen", {"handle"}, refused,
         [](void *h) {
             DCCSTCProfile p{};
             DCCSTCSource *c = nullptr;
             return DCCSTCOpen(static_cast<DCC *>(h), &p, &c);
         }},
        {"DCCSTCStop", {"clock"}, noted, [](void *h) { return DCCSTCStop(static_cast<DCCSTCSource *>(h)); }},
        {"DCCSTCClose", {"clock"}, accepted, [](void *h) { return DCCSTCClose(static_cast<DCCSTCSource *>(h)); }},
        {"DCCOpenDemuxTask", {"handle"}, refused,
         [](void *h) {
             DCCDemuxTaskProfile p{};
             DCCDemuxTask *t = nullptr;
             return DCCOpenDemuxTask(static_cast<DCC *>(h), &p, &t);
         }},
        {"DCCPlayDemuxTask", {"task"}, refused, [](void *h) { return DCCPlayDemuxTask(static_cast<DCCDemuxTask *>(h)); }},
        {"DCCStopDemuxTask", {"task"}, accepted, [](void *h) { return DCCStopDemuxTask(static_cast<DCCDemuxTask *>(h)); }},
        {"DCCCloseDemuxTask", {"task"}, noted,
         [](void *h) { return DCCCloseDemuxTask(static_cast<DCCDemuxTask *>(h)); }},
        {"DCCOpenPidEntry", {"task"}, refused,
         [](void *h) {
             DCCPidEntryProfile p{};
             DCCPidEntry *e = nullptr;
             return DCCOpenPidEntry(static_cast<DCCDemuxTask *>(h), &p, &e);
         }},
        {"DCCSetPidEntryPid", {"entry"}, refused,
         [](void *h) { return DCCSetPidEntryPid(static_cast<DCCPidEntry *>(h), 0x100); }},
        {"DCCClosePidEntry", {"entry"}, noted, [](void *h) { return DCCClosePidEntry(static_cast<DCCPidEntry *>(h)); }},
        {"DCCOpenSectionEntry", {"task"}, refused,
         [](void *h) {
             DCCSectionEntryProfile p{};
             DCCSectionEntry *e = nullptr;
             return DCCOpenSectionEntry(static_cast<DCCDemuxTask *>(h), &p, &e);
         }},
        {"DCCSetSectionEntry", {"entry"}, refused,
         [](void *h) {
             DCCSectionEntryProfile p{};
             return DCCSetSectionEntry(static_cast<DCCSectionEntry *>(h), &p, -1);
         }},
        {"DCCCloseSectionEntry", {"entry"}, noted,
         [](void *h) { return DCCCloseSectionEntry(static_cast<DCCSectionEntry *>(h)); }},
        {"DCCOpenDemuxOutput", {"task"}, refused,
         [](void *h) {
             DCCDemuxOutputProfile p{};
             DCCDemuxOutput *o = nullptr;
             return DCCOpenDemuxOutput(static_cast<DCCDemuxTask *>(h), &p, &o);
         }},
        {"DCCConnectSectionEntryToOutput", {"entry", "output"}, refused,
         [](void *h) {
             // The one bad pointer stands in for both handles, so a single call is expected to
             // leave two notes, the entry first and then the output.
             return DCCConnectSectionEntryToOutput(static_cast<DCCSectionEntry *>(h), static_cast<DCCDemuxOutput *>(h));
         }},
        {"DCCDisconnectSectionEntryFromOutput", {"entry", "output"}, refused,
         [](void *h) {
             return DCCDisconnectSectionEntryFromOutput(static_cast<DCCSectionEntry *>(h),
                                                        static_cast<DCCDemuxOutput *>(h));
         }},
        {"DCCConnectOutputToPIDEntry", {"output", "entry"}, refused,
         [](void *h) {
             return DCCConnectOutputToPIDEntry(static_cast<DCCDemuxOutput *>(h), static_cast<DCCPidEntry *>(h));
         }},
        {"DCCDisconnectOutputFromPIDEntry", {"output", "entry"}, refused,
         [](void *h) {
             return DCCDisconnectOutputFromPIDEntry(static_cast<DCCDemuxOutput *>(h), static_cast<DCCPidEntry *>(h));
         }},
        {"DCCEnableDemuxOutput", {"output"}, refused,
         [](void *h) { return DCCEnableDemuxOutput(static_cast<DCCDemuxOutput *>(h)); }},
        {"DCCFlushDemuxOutput", {"output"}, refused,
         [](void *h) { return DCCFlushDemuxOutput(static_cast<DCCDemuxOutput *>(h)); }},
        {"DCCGetDemuxOutputIndex", {"output"}, refused,
         [](void *h) {
             uint32_t index = 0;
             return DCCGetDemuxOutputIndex(static_cast<DCCDemuxOutput *>(h), &index);
         }},
        {"DCCCloseDemuxOutput", {"output"}, noted,
         [](void *h) { return DCCCloseDemuxOutput(static_cast<DCCDemuxOutput *>(h)); }},
        {"DCCReceiveDataFromDemuxOutput", {"task"}, refused,
         [](void *h) { return DCCReceiveDataFromDemuxOutput(static_cast<DCCDemuxTask *>(h)); }},
        {"DCCXOpenVideoDecoderSource", {"handle"}, refused,
         [](void *h) {
             DCCVideoSourceProfile p{};
             DCCVideoSource *v = nullptr;
             return DCCXOpenVideoDecoderSource(static_cast<DCC *>(h), &p, &v);
         }},
        {"DCCXOpenAudioDecoderSource", {"handle"}, refused,
         [](void *h) {
             DCCAudioSourceProfile p{};
             DCCAudioSource *a = nullptr;
             return DCCXOpenAudioDecoderSource(static_cast<DCC *>(h), &p, &a);
         }},
        {"DCCXSetVideoDecoderSourceCodec", {"source"}, refused,
         [](void *h) { return DCCXSetVideoDecoderSourceCodec(static_cast<DCCVideoSource *>(h), 1); }},
        {"DCCPlayVideoSource", {"source"}, refused,
         [](void *h) { return DCCPlayVideoSource(static_cast<DCCVideoSource *>(h), 3); }},
        {"DCCStopVideoSource", {"source"}, accepted,
         [](void *h) { return DCCStopVideoSource(static_cast<DCCVideoSource *>(h), 0); }},
        {"DCCCloseVideoSource", {"source"}, accepted,
         [](void *h) { return DCCCloseVideoSource(static_cast<DCCVideoSource *>(h)); }},
        {"DCCSetAudioDecoderSourceFormat", {"source"}, refused,
         [](void *h) {
             uint32_t format = 2;
             return DCCSetAudioDecoderSourceFormat(static_cast<DCCAudioSource *>(h), &format);
         }},
        {"DCCSetAudioMpegFormat", {"source"}, refused,
         [](void *h) {
             DCCAudioMpegFormat f{};
             return DCCSetAudioMpegFormat(static_cast<DCCAudioSource *>(h), &f);
         }},
        {"DCCPlayAudioSource", {"source"}, refused,
         [](void *h) { return DCCPlayAudioSource(static_cast<DCCAudioSource *>(h)); }},
        {"DCCStopAudioSource", {"source"}, accepted,
         [](void *h) { return DCCStopAudioSource(static_cast<DCCAudioSource *>(h)); }},
        {"DCCXCloseAudioSource", {"source"}, accepted,
         [](void *h) { return DCCXCloseAudioSource(static_cast<DCCAudioSource *>(h)); }},
        {"DCCSetSurfaceSource", {"handle", "source"}, refused,
         [](void *h) { return DCCSetSurfaceSource(static_cast<DCC *>(h), 6, static_cast<DCCVideoSource *>(h)); }},
        {"DCCInitOutportsConfigStructure", {"handle"}, refused,
         [](void *h) {
             // Static storage starts out zeroed, so the structure has defined contents without an
             // initialiser.
             static DCCOutportsConfig c;
             return DCCInitOutportsConfigStructure(static_cast<DCC *>(h), &c);
         }},
        {"DCCSetOutports", {"handle"}, refused,
         [](void *h) {
             static DCCOutportsConfig c;
             return DCCSetOutports(static_cast<DCC *>(h), &c, 0);
         }},
    };
    // Never opened: an address that is no handle of the library's.
    uint64_t never_opened[16] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (void *h : {as(nullptr), as(never_opened)}) {
            const std::string kind = h == nullptr ? "=null" : "=unknown";
            // Starting the trace again for each call means that the notes compared below come from
            // this call alone.
            soc_sim_configure("TRACE", trace_.c_str());   // a fresh trace
            // Only a null handle can be answered with OK, and only where the row does not say
            // refused; an unknown handle is an error in every row.
            EXPECT_EQ(c.call(h), h == nullptr && c.zero != refused ? RM_STATUS_OK : RM_STATUS_ERROR) << kind;
            std::vector<std::string> expected;
            // An accepted null leaves no note; in the other cases there is one per key.
            // DCCConnectSectionEntryToOutput on null, for example, gives "entry=null" and
            // "output=null" as two lines.
            for (const char *key : c.keys)
                if (h != nullptr || c.zero != accepted)
                    expected.push_back("handle-fault " + std::string(c.name) + " " + key + kind);
            EXPECT_EQ(handle_faults(), expected);
            // Checked for null and unknown alike, as both are traced as 0.
            EXPECT_EQ(last(c.name).arg(c.keys[0]), "0");
        }
    }
    // A live handle of another kind is no handle of the kind asked for.
    DCC *handle = nullptr;
    // This handle is open and valid, so the refusal below can only come from its kind, not from
    // its address being unheard of.
    ASSERT_EQ(DCCOpen(instance_, &handle), RM_STATUS_OK);
    soc_sim_configure("TRACE", trace_.c_str());
    EXPECT_EQ(DCCPlayDemuxTask(reinterpret_cast<DCCDemuxTask *>(handle)), RM_STATUS_ERROR);
    EXPECT_EQ(handle_faults(), std::vector<std::string>{"handle-fault DCCPlayDemuxTask task=unknown"});
    EXPECT_EQ(DCCClose(handle), RM_STATUS_OK);
}

TEST_F(DccStandin, FaultRulesAnswerItsCalls)
{
    // Each rule is a function name and the status it has to answer with. The test shows that a
    // rule is used up by one call: the second open and the second close go through.
    ASSERT_EQ(soc_sim_configure("FAULT", "DCCOpen=9,DCCClose=7"), 0);
    DCC *handle = nullptr;
    EXPECT_EQ(DCCOpen(instance_, &handle), 9);
    // An open answered by a rule must not hand out a handle, or the caller would hold one that was
    // never opened.
    EXPECT_EQ(handle, nullptr);
    // The trace marks such an answer, so it can be told from an error the library found itself.
    EXPECT_TRUE(last("DCCOpen").fault);
    ASSERT_EQ(DCCOpen(instance_, &handle), RM_STATUS_OK);
    EXPECT_EQ(DCCClose(handle), 7);
    // The faulted close did nothing: the handle is still open.
    EXPECT_EQ(DCCClose(handle), RM_STATUS_OK);
}

// The parsers on sections as a demux output delivers them: exactly the
// section's bytes.
RMstatus parse_pat(std::string section, DCCPATResult &r)
{
    // The section comes in by value because the parser takes a non-const pointer; the caller's
    // string stays as it was. The final 1 is the filter mode, which the tests expect to find again
    // in the result.
    return DCCParsePAT(reinterpret_cast<uint8_t *>(section.data()), static_cast<uint32_t>(section.size()), &r, 1);
}
RMstatus parse_pmt(std::string section, DCCPMTResult &r)
{
    // Works as parse_pat does, with the PMT's result record.
    return DCCParsePMT(reinterpret_cast<uint8_t *>(section.data()), static_cast<uint32_t>(section.size()), &r, 1);
}

TEST_F(DccStandin, ThePatParserListsTheProgrammesOrRefusesTheSection)
{
    std::vector<tsw::pat_entry> thirty;
    // Programme i gets PID 0x100 + i, so the first one listed is 0x101, the value the table below
    // expects.
    for (uint16_t i = 1; i <= 30; ++i)
        thirty.push_back({i, static_cast<uint16_t>(0x100 + i)});
    std::vector<tsw::pat_entry> thirty_one = thirty;
    thirty_one.push_back({31, 0x200});
    tsw::section_options no_crc;
    no_crc.with_crc = false;
    tsw::section_options too_long;
    // A PAT with one programme has a section length of 13: five header bytes, four for the entry
    // and four for the CRC. 18 therefore claims five bytes more than the section has.
    too_long.length = 18;
    // Programme number 0 announces the network PID and is no programme, so of these three entries
    // two are counted and the first PID listed is 0x1ABC.
    const std::string good = tsw::pat_section({{0, 0x10}, {5, 0x1ABC}, {9, 0x77}}, 7);
    struct Case {
        const char *what;
        std::string section;
        RMstatus status;
        // Looked at only where the section is accepted, as is first_pid; a refused one must report
        // zero programmes whatever stands here.
        uint32_t count;
        uint16_t first_pid;
    };
    // The rows go in pairs around each limit: 30 programmes pass and 31 do not, and a length may
    // neither exceed nor fall short of the bytes handed over.
    const std::vector<Case> cases = {
        {"network entry skipped", good, RM_STATUS_OK, 2, 0x1ABC},
        {"no programme", tsw::pat_section({}), RM_STATUS_OK, 0, 0},
        {"PMT PID 0 is listed as it is", tsw::pat_section({{1, 0}}), RM_STATUS_OK, 1, 0},
        {"thirty programmes", tsw::pat_section(thirty), RM_STATUS_OK, 30, 0x101},
        {"thirty-one programmes", tsw::pat_section(thirty_one), RM_STATUS_ERROR, 0, 0},
        {"wrong CRC", tsw::pat_section({{1, 0x50}}, 1, no_crc), RM_STATUS_ERROR, 0, 0},
        {"length beyond the bytes", tsw::pat_section({{1, 0x50}}, 1, too_long), RM_STATUS_ERROR, 0, 0},
        {"bytes beyond the length", good + "x", RM_STATUS_ERROR, 0, 0},
        {"cut", good.substr(0, 2), RM_STATUS_ERROR, 0, 0},
        {"a PMT", tsw::pmt_section(1, 0x100, {{2, 0x100, ""}}), RM_STATUS_ERROR, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DCCPATResult r;
        // The record starts out full of 0xEE, so a field the parser forgets to set cannot pass for
        // a 0.
        std::memset(&r, 0xEE, sizeof r);
        ASSERT_EQ(parse_pat(c.section, r), c.status);
        if (c.status != RM_STATUS_OK) {
            // A refused section still has to set the count: a caller that overlooks the status
            // then finds no programmes to walk through.
            EXPECT_EQ(r.program_count, 0u);
            continue;
        }
        EXPECT_EQ(r.program_count, c.count);
        EXPECT_EQ(r.pmt_pid[0], c.first_pid);
        EXPECT_EQ(r.filter_mode, 1);
        // The unused places must be cleared by the parser itself, since they held 0xEE before the
        // call.
        for (uint32_t i = c.count; i < DCC_PAT_PROGRAMS; ++i)
            EXPECT_EQ(r.pmt_pid[i], 0) << i;
    }
    DCCPATResult r{};
    ASSERT_EQ(parse_pat(good, r), RM_STATUS_OK);
    EXPECT_EQ(r.program_number[0], 5);
    EXPECT_EQ(r.program_number[1], 9);
    EXPECT_EQ(r.pmt_pid[1], 0x77);
    EXPECT_EQ(r.transport_stream_id, 7);
    // A writable copy again, this time because the call is made directly to pass a null result.
    std::string copy = good;
    EXPECT_EQ(DCCParsePAT(reinterpret_cast<uint8_t *>(copy.data()), static_cast<uint32_t>(copy.size()), nullptr, 1),
              RM_STATUS_ERROR);
}

TEST_F(DccStandin, ThePmtParserListsTheStreamsOrRefusesTheSection)
{
    std::vector<tsw::pmt_stream> hundred;
    // Type and PID both follow the index, so the last entry, 99, must come out as type 99 and PID
    // 0x163.
    for (uint16_t i = 0; i < 100; ++i)
        hundred.push_back({static_cast<uint8_t>(i & 0xFF), static_cast<uint16_t>(0x100 + i), ""});
    std::vector<tsw::pmt_stream> hundred_one = hundred;
    hundred_one.push_back({3, 0x300, ""});
    tsw::section_options no_crc;
    no_crc.with_crc = false;
    // The literal is split before "eng" because the e would otherwise be read as part of the hex
    // escape. The length 6 is given because the descriptor ends in a zero byte, where the string
    // would stop.
    const std::string good = tsw::pmt_section(
        4, 0x1E1, {{0x02, 0x1E1, std::string("\x0a\x04" "eng\x00", 6)}, {0x81, 0x1ABC, ""}, {0x03, 0x2E2, ""}},
        std::string("\x09\x02\x01\x02", 4));
    // An entry whose descriptors run past the CRC.
    std::string overrun = tsw::pmt_section(1, 0x100, {{0x02, 0x100, std::string(4, 'd')}});
    overrun[12 + 4] = 0x0F;
    struct Case {
        const char *what;
        std::string section;
        RMstatus status;
        // Left empty for the hundred streams, which the loop checks by their count and last entry
        // instead.
        std::vector<std::pair<uint16_t, uint16_t>> streams;   // type, PID
    };
    const std::vector<Case> cases = {
        {"descriptors skipped", good, RM_STATUS_OK, {{0x02, 0x1E1}, {0x81, 0x1ABC}, {0x03, 0x2E2}}},
        {"no stream", tsw::pmt_section(1, 0x100, {}), RM_STATUS_OK, {}},
        {"a hundred streams", tsw::pmt_section(1, 0x100, hundred), RM_STATUS_OK, {}},
        {"a hundred and one", tsw::pmt_section(1, 0x100, hundred_one), RM_STATUS_ERROR, {}},
        {"wrong CRC", tsw::pmt_section(1, 0x100, {{2, 0x100, ""}}, {}, no_crc), RM_STATUS_ERROR, {}},
        {"entry beyond the section", overrun, RM_STATUS_ERROR, {}},
        {"a PAT", tsw::pat_section({{1, 0x50}}), RM_STATUS_ERROR, {}},
        {"cut", good.substr(0, good.size() - 1), RM_STATUS_ERROR, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        static DCCPMTResult r;
        // The record is static and so outlives a round; refilling it keeps one case's streams from
        // satisfying the next.
        std::memset(&r, 0xEE, sizeof r);
        ASSERT_EQ(parse_pmt(c.section, r), c.status);
        if (c.status != RM_STATUS_OK) {
            EXPECT_EQ(r.stream_count, 0u);
            continue;
        }
        EXPECT_EQ(r.filter_mode, 1);
        if (std::string(c.what) == "a hundred streams") {
            ASSERT_EQ(r.stream_count, 100u);
            EXPECT_EQ(r.pid[99], 0x100 + 99);
            EXPECT_EQ(r.stream_type[99], 99);
            continue;
        }
        // Fatal, because the loop below indexes the result by the number of expected streams.
        ASSERT_EQ(r.stream_count, c.streams.size());
        for (std::size_t i = 0; i < c.streams.size(); ++i) {
            EXPECT_EQ(r.stream_type[i], c.streams[i].first) << i;
            EXPECT_EQ(r.pid[i], c.streams[i].second) << i;
        }
    }
    static DCCPMTResult r;
    ASSERT_EQ(parse_pmt(good, r), RM_STATUS_OK);
    EXPECT_EQ(r.program_number, 4);
    EXPECT_EQ(r.pcr_pid, 0x1E1);
}

// The resource-access calls the library made inside its own calls (each
// marked with the call it was made for).
std::vector<soctrace::Call> library_calls(const soctrace::Trace &t)
{
    // Keeps the trace's order, which the table comparison relies on. Calls that the test made
    // itself have no "caller" and are left out.
    std::vector<soctrace::Call> inside;
    for (const soctrace::Call &c : t.calls)
        if (!c.out("caller").empty())
            inside.push_back(c);
    return inside;
}

// The demux task's 44-byte section filter record of a slot that passes
// tables of id 0xFF only where they differ (mode 0 on the SoC is 2): the
// pass-all filter a task opens with.
calltable::Data pass_all_filter(uint32_t slot)
{
    // Four bytes of slot, two zeros, three arrays of twelve and two closing zeros make up the 44
    // bytes.
    calltable::Data d;
    d.w(slot).b(0).b(0);
    // Only the first byte of a section, its table id, takes part in the comparison; the other
    // eleven places have value and mask 0.
    for (int i = 0; i < 12; ++i)
        d.b(i == 0 ? 0xFF : 0);   // values
    for (int i = 0; i < 12; ++i)
        d.b(i == 0 ? 0xFF : 0);   // masks
    for (int i = 0; i < 12; ++i)
        d.b(2);                   // modes
    return d.b(0).b(0);
}

// A demux task, a PID entry routed to a video decoder's stream output and
// both decoders set up, as a transport-stream player does it: every
// resource-access call the library makes for it, call by call. Nothing
// else tells that the PID filter is switched on once an output is on it.
TEST_F(DccStandin, DemuxAndDecoderSetUpMakeTheseSocCalls)
{
    using namespace calltable;
    DCC *h = nullptr;
    ASSERT_EQ(DCCOpen(instance_, &h), RM_STATUS_OK);
    ASSERT_EQ(DCCInitMicroCodeEx(h, 0), RM_STATUS_OK);
    uint32_t engine = 0;
    DCCAudioEngines *engines = nullptr;
    ASSERT_EQ(DCCOpenAudioEngines(h, &engine, 1, &engines), RM_STATUS_OK);
    // Drops the opening of the library, the microcode and the audio engines from the trace, so the
    // table can begin with the demux task.
    soc_sim_configure("TRACE", trace_.c_str());   // the set-up alone

    // Words 2 to 7 return unchanged in the first expected call, and the 3 in word 8 turns up in
    // the one that opens the task.
    DCCDemuxTaskProfile task_record = {{0, 0, 0, 0x80000, 4, 512, 0, 0, 3, 0, 0, 0}};
    DCCDemuxTask *task = nullptr;
    ASSERT_EQ(DCCOpenDemuxTask(h, &task_record, &task), RM_STATUS_OK);
    DCCPidEntryProfile entry_record{};
    entry_record.pid = 0x1E1;
    entry_record.kind = 6;
    entry_record.enable = 1;
    // 124 appears in none of the expected calls: the PID filter slot used is the 0 that the SoC
    // answers when asked for one.
    entry_record.slot = 124;
    DCCPidEntry *entry = nullptr;
    ASSERT_EQ(DCCOpenPidEntry(task, &entry_record, &entry), RM_STATUS_OK);
    DCCVideoSourceProfile video_record{};
    // The value in word 6, the pair 128 and 64 and the picture size 1920 by 1080 can be found
    // again in the expected video calls.
    video_record.word[6] = 1835008;
    video_record.word[8] = 128;
    video_record.word[9] = 64;
    video_record.word[10] = 1;
    video_record.word[14] = 1920;
    video_record.word[15] = 1080;
    DCCVideoSource *video = nullptr;
    ASSERT_EQ(DCCXOpenVideoDecoderSource(h, &video_record, &video), RM_STATUS_OK);
    DCCDemuxOutputProfile output_record{};
    output_record.type = 2;
    // 26 is the module number of the video decoder, and word68 is what the enable call passes on
    // as the kind, 7.
    output_record.target = 26;
    output_record.word8 = 1;
    output_record.word68 = 7;
    DCCDemuxOutput *output = nullptr;
    // Opening an output makes no SoC call of its own: the table goes straight from the video
    // decoder's open to the connecting of output and PID entry.
    ASSERT_EQ(DCCOpenDemuxOutput(task, &output_record, &output), RM_STATUS_OK);
    ASSERT_EQ(DCCConnectOutputToPIDEntry(output, entry), RM_STATUS_OK);
    // Comes after the connect, which has already put the output on the PID filter and switched
    // that filter on; this call joins the output to the decoder.
    ASSERT_EQ(DCCEnableDemuxOutput(output), RM_STATUS_OK);
    ASSERT_EQ(DCCXSetVideoDecoderSourceCodec(video, 1), RM_STATUS_OK);
    DCCAudioSourceProfile audio_record = {{0, 0, 0, 0, 0x40000, 0, 128, 64}};
    DCCAudioSource *audio = nullptr;
    ASSERT_EQ(DCCXOpenAudioDecoderSource(h, &audio_record, &audio), RM_STATUS_OK);
    uint32_t format = 2;
    ASSERT_EQ(DCCSetAudioDecoderSourceFormat(audio, &format), RM_STATUS_OK);
    DCCAudioMpegFormat mpeg{};
    // The fields are named by byte offset: 8 is the third word and 20 the sixth, which is where
    // the 2 and the 3 stand in the expected record.
    mpeg.word8 = 2;
    mpeg.word20 = 3;
    ASSERT_EQ(DCCSetAudioMpegFormat(audio, &mpeg), RM_STATUS_OK);

    // The rows have to match in order. Memory is needed in three steps: the SoC says how much,
    // that amount is allocated, and the address is passed on. The address differs from run to run,
    // so malloc_row keeps it under a name and var asks for the same value later.
    Table expected = {
        // DCCOpenDemuxTask: memory for words 2 to 7, the task opened with
        // it, the pass-all section filter of the table filter (slot 0).
        exchange(44, 4440, words({0, 0x80000, 4, 512, 0, 0}), 8).out("out", bytes(words({0, 655360}))),
        malloc_row("task_memory", 655360),
        set(44, 4441, words({0, 0x80000, 4, 0, 0, 3, 512, 0, 0, var("task_memory"), 655360, 0, 0, 0})),
        get(44, 4455, 4).out("data", bytes(words({0}))),
        set(44, 4457, pass_all_filter(0)),
        // DCCOpenPidEntry: PID filter slot 0 with PID 0x1E1, kind 6.
        get(44, 4459, 4).out("data", bytes(words({0}))),
        set(44, 4462, Data().w(0).h(0x1E1).h(0).w(0).w(6)),
        // DCCXOpenVideoDecoderSource.
        exchange(26, 4133, words({1, 0, 0, 0, 1920, 1080}), 12).out("out", bytes(words({0x2FD000, 4, 0}))),
        exchange(26, 4134, words({0, 1835008, 4096, 0x2FD000, 0, 128, 64, 0}), 12)
            .out("out", bytes(words({0, 0, 14897152}))),
        malloc_row("video_memory", 14897152),
        set(26, 4135,
            words({0, 1835008, 4096, 0x2FD000, 4, 0, 0, 128, 64, 0, 0, 0, 0, 0, 0, 0, var("video_memory"),
                   14897152})),
        // DCCConnectOutputToPIDEntry: output 0's bit on slot 0, the filter on.
        set(44, 4466, words({0, 1})),
        set(44, 4464, words({0})),
        // DCCEnableDemuxOutput: output 0 to the video decoder, its kind, filter.
        set(45, 4544, words({44, 26})),
        set(45, 4551, words({7})),
        set(45, 4546, words({0})),
    };
    // DCCXSetVideoDecoderSourceCodec: init, the codec, configure.
    add(expected, command(26, 4108, 0));
    // The codec number is set between the two commands, init before it and configure after it; the
    // table fixes that order.
    add(expected, {set(26, 4136, words({1}))});
    add(expected, command(26, 4108, 1));
    // DCCXOpenAudioDecoderSource.
    add(expected, {
        exchange(28, 4187, words({10, 0x800, 0x40000, 0}), 8).out("out", bytes(words({0, 282624}))),
        malloc_row("audio_memory", 282624),
        set(28, 4188, words({10, 0x800, 0x40000, 0, 0, 0, var("audio_memory"), 282624, 0, 0})),
    });
    // DCCSetAudioDecoderSourceFormat: init, the format.
    add(expected, command(28, 4193, 7));
    add(expected, {set(28, 4196, words({2}))});
    // DCCSetAudioMpegFormat: the record, the output on, configure.
    add(expected, {set(28, 4212, words({0, 0, 2, 0, 0, 3, 0})), set(28, 4197, words({0x200}))});
    // The closing command of the audio set-up: the format and the MPEG record are in place before
    // the decoder is told to configure itself.
    add(expected, command(28, 4193, 6));

    // Unlike the fixture's helpers this uses the checked read, so a handle fault anywhere in the
    // set-up fails the test as well.
    const std::vector<soctrace::Call> calls = library_calls(soctrace::read(trace_));
    Vars vars;
    // Stops at the first row that does not fit, since the rows after it would only repeat the same
    // mismatch.
    const Outcome o = match(expected, calls, 0, vars, OnFailure::stop, "demux and decoder set-up");
    EXPECT_TRUE(o.ok) << o.diff;
    EXPECT_FALSE(o.stopped);
    // A match alone would overlook extra calls at the end; next must have reached the last one.
    EXPECT_EQ(o.next, calls.size()) << "calls after the set-up";

    // Taken down from the leaves: the output leaves the PID entry before either is closed, both
    // are closed before their task, and the library's own handle goes last.
    EXPECT_EQ(DCCDisconnectOutputFromPIDEntry(output, entry), RM_STATUS_OK);
    EXPECT_EQ(DCCCloseDemuxOutput(output), RM_STATUS_OK);
    EXPECT_EQ(DCCClosePidEntry(entry), RM_STATUS_OK);
    EXPECT_EQ(DCCCloseDemuxTask(task), RM_STATUS_OK);
    EXPECT_EQ(DCCXCloseAudioSource(audio), RM_STATUS_OK);
    EXPECT_EQ(DCCCloseVideoSource(video), RM_STATUS_OK);
    EXPECT_EQ(DCCCloseAudioEngines(engines), RM_STATUS_OK);
    EXPECT_EQ(DCCClose(h), RM_STATUS_OK);
}

// The audio decoder works on the audio engine's memory: without engines
// open (never, or no longer) its source is refused before the SoC is
// asked for anything.
TEST_F(DccStandin, AnAudioSourceNeedsTheAudioEnginesOpen)
{
    // Both ways of having no engines: the second shows that closing them really takes the
    // permission away again.
    const struct {
        const char *what;
        bool opened_and_closed;
    } cases[] = {{"never opened", false}, {"opened and closed", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DCC *h = nullptr;
        ASSERT_EQ(DCCOpen(instance_, &h), RM_STATUS_OK);
        ASSERT_EQ(DCCInitMicroCodeEx(h, 0), RM_STATUS_OK);
        if (c.opened_and_closed) {
            uint32_t engine = 0;
            DCCAudioEngines *engines = nullptr;
            ASSERT_EQ(DCCOpenAudioEngines(h, &engine, 1, &engines), RM_STATUS_OK);
            ASSERT_EQ(DCCCloseAudioEngines(engines), RM_STATUS_OK);
        }
        // Restarted here because opening the engines makes SoC calls of its own, which would
        // otherwise be counted against the refused open.
        soc_sim_configure("TRACE", trace_.c_str());
        // The same record that opens a source in the set-up test, so the missing engines are all
        // that is different.
        DCCAudioSourceProfile record = {{0, 0, 0, 0, 0x40000, 0, 128, 64}};
        DCCAudioSource *audio = nullptr;
        EXPECT_EQ(DCCXOpenAudioDecoderSource(h, &record, &audio), RM_STATUS_ERROR);
        EXPECT_EQ(audio, nullptr);
        const soctrace::Trace t = soctrace::read(trace_);
        // The message is built only when the check fails, so front() is not reached on an empty
        // list.
        EXPECT_TRUE(library_calls(t).empty()) << library_calls(t).front().line;
        // Exactly one note: it gives the reason for the refusal, which the bare error status does
        // not.
        EXPECT_EQ(t.notes, std::vector<std::string>{"dcc: the audio engines are not open"});
        // A refused source leaves nothing behind that would keep the library from closing.
        EXPECT_EQ(DCCClose(h), RM_STATUS_OK);
    }
}

} // namespace
