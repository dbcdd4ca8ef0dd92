#include "ts_psi_tables.h"

#include "ts_player_tables.h"

#include <charconv>
#include <optional>

namespace psitables {

using namespace calltable;

// Splits the program's own calls from those made on its behalf inside another call, which carry a
// "caller" field among their outputs or arguments. The order of the trace is kept, and callbacks()
// later picks up the nested calls from the full trace.
std::vector<soctrace::Call> program_calls(const soctrace::Trace &t)
{
    std::vector<soctrace::Call> own;
    for (const soctrace::Call &c : t.calls)
        if (c.out("caller").empty() && c.arg("caller").empty())
            own.push_back(c);
    return own;
}

namespace {

Row dcc(const std::string &name, std::vector<std::pair<std::string, Expect>> args)
{
    return call(name, std::move(args));
}

// Expects the decimal value that an earlier row captured under this name, so a row using it must
// come after the one that opened the handle.
Expect handle(const std::string &name)
{
    return dec(var(name));
}

// A PID entry record of this slot, PID 0.
Data pid_entry(uint32_t slot)
{
    // The skips fill the gaps after the half-word and after the two single bytes, which puts every
    // word at a multiple of four: the slot is the word at byte 24 of 28.
    return Data().h(0).skip(2).w(0).w(6).b(1).b(0).skip(2).w(0).w(0).w(slot);
}

// n counts bytes, and the trace writes two hex digits for one byte.
std::string zeros(unsigned n)
{
    return std::string(2 * n, '0');
}

// value/mask/mode of a section entry as the trace writes it.
std::string filter(uint8_t mode0, bool parsed)
{
    // Value, mask and mode are 12 bytes each, and only bytes 0 and 5 can differ from zero.
    // filter(2, true) gives
    // ff000000003f000000000000/ff00000000c0000000000000/020000000001000000000000.
    const std::string value = "ff" + zeros(4) + (parsed ? "3f" : "00") + zeros(6);
    const std::string mask = "ff" + zeros(4) + (parsed ? "c0" : "00") + zeros(6);
    // Two hex digits and the terminating zero.
    char m0[3];
    std::snprintf(m0, sizeof m0, "%02x", mode0);
    // The parsers of the stand-in report mode 1 for byte 5.
    const std::string mode = m0 + zeros(4) + (parsed ? "01" : "00") + zeros(6);
    return value + "/" + mask + "/" + mode;
}

// The output record up to byte 52: a section output, or a stream output
// to a decoder.
Data section_output()
{
    // Thirteen words fill bytes 0 to 51, so the single byte lands at offset 52. stream_output()
    // has the same layout with that byte 0 and the decoder in its second word.
    return Data().words({0, 0, 0x20000, 4, 0, 0, 0, 0, 0, 0, 2, 4, 15}).b(1);
}
Data stream_output(uint32_t decoder)
{
    return Data().words({2, decoder, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).b(0);
}

// Captures two names for one output: the handle under `as`, and its index under `as` + "_index".
// callbacks() needs the index to tell which output a section came from, so the suffix must stay
// the same in both places.
Row open_output(const Data &record, bool callback, uint32_t kind, const std::string &as)
{
    return dcc("DCCOpenDemuxOutput", {{"task", handle("task")},
                                      {"record", bytes(record)},
                                      {"callback", dec(callback ? 1 : 0)},
                                      {"context", dec(callback ? 1 : 0)},
                                      {"kind", dec(kind)}})
        .out("output", dec(cap(as)))
        .out("index", dec(cap(as + "_index")));
}

} // namespace

// The names captured or marked here are the ones teardown() asks for with has(), so renaming a
// row's name or dropping a mark changes which undo calls are expected. A connection gets a mark of
// its own because an output can be open without having been connected yet.
Table setup()
{
    Row open = call("RMOpenFile", {{"name", anything()}, {"mode", dec(0)}});
    // The result of this call is the file handle and not a status, so it is captured from the
    // result itself. check_run() deals with a result of 0 before this table is used.
    open.result = dec(cap("file"));
    Data video_source;
    // Sixteen words, with the 1920 by 1080 picture size as the last two; the loop after them adds
    // 13 zero words, which makes a record of 29 words or 116 bytes.
    for (uint32_t w : {0u, 0u, 0u, 0u, 0u, 0u, 1835008u, 0u, 128u, 64u, 1u, 0u, 0u, 0u, 1920u, 1080u})
        video_source.w(w);
    for (int i = 16; i < 29; ++i)
        video_source.w(0);
    return {
        open,
        call("RUACreateInstance", {{"chip", dec(0)}}).out("instance", dec(cap("instance"))),
        dcc("DCCOpen", {{"instance", handle("instance")}}).out("handle", dec(cap("dcc"))),
        call("RUAOpenPool", {{"module", dec(44)}, {"count", dec(16)}, {"log2size", dec(15)}, {"kind", dec(54)}})
            .marks("pool"),
        dcc("DCCInitMicroCodeEx", {{"handle", handle("dcc")}, {"flags", dec(0)}}),
        dcc("DCCOpenAudioEngines", {{"handle", handle("dcc")}, {"engine", dec(0)}, {"count", dec(1)}})
            .out("engines", dec(cap("engines"))),
        set(27, 4159, Data().b(1)),
        dcc("DCCSTCOpen", {{"handle", handle("dcc")}, {"record", bytes(words({0, 0, 0, 90000, 1, 90000, 0, 2, 90000, 0}))}})
            .out("clock", dec(cap("clock"))),
        dcc("DCCOpenDemuxTask",
            {{"handle", handle("dcc")}, {"record", bytes(words({0, 0, 0, 0x80000, 4, 512, 0, 0, 3, 0, 0, 0}))}})
            .out("task", dec(cap("task"))),
        set(44, 4447, words({0, 4})),
        set(44, 4493, words({1})),
        dcc("DCCOpenPidEntry", {{"task", handle("task")}, {"record", bytes(pid_entry(125))}})
            .out("entry", dec(cap("video_entry"))),
        dcc("DCCOpenPidEntry", {{"task", handle("task")}, {"record", bytes(pid_entry(126))}})
            .out("entry", dec(cap("audio_entry"))),
        dcc("DCCOpenPidEntry", {{"task", handle("task")}, {"record", bytes(pid_entry(124))}})
            .out("entry", dec(cap("pmt_entry"))),
        set(44, 4470, words({0, 6})),
        set(44, 4474, words({1})),
        set(44, 4472, Data().skip(4)),
        dcc("DCCOpenSectionEntry", {{"task", handle("task")}, {"filter", text(filter(0, false))}})
            .out("entry", dec(cap("pat_section"))),
        dcc("DCCOpenSectionEntry", {{"task", handle("task")}, {"filter", text(filter(2, false))}})
            .out("entry", dec(cap("pmt_section"))),
        dcc("DCCXOpenVideoDecoderSource", {{"handle", handle("dcc")}, {"record", bytes(video_source)}})
            .out("source", dec(cap("video"))),
        dcc("DCCXOpenAudioDecoderSource",
            {{"handle", handle("dcc")}, {"record", bytes(words({0, 0, 0, 0, 0x40000, 0, 128, 64}))}})
            .out("source", dec(cap("audio"))),
        open_output(section_output(), true, 1, "pat_output"),
        dcc("DCCConnectSectionEntryToOutput", {{"entry", handle("pat_section")}, {"output", handle("pat_output")}})
            .marks("pat_section_connected"),
        dcc("DCCEnableDemuxOutput", {{"output", handle("pat_output")}}),
        open_output(section_output(), true, 1, "pmt_output"),
        dcc("DCCConnectSectionEntryToOutput", {{"entry", handle("pmt_section")}, {"output", handle("pmt_output")}})
            .marks("pmt_section_connected"),
        dcc("DCCConnectOutputToPIDEntry", {{"output", handle("pmt_output")}, {"entry", handle("pmt_entry")}})
            .marks("pmt_entry_connected"),
        dcc("DCCEnableDemuxOutput", {{"output", handle("pmt_output")}}),
        open_output(stream_output(26), false, 7, "video_output"),
        dcc("DCCConnectOutputToPIDEntry", {{"output", handle("video_output")}, {"entry", handle("video_entry")}})
            .marks("video_entry_connected"),
        dcc("DCCEnableDemuxOutput", {{"output", handle("video_output")}}),
        open_output(stream_output(28), false, 8, "audio_output"),
        dcc("DCCConnectOutputToPIDEntry", {{"output", handle("audio_output")}, {"entry", handle("audio_entry")}})
            .marks("audio_entry_connected"),
        dcc("DCCEnableDemuxOutput", {{"output", handle("audio_output")}}),
        dcc("DCCSetSurfaceSource", {{"handle", handle("dcc")}, {"surface", dec(6)}, {"source", handle("video")}}),
        dcc("DCCInitOutportsConfigStructure", {{"handle", handle("dcc")}}),
        exchange(3, 1033, words({123}), 120),
        // The 120 bytes as the exchange gave them, at offset 144.
        dcc("DCCSetOutports", {{"handle", handle("dcc")},
                               {"flags", dec(0)},
                               {"enable", dec(1)},
                               {"description", bytes(words({123, 1920, 1080, 50}))}}),
        dcc("DCCXSetVideoDecoderSourceCodec", {{"source", handle("video")}, {"codec", dec(1)}}),
        dcc("DCCSetAudioDecoderSourceFormat", {{"source", handle("audio")}, {"format", dec(2)}}),
        dcc("DCCSetAudioMpegFormat",
            {{"source", handle("audio")}, {"record", bytes(Data().w(0).b(0).skip(3).w(2).b(0).skip(3).w(0).w(3).w(0))}}),
        dcc("DCCPlayDemuxTask", {{"task", handle("task")}}),
    };
}

// The calls for a PAT that names a programme, when all of them succeed. The demux task is stopped
// while the PMT entry gets its PID and is played again straight after, so that the PMT can arrive.
// pat_callback() uses the middle five rows and handles the first and last itself.
Table pat_acted(uint16_t pmt_pid)
{
    return {
        call("DCCParsePAT", {{"size", anything()}, {"flags", dec(1)}}).out("pmt_pid", dec(pmt_pid)),
        dcc("DCCStopDemuxTask", {{"task", handle("task")}}),
        dcc("DCCSTCStop", {{"clock", handle("clock")}}),
        dcc("DCCSetPidEntryPid", {{"entry", handle("pmt_entry")}, {"pid", dec(pmt_pid)}}),
        dcc("DCCPlayDemuxTask", {{"task", handle("task")}}),
        dcc("DCCSetSectionEntry",
            {{"entry", handle("pat_section")}, {"filter", text(filter(0, true))}, {"index", text("-1")}}),
        dcc("DCCFlushDemuxOutput", {{"output", handle("pat_output")}}),
    };
}

// Unlike pat_acted(), this leaves the demux task stopped: start() plays it again once the file has
// been rewound and both decoders are playing.
Table pmt_acted(const std::vector<Stream> &streams)
{
    Table t = {
        call("DCCParsePMT", {{"size", anything()}, {"flags", dec(1)}}).out("streams", dec(streams.size())),
        dcc("DCCStopDemuxTask", {{"task", handle("task")}}).status_ignored(),
        dcc("DCCSTCStop", {{"clock", handle("clock")}}),
    };
    // One PID call for each stream of a known type, in the order of the PMT. Types 1 and 2 are
    // MPEG video, 3 and 4 MPEG audio; other types add no row. {0x02, 0x100} and {0x03, 0x101} give
    // PID 256 for the video entry and 257 for the audio entry.
    for (const Stream &s : streams) {
        if (s.type == 1 || s.type == 2)
            t.push_back(dcc("DCCSetPidEntryPid", {{"entry", handle("video_entry")}, {"pid", dec(s.pid)}}));
        else if (s.type == 3 || s.type == 4)
            t.push_back(dcc("DCCSetPidEntryPid", {{"entry", handle("audio_entry")}, {"pid", dec(s.pid)}}));
    }
    add(t, {
               dcc("DCCSetSectionEntry",
                   {{"entry", handle("pmt_section")}, {"filter", text(filter(2, true))}, {"index", text("-1")}}),
               dcc("DCCFlushDemuxOutput", {{"output", handle("pmt_output")}}),
               dcc("DCCFlushDemuxOutput", {{"output", handle("pat_output")}}),
           });
    return t;
}

// The decoders are played before the demux task, so they are running when data starts to flow.
// feeding() cuts off the first and last rows, because the rewind and the event reset also happen
// in passes that start nothing.
Table start()
{
    return {
        call("RMSeekFile", {{"file", handle("file")}, {"position", dec(0)}, {"whence", dec(0)}}),
        dcc("DCCPlayVideoSource", {{"source", handle("video")}, {"mode", dec(3)}}),
        dcc("DCCPlayAudioSource", {{"source", handle("audio")}}),
        dcc("DCCPlayDemuxTask", {{"task", handle("task")}}),
        reset_event(44, 0x100000),
    };
}

namespace {

// The end-of-stream wait gives up after samples::end_wait_limit_us (five
// minutes) of time-outs in a row; each of its waits runs out after 100 ms.
constexpr unsigned end_wait_timeouts = 300'000'000 / 100'000;

// True once a set-up row has captured or marked this name, which is how the teardown knows that a
// thing was made.
bool has(const Vars &v, const std::string &name)
{
    return v.count(name) != 0;
}

bool is_dcc(const soctrace::Call &c)
{
    // rfind() with position 0 can match only at the very start, so this tests a prefix and does
    // not search the name.
    return c.name.rfind("DCC", 0) == 0;
}

// Walks a list of calls row by row; each row's status decides what the
// caller expects next.
class Walk {
public:
    // Keeps references, so the list, the variables and the text must outlive the walk. Sharing
    // them lets a walk over a callback's calls use the handles captured by the set-up and report
    // into the same result.
    Walk(const std::vector<soctrace::Call> &calls, Vars &vars, std::string &diff)
        : calls_(calls), vars_(vars), diff_(diff)
    {
    }

    // The next call against row r, whatever its status: the status (-1
    // when the result is no number), or nothing on a mismatch. Outputs are
    // looked at only when the call succeeded.
    std::optional<int64_t> one(Row r, const std::string &what)
    {
        // With the status ignored, a failing call still counts as a match and the cursor moves
        // past it. The caller then decides from the returned number, which is why a mismatch
        // (nothing) and a failure (a number other than 6) stay apart.
        r.status_ignored();
        const Outcome o = match({r}, calls_, pos_, vars_, OnFailure::stop, what);
        if (!o.ok) {
            diff_ = o.diff;
            return std::nullopt;
        }
        const std::string &result = calls_[pos_].result;
        pos_ = o.next;
        int64_t status = -1;
        // The whole text must be a number: "6" gives 6, while "0x0" stops at the x and gives -1,
        // as does an empty result.
        const auto [end, error] = std::from_chars(result.data(), result.data() + result.size(), status);
        return error == std::errc() && end == result.data() + result.size() ? status : -1;
    }
    // Rows up to the first that fails: false on a mismatch; stopped when a
    // call failed.
    bool rows(const Table &t, const std::string &what, bool &stopped)
    {
        const Outcome o = match(t, calls_, pos_, vars_, OnFailure::stop, what);
        if (!o.ok) {
            diff_ = o.diff;
            return false;
        }
        // After a failure `next` is one past the failing call, so last() is that call and the walk
        // can go on with whatever the program did about it.
        pos_ = o.next;
        stopped = o.stopped;
        return true;
    }
    // Valid only after one() or rows() has matched a call, since it looks one place behind the
    // cursor.
    const soctrace::Call &last() const { return calls_[pos_ - 1]; }
    bool done() const { return pos_ >= calls_.size(); }
    void set_pos(std::size_t p) { pos_ = p; }
    bool fail(const std::string &why)
    {
        // Returns false so that a caller can report and leave in one statement.
        diff_ = why;
        return false;
    }
    // False, with the reason, when calls are left.
    bool ends(const std::string &what)
    {
        if (done())
            return true;
        diff_ = what + ": a call the text does not make: " + calls_[pos_].line;
        return false;
    }

private:
    const std::vector<soctrace::Call> &calls_;
    std::size_t pos_ = 0;
    Vars &vars_;
    std::string &diff_;
};

// The four flags of the program's context.
struct Flags {
    // The two "done" flags hold for the rest of the run once set. The other two are requests from
    // a callback to the feeding loop, which clears them after acting on them.
    bool pat_done = false;
    bool pmt_done = false;
    bool start = false;
    bool rewind = false;
};

Row flush(const std::string &output)
{
    return dcc("DCCFlushDemuxOutput", {{"output", handle(output)}});
}

// The PAT callback's calls, as the text has them.
bool pat_callback(Walk &w, Flags &f, uint32_t size, Run &run)
{
    // callbacks() has already counted this call, so the first one is number 1.
    const std::string what = "PAT callback " + std::to_string(run.pat_calls);
    // 1: done once; every later PAT is only flushed.
    if (f.pat_done)
        return w.one(flush("pat_output"), what) && w.ends(what);
    // 2
    const auto parsed = w.one(call("DCCParsePAT", {{"size", dec(size)}, {"flags", dec(1)}}), what);
    // Nothing here means that the trace differs from the text. A parse that was made but failed is
    // handled next: the callback must then end without a flush.
    if (!parsed)
        return false;
    if (*parsed != 6)
        return w.ends(what);
    // 3
    const uint64_t programs = std::stoull(w.last().out("programs"));
    // The PID is taken from the trace and expected again in the call that sets the PMT entry. A
    // PID of 0 is treated like a PAT without programmes: the section is flushed and the next PAT
    // is parsed afresh.
    const uint64_t pmt_pid = std::stoull(w.last().out("pmt_pid"));
    if (programs == 0 || pmt_pid == 0)
        return w.one(flush("pat_output"), what) && w.ends(what);
    // 4, 5: each failure is returned at once.
    Table t = pat_acted(static_cast<uint16_t>(pmt_pid));
    // Seven rows become five. The parse has been matched already because its outputs choose the
    // branch, and the flush is matched on its own because its failure changes nothing.
    t.erase(t.begin());   // the parse, above
    t.pop_back();         // the flush, below
    bool stopped = false;
    if (!w.rows(t, what, stopped))
        return false;
    // A failed call must be the callback's last one. The flags stay as they were, so the next PAT
    // is expected to be parsed and acted on again.
    if (stopped)
        return w.ends(what);
    // 6
    f.rewind = true;
    // Set before the flush, so a flush that fails does not make the next PAT count as a new one.
    f.pat_done = true;
    ++run.pat_acted;
    return w.one(flush("pat_output"), what) && w.ends(what);
}

// The PMT callback's calls, as the text has them.
bool pmt_callback(Walk &w, Flags &f, uint32_t size, const std::vector<Stream> &streams, Run &run)
{
    const std::string what = "PMT callback " + std::to_string(run.pmt_calls);
    // Both flushes: the PAT output's only when the PMT output's succeeded.
    auto flushes = [&] {
        // If this flush returns 9, for example, the PAT output's flush must be absent, and ends()
        // reports it as an extra call if it was made.
        const auto first = w.one(flush("pmt_output"), what);
        if (!first)
            return false;
        if (*first == 6 && !w.one(flush("pat_output"), what))
            return false;
        return w.ends(what);
    };
    // 1
    if (f.pmt_done)
        return w.one(flush("pmt_output"), what) && w.ends(what);
    // 2
    const auto parsed = w.one(call("DCCParsePMT", {{"size", dec(size)}, {"flags", dec(1)}}), what);
    if (!parsed)
        return false;
    if (*parsed != 6)
        return w.ends(what);
    // 3
    const uint64_t count = std::stoull(w.last().out("streams"));
    // An empty PMT is flushed without setting any flag, so a later PMT is still parsed and can
    // start the decoders.
    if (count == 0)
        return flushes();
    // The parse row gives just the number of streams, while the PID rows are built from the
    // caller's list. With different counts those rows could not be right, so the difference is
    // reported here in plain words.
    if (count != streams.size())
        return w.fail(what + ": a PMT of " + std::to_string(count) + " streams, not " + std::to_string(streams.size()));
    // 4 to 6: the demux task's stop may fail, every other failure is
    // returned at once.
    Table t = pmt_acted(streams);
    t.erase(t.begin());       // the parse, above
    // For two streams the table has eight rows; without the parse and both flushes five are left:
    // the two stops, the two PIDs and the section filter.
    t.resize(t.size() - 2);   // the flushes, below
    bool stopped = false;
    if (!w.rows(t, what, stopped))
        return false;
    if (stopped)
        return w.ends(what);
    // 7, 8
    f.rewind = true;
    // Reached only when every row above went through. A callback cut short leaves the flag false,
    // and the next PMT repeats the whole sequence.
    f.pmt_done = true;
    f.start = true;
    ++run.pmt_acted;
    return flushes();
}

// What the callbacks did inside one receive: each section the library
// took from an output (RUAReceiveData) went to that output's callback,
// whose calls follow it up to the buffer's release.
bool callbacks(const soctrace::Trace &t, const soctrace::Call &receive, Vars &vars, Flags &f,
               const std::vector<Stream> &streams, Run &run, std::string &diff)
{
    // Nested calls name the call they were made in by its sequence number, so this picks out the
    // ones that belong to this receive.
    const std::string caller = std::to_string(receive.seq);
    std::vector<soctrace::Call> inside;
    for (const soctrace::Call &c : t.calls)
        if (c.out("caller") == caller)
            inside.push_back(c);
    // The index is moved by hand because one section uses up several entries: the receive itself
    // and the run of decoder-control calls right behind it.
    for (std::size_t i = 0; i < inside.size();) {
        const soctrace::Call &c = inside[i++];
        // Calls that belong to a callback are consumed below, so one met here did not directly
        // follow a section that was delivered.
        if (is_dcc(c)) {
            diff = "receive " + caller + ": a call outside any callback: " + c.line;
            return false;
        }
        // A failed or empty receive leads to no callback. Other platform calls, such as the
        // buffer's release, are passed over.
        if (c.name != "RUAReceiveData" || !c.ok() || c.out("size") == "0")
            continue;
        std::vector<soctrace::Call> made;
        while (i < inside.size() && is_dcc(inside[i]))
            made.push_back(inside[i++]);
        const uint64_t module = c.arg_u("module");
        const uint32_t size = static_cast<uint32_t>(std::stoul(c.out("size")));
        Walk w(made, vars, diff);
        bool ok = false;
        // A module number holds the output's index above the low byte, which is 45: index 3 gives
        // 3 * 256 + 45 = 813. at() finds both indices because feeding() is entered only after a
        // set-up that ran to its end.
        if (module == (vars.at("pat_output_index") << 8 | 45)) {
            ++run.pat_calls;
            ok = pat_callback(w, f, size, run);
        } else if (module == (vars.at("pmt_output_index") << 8 | 45)) {
            ++run.pmt_calls;
            ok = pmt_callback(w, f, size, streams, run);
        } else {
            diff = "receive " + caller + ": a section of module " + std::to_string(module);
        }
        if (!ok) {
            // The receive's own line goes in front, since a callback's calls are hard to place in
            // the trace without it.
            diff = "in the receive " + receive.line + "\n" + diff;
            return false;
        }
    }
    return true;
}

// The set-up stopped at its faulted call, or at the call the faulted one
// was made in; and only then.
std::string setup_stop(const std::vector<soctrace::Call> &own, const Outcome &up, uint64_t fault_seq)
{
    // A set-up that ran through is right only if there was no fault or the fault came later. A
    // fault numbered below the next program call fell inside the set-up and should have stopped
    // it.
    if (!up.stopped) {
        if (fault_seq != 0 && up.next < own.size() && fault_seq < own[up.next].seq)
            return "the set-up went on after the fault of call " + std::to_string(fault_seq);
        return {};
    }
    // Calls nested in the failing one are numbered between it and the program's next call. If the
    // set-up stopped at 40 and the next program call is 47, a fault at 40 to 46 explains the stop
    // and any other does not.
    const uint64_t stop = own[up.next - 1].seq;
    // When the program made no further call, the largest number leaves the range open at the top.
    const uint64_t after = up.next < own.size() ? own[up.next].seq : ~uint64_t{0};
    if (fault_seq == 0 || fault_seq < stop || fault_seq >= after)
        return "the set-up stopped without a fault there: " + own[up.next - 1].line;
    return {};
}

// The handle, or 0 where it was never opened.
Expect handle_or_zero(const std::string &name)
{
    return dec(tstables::or_zero(name));
}

// The teardown: the stops and closes of the decoder sources, the demux
// task's stop, the clock and the audio engines whether or not they were
// opened (0 then); everything else only what the set-up made, nothing of
// the resource-access library without an instance; each group of outputs
// and entries up to its first failure.
bool teardown(Walk &w, Vars &v, bool held)
{
    const std::string what = "teardown";
    // A row only when cond holds.
    auto maybe = [&](bool cond, Row r) { return !cond || w.one(std::move(r), what).has_value(); };
    // A row of a group: only when cond holds and nothing of the group failed.
    bool group_ok = true;
    auto in_group = [&](bool cond, Row r) {
        if (!cond || !group_ok)
            return true;
        const auto s = w.one(std::move(r), what);
        if (!s)
            return false;
        group_ok = *s == 6;
        return true;
    };
    const bool ok =
        maybe(held, call("RUAReleaseBuffer", {{"module", dec(44)}, {"buffer", anything()}})) &&
        w.one(dcc("DCCStopAudioSource", {{"source", handle_or_zero("audio")}}), what) &&
        w.one(dcc("DCCStopVideoSource", {{"source", handle_or_zero("video")}, {"mode", dec(0)}}), what) &&
        w.one(dcc("DCCStopDemuxTask", {{"task", handle_or_zero("task")}}), what);
    if (!ok)
        return false;
    group_ok = true;
    const bool outputs =
        in_group(has(v, "pat_output") && has(v, "pat_section_connected"),
                 dcc("DCCDisconnectSectionEntryFromOutput",
                     {{"entry", handle("pat_section")}, {"output", handle("pat_output")}})) &&
        in_group(has(v, "pat_output"), dcc("DCCCloseDemuxOutput", {{"output", handle("pat_output")}})) &&
        in_group(has(v, "pmt_output") && has(v, "pmt_entry_connected"),
                 dcc("DCCDisconnectOutputFromPIDEntry",
                     {{"output", handle("pmt_output")}, {"entry", handle("pmt_entry")}})) &&
        in_group(has(v, "pmt_output") && has(v, "pmt_section_connected"),
                 dcc("DCCDisconnectSectionEntryFromOutput",
                     {{"entry", handle("pmt_section")}, {"output", handle("pmt_output")}})) &&
        in_group(has(v, "pmt_output"), dcc("DCCCloseDemuxOutput", {{"output", handle("pmt_output")}})) &&
        in_group(has(v, "video_output") && has(v, "video_entry_connected"),
                 dcc("DCCDisconnectOutputFromPIDEntry",
                     {{"output", handle("video_output")}, {"entry", handle("video_entry")}})) &&
        in_group(has(v, "video_output"), dcc("DCCCloseDemuxOutput", {{"output", handle("video_output")}})) &&
        in_group(has(v, "audio_output") && has(v, "audio_entry_connected"),
                 dcc("DCCDisconnectOutputFromPIDEntry",
                     {{"output", handle("audio_output")}, {"entry", handle("audio_entry")}})) &&
        in_group(has(v, "audio_output"), dcc("DCCCloseDemuxOutput", {{"output", handle("audio_output")}}));
    if (!outputs)
        return false;
    if (!w.one(dcc("DCCXCloseAudioSource", {{"source", handle_or_zero("audio")}}), what) ||
        !w.one(dcc("DCCCloseVideoSource", {{"source", handle_or_zero("video")}}), what))
        return false;
    group_ok = true;
    const bool entries =
        in_group(has(v, "pat_section"), dcc("DCCCloseSectionEntry", {{"entry", handle("pat_section")}})) &&
        in_group(has(v, "pmt_section"), dcc("DCCCloseSectionEntry", {{"entry", handle("pmt_section")}})) &&
        in_group(has(v, "video_entry"), dcc("DCCClosePidEntry", {{"entry", handle("video_entry")}})) &&
        in_group(has(v, "audio_entry"), dcc("DCCClosePidEntry", {{"entry", handle("audio_entry")}})) &&
        in_group(has(v, "pmt_entry"), dcc("DCCClosePidEntry", {{"entry", handle("pmt_entry")}})) &&
        in_group(has(v, "instance"), set(44, 4473, Data().skip(4))) &&
        in_group(has(v, "task"), dcc("DCCCloseDemuxTask", {{"task", handle("task")}}));
    if (!entries)
        return false;
    return w.one(dcc("DCCSTCClose", {{"clock", handle_or_zero("clock")}}), what) &&
           w.one(dcc("DCCCloseAudioEngines", {{"engines", handle_or_zero("engines")}}), what) &&
           maybe(has(v, "pool"), call("RUAClosePool", {{"module", dec(44)}})) &&
           maybe(has(v, "dcc"), dcc("DCCClose", {{"handle", handle("dcc")}})) &&
           maybe(has(v, "instance"), call("RUADestroyInstance", {{"instance", handle("instance")}})) &&
           w.one(call("RMCloseFile", {{"file", handle("file")}}), what) && w.ends(what);
}

// The third word is worked out when the row is matched, since the index is captured by the row
// just before it; the name is copied into the function for that reason. Index 3 gives 0x032D, the
// same module number that callbacks() compares with.
Data end_marker(uint32_t kind, const std::string &index)
{
    return Data().w(kind).w(0).w(Num::of("(" + index + "*256 & 0xFFFF) | 0x2D", [index](const Vars &v) {
                                    return ((v.at(index) * 256) & 0xFFFF) | 0x2D;
                                }))
        .w(0)
        .skip(48);
}

// From the read that found the end of the file; false on a mismatch.
bool end_of_stream(Walk &w, Run &run)
{
    const std::string what = "end of stream";
    bool stopped = false;
    // The first row returns the buffer that was taken for the read that hit the end, which is why
    // feeding() clears `held` before it comes here. A failure in one of the last four rows skips
    // the wait and leads straight to the teardown.
    const Table marks = {
        call("RUAReleaseBuffer", {{"module", dec(44)}, {"buffer", anything()}}).status_ignored(),
        // Reset before the markers go out, so that an event raised at once
        // is not lost.
        reset_event(26, 8).status_ignored(),
        reset_event(28, 8).status_ignored(),
        dcc("DCCGetDemuxOutputIndex", {{"output", handle("video_output")}}).out("index", dec(cap("vindex"))),
        set(44, 4115, end_marker(0x20010, "vindex")),
        dcc("DCCGetDemuxOutputIndex", {{"output", handle("audio_output")}}).out("index", dec(cap("aindex"))),
        set(44, 4115, end_marker(0x20016, "aindex")),
    };
    if (!w.rows(marks, what, stopped))
        return false;
    if (stopped)
        return true;
    // The video decoder's end only; 7 waits again, up to the bound.
    for (;;) {
        const auto waited = w.one(
            call("RUAWaitForMultipleEvents", {{"count", dec(1)}, {"events", text("26:0x8")}, {"timeout", dec(100000)}}),
            what);
        if (!waited)
            return false;
        if (*waited == 7) {
            // The bound is 300,000,000 / 100,000 = 3000 waits. They are in a row, since any other
            // answer leaves the loop; the program then goes on to its teardown without the
            // decoder's end.
            if (++run.end_timeouts == end_wait_timeouts)
                return true;
            continue;
        }
        // A failed wait or another index also ends the wait. This is not a mismatch, but video_end
        // stays false.
        if (*waited != 6 || w.last().out("index") != "0")
            return true;
        run.video_end = true;
        return w.one(get(26, 4114, 8), what).has_value();
    }
}

// The feeding loop, pass by pass, to the end of the file or the teardown.
bool feeding(const soctrace::Trace &t, Walk &w, Vars &vars, const std::vector<Stream> &streams, Run &run,
             bool &held, std::string &diff)
{
    Flags f;
    // Room for a refused block is waited for 10 ms at a time, five minutes
    // at most.
    constexpr uint64_t no_room_waits = 300'000'000 / 10'000;
    uint64_t room_timeouts = 0;
    for (;;) {
        ++run.passes;
        const std::string what = "pass " + std::to_string(run.passes);
        if (!held) {
            // 1: a buffer, asked for again only while the pool answers 7.
            std::optional<int64_t> got;
            uint64_t pool_timeouts = 0;
            do
                got = w.one(call("RUAGetBuffer", {{"module", dec(44)}, {"timeout", dec(10000)}}), what);
            while (got && *got == 7 && ++pool_timeouts < no_room_waits);
            if (!got)
                return false;
            if (*got != 6)
                return true;
            held = true;
            Row read_row = call("RMReadFile", {{"file", handle("file")}, {"size", dec(32768)}});
            const auto read = w.one(read_row.out("count", dec(cap("read"))), what);
            if (!read)
                return false;
            if (*read == 49) {
                run.end_of_stream = true;
                held = false;
                return end_of_stream(w, run);
            }
            if (*read != 6)
                return true;
            ++run.blocks;
        }
        // 2: taken, the buffer goes back; 7, it is kept and room to send is
        // waited for too; anything else ends the feeding.
        const auto sent = w.one(
            call("RUASendData", {{"module", dec(44)}, {"size", dec(var("read"))}, {"buffer", dec(cap("buf"))}}), what);
        if (!sent)
            return false;
        uint32_t count = 1;
        if (*sent == 6) {
            if (!w.one(call("RUAReleaseBuffer", {{"module", dec(44)}, {"buffer", dec(var("buf"))}}), what))
                return false;
            held = false;
            room_timeouts = 0;   // the next block's waits count anew
        } else if (*sent == 7) {
            count = 2;
            ++run.refused;
        } else {
            return true;
        }
        // 3: a wait without time-out for sections alone; with a block
        // refused it sleeps up to 10 ms for room or sections. 7 goes round
        // again, but five minutes of waits for room timing out in a row end
        // the feeding.
        const auto waited = w.one(call("RUAWaitForMultipleEvents",
                                       {{"count", dec(count)},
                                        {"events", text(count == 1 ? "44:0x100000" : "44:0x100000,44:0x20000")},
                                        {"timeout", dec(count == 1 ? 0 : 10000)}}),
                                  what);
        if (!waited)
            return false;
        if (*waited == 7) {
            if (count == 2 && ++room_timeouts == no_room_waits)
                return true;
            continue;
        }
        if (*waited != 6)
            return true;
        room_timeouts = 0;
        // 4
        const std::string index = w.last().out("index");
        if (index == "1" && count == 2) {
            if (!w.one(reset_event(44, 0x20000), what))
                return false;
            continue;
        }
        if (index != "0") {
            diff = what + ": the wait gave index " + index;
            return false;
        }
        if (!w.one(dcc("DCCReceiveDataFromDemuxOutput", {{"task", handle("task")}}), what))
            return false;
        ++run.receives;
        if (!callbacks(t, w.last(), vars, f, streams, run, diff))
            return false;
        if (f.rewind) {
            if (!w.one(call("RMSeekFile", {{"file", handle("file")}, {"position", dec(0)}, {"whence", dec(0)}}), what))
                return false;
            f.rewind = false;
            ++run.rewinds;
        }
        if (f.start) {
            Table starts = start();
            starts.erase(starts.begin());   // the rewind, above
            starts.pop_back();              // the reset, below
            bool stopped = false;
            if (!w.rows(starts, what + ": start", stopped))
                return false;
            if (stopped)
                return true;
            f.start = false;
            run.started = true;
        }
        if (!w.one(reset_event(44, 0x100000), what))
            return false;
    }
}

} // namespace

Run check_run(const soctrace::Trace &t, const std::vector<Stream> &pmt, uint64_t fault_seq, Vars *captured)
{
    Run run;
    const std::vector<soctrace::Call> own = program_calls(t);
    // A result of 0 means that the open failed. It needs its own case because the set-up row would
    // capture it as a handle. `torn_down` stays false, as there is nothing to tear down.
    if (!own.empty() && own[0].name == "RMOpenFile" && own[0].result == "0") {
        // The file could not be opened: nothing else.
        if (own.size() != 1)
            run.diff = "calls after a file that could not be opened: " + own[1].line;
        return run;
    }
    Vars vars;
    const Outcome up = match(setup(), own, 0, vars, OnFailure::stop, "set-up");
    if (!up.ok) {
        run.diff = up.diff;
        return run;
    }
    // The fault number is needed for the set-up alone; from there on the statuses in the trace
    // show what failed.
    run.diff = setup_stop(own, up, fault_seq);
    if (!run.diff.empty())
        return run;
    // Given run.diff itself, so a mismatch found by any later step is already in the result when
    // this returns.
    Walk w(own, vars, run.diff);
    w.set_pos(up.next);
    bool held = false;
    // A set-up that stopped is followed directly by the teardown, which starts at the call after
    // the failed one.
    if (!up.stopped && !feeding(t, w, vars, pmt, run, held, run.diff))
        return run;
    if (!teardown(w, vars, held))
        return run;
    // Set only when the calls matched up to the last one. `captured` is filled at the same point,
    // so after a mismatch the caller's variables are left as they were.
    run.torn_down = true;
    if (captured != nullptr)
        *captured = vars;
    return run;
}

} // namespace psitables
