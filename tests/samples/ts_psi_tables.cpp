#include "ts_psi_tables.h"

namespace psitables {

using namespace calltable;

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

Expect handle(const std::string &name)
{
    return dec(var(name));
}

// A PID entry record of this slot, PID 0.
Data pid_entry(uint32_t slot)
{
    return Data().h(0).skip(2).w(0).w(6).b(1).b(0).skip(2).w(0).w(0).w(slot);
}

std::string zeros(unsigned n)
{
    return std::string(2 * n, '0');
}

// value/mask/mode of a section entry as the trace writes it.
std::string filter(uint8_t mode0, bool parsed)
{
    const std::string value = "ff" + zeros(4) + (parsed ? "3f" : "00") + zeros(6);
    const std::string mask = "ff" + zeros(4) + (parsed ? "c0" : "00") + zeros(6);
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
    return Data().words({0, 0, 0x20000, 4, 0, 0, 0, 0, 0, 0, 2, 4, 15}).b(1);
}
Data stream_output(uint32_t decoder)
{
    return Data().words({2, decoder, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).b(0);
}

Row open_output(const Data &record, bool callback, uint32_t kind, const std::string &as)
{
    return dcc("DCCOpenDemuxOutput", {{"task", handle("task")},
                                      {"record", bytes(record)},
                                      {"callback", dec(callback ? 1 : 0)},
                                      {"context", dec(callback ? 1 : 0)},
                                      {"kind", dec(kind)}})
        .out("output", dec(cap(as)));
}

} // namespace

Table setup()
{
    Row open = call("RMOpenFile", {{"name", anything()}, {"mode", dec(0)}});
    open.result = dec(cap("file"));
    Data video_source;
    for (uint32_t w : {0u, 0u, 0u, 0u, 0u, 0u, 1835008u, 0u, 128u, 64u, 1u, 0u, 0u, 0u, 1920u, 1080u})
        video_source.w(w);
    for (int i = 16; i < 29; ++i)
        video_source.w(0);
    return {
        open,
        call("RUACreateInstance", {{"chip", dec(0)}}).out("instance", dec(cap("instance"))),
        dcc("DCCOpen", {{"instance", handle("instance")}}).out("handle", dec(cap("dcc"))),
        call("RUAOpenPool", {{"module", dec(44)}, {"count", dec(16)}, {"log2size", dec(15)}, {"kind", dec(54)}}),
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
        dcc("DCCConnectSectionEntryToOutput", {{"entry", handle("pat_section")}, {"output", handle("pat_output")}}),
        dcc("DCCEnableDemuxOutput", {{"output", handle("pat_output")}}),
        open_output(section_output(), true, 1, "pmt_output"),
        dcc("DCCConnectSectionEntryToOutput", {{"entry", handle("pmt_section")}, {"output", handle("pmt_output")}}),
        dcc("DCCConnectOutputToPIDEntry", {{"output", handle("pmt_output")}, {"entry", handle("pmt_entry")}}),
        dcc("DCCEnableDemuxOutput", {{"output", handle("pmt_output")}}),
        open_output(stream_output(26), false, 7, "video_output"),
        dcc("DCCConnectOutputToPIDEntry", {{"output", handle("video_output")}, {"entry", handle("video_entry")}}),
        dcc("DCCEnableDemuxOutput", {{"output", handle("video_output")}}),
        open_output(stream_output(28), false, 8, "audio_output"),
        dcc("DCCConnectOutputToPIDEntry", {{"output", handle("audio_output")}, {"entry", handle("audio_entry")}}),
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

Table pmt_acted(const std::vector<Stream> &streams)
{
    Table t = {
        call("DCCParsePMT", {{"size", anything()}, {"flags", dec(1)}}).out("streams", dec(streams.size())),
        dcc("DCCStopDemuxTask", {{"task", handle("task")}}).status_ignored(),
        dcc("DCCSTCStop", {{"clock", handle("clock")}}),
    };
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

Table end_of_stream(bool started)
{
    Row wait = call("RUAWaitForMultipleEvents", {{"count", dec(1)}, {"events", text("26:0x8")}, {"timeout", dec(100000)}});
    wait.result = dec(cap("W"));
    auto marker = [](uint32_t kind, const std::string &index) {
        return set(44, 4115,
                   Data().w(kind).w(0).w(Num::of("(" + index + "*256 & 0xFFFF) | 0x2D",
                                                 [index](const Vars &v) { return ((v.at(index) * 256) & 0xFFFF) | 0x2D; }))
                       .w(0).skip(48));
    };
    Row end_of_file = call("RMReadFile", {{"file", handle("file")}, {"size", dec(32768)}});
    end_of_file.result = dec(49);
    Table t = {
        end_of_file,
        call("RUAReleaseBuffer", {{"module", dec(44)}, {"buffer", anything()}}),
        // Reset before the markers go out, so that an event raised at once
        // is not lost.
        reset_event(26, 8).status_ignored(),
        reset_event(28, 8).status_ignored(),
        dcc("DCCGetDemuxOutputIndex", {{"output", handle("video_output")}}).out("index", dec(cap("vindex"))),
        marker(0x20010, "vindex"),
        dcc("DCCGetDemuxOutputIndex", {{"output", handle("audio_output")}}).out("index", dec(cap("aindex"))),
        marker(0x20016, "aindex"),
    };
    if (!started)
        return t;
    // On 7 the sections that came meanwhile go to the callbacks, then the
    // wait again.
    add(t, {
               repeat({wait, dcc("DCCReceiveDataFromDemuxOutput", {{"task", handle("task")}})
                                 .only_if("$W == 7", [](const Vars &v) { return v.at("W") == 7; })
                                 .status_ignored()},
                      "$W == 7", [](const Vars &v) { return v.at("W") == 7; }),
               get(26, 4114, 8).only_if("$W == 6", [](const Vars &v) { return v.at("W") == 6; }),
           });
    return t;
}

Table teardown()
{
    return {
        dcc("DCCStopAudioSource", {{"source", handle("audio")}}),
        dcc("DCCStopVideoSource", {{"source", handle("video")}, {"mode", dec(0)}}),
        dcc("DCCStopDemuxTask", {{"task", handle("task")}}),
        dcc("DCCDisconnectSectionEntryFromOutput", {{"entry", handle("pat_section")}, {"output", handle("pat_output")}}),
        dcc("DCCCloseDemuxOutput", {{"output", handle("pat_output")}}).if_ok(),
        dcc("DCCDisconnectOutputFromPIDEntry", {{"output", handle("pmt_output")}, {"entry", handle("pmt_entry")}}).if_ok(),
        dcc("DCCDisconnectSectionEntryFromOutput", {{"entry", handle("pmt_section")}, {"output", handle("pmt_output")}})
            .if_ok(),
        dcc("DCCCloseDemuxOutput", {{"output", handle("pmt_output")}}).if_ok(),
        dcc("DCCDisconnectOutputFromPIDEntry", {{"output", handle("video_output")}, {"entry", handle("video_entry")}})
            .if_ok(),
        dcc("DCCCloseDemuxOutput", {{"output", handle("video_output")}}).if_ok(),
        dcc("DCCDisconnectOutputFromPIDEntry", {{"output", handle("audio_output")}, {"entry", handle("audio_entry")}})
            .if_ok(),
        dcc("DCCCloseDemuxOutput", {{"output", handle("audio_output")}}).if_ok(),
        dcc("DCCXCloseAudioSource", {{"source", handle("audio")}}),
        dcc("DCCCloseVideoSource", {{"source", handle("video")}}),
        dcc("DCCCloseSectionEntry", {{"entry", handle("pat_section")}}),
        dcc("DCCCloseSectionEntry", {{"entry", handle("pmt_section")}}).if_ok(),
        dcc("DCCClosePidEntry", {{"entry", handle("video_entry")}}).if_ok(),
        dcc("DCCClosePidEntry", {{"entry", handle("audio_entry")}}).if_ok(),
        dcc("DCCClosePidEntry", {{"entry", handle("pmt_entry")}}).if_ok(),
        set(44, 4473, Data().skip(4)).if_ok(),
        dcc("DCCCloseDemuxTask", {{"task", handle("task")}}).if_ok(),
        dcc("DCCSTCClose", {{"clock", handle("clock")}}),
        dcc("DCCCloseAudioEngines", {{"engines", handle("engines")}}),
        call("RUAClosePool", {{"module", dec(44)}}),
        dcc("DCCClose", {{"handle", handle("dcc")}}),
        call("RUADestroyInstance", {{"instance", handle("instance")}}),
        call("RMCloseFile", {{"file", handle("file")}}),
    };
}

} // namespace psitables
