/*
 * Fills in plans for the tests' transport stream and ASF writers and returns the streams they make
 * as strings.
 */
#include "stream_files.h"

#include "asf_writer.h"
#include "ts_writer.h"

namespace streamfiles {

std::string mpeg(unsigned gops, std::size_t body, bool psi)
{
    tsw::stream_plan plan;
    plan.gop = "IPBBPBBPBBPB";
    plan.gops = gops;
    plan.picture_body = body;
    std::string head;
    if (psi) {
        tsw::Writer w;
        w.sections(0, {tsw::pat_section({{1, 0x50}})});
        // The PMT goes out on PID 0x50, where the PAT above places program 1.
        w.sections(0x50, {tsw::pmt_section(1, plan.vpid, {{0x02, plan.vpid, ""}, {0x03, plan.apid, ""}})});
        head = w.data();
    }
    return head + tsw::make_stream(plan);
}

std::string h264(unsigned gops, std::size_t body, unsigned audio_frames)
{
    tsw::h264_plan plan;
    plan.gops = gops;
    plan.slice_body = body;
    plan.audio_frames = audio_frames;
    return tsw::make_h264_stream(plan);
}

std::string asf(uint16_t audio_tag, bool video, uint32_t packets)
{
    asfw::file_plan plan = asfw::simple_plan(audio_tag, video, packets);
    // With video, i / 2 counts packets within each stream: 0 and 1 get 100 bytes, 2 and 3 get 700.
    // New bytes repeat the payload's first, so it must not be empty.
    for (std::size_t i = 0; i < plan.packets.size(); ++i)
        for (asfw::payload &pl : plan.packets[i].payloads)
            pl.data.resize((i / (video ? 2 : 1)) % 2 == 0 ? 100 : 700, pl.data.front());
    const asfw::Bytes bytes = asfw::make_file(plan);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace streamfiles
