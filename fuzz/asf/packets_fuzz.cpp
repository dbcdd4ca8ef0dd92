// The packet loop of the ASF players on any data packets, with the platform
// calls recorded by a double instead of made: every send must lie inside
// the bytes the read put into the buffer it names, every buffer given back
// must be the one taken, and the loop must end.
//
// Input: maximum packet size (32-bit), data packet count (64-bit), the
// player (1 byte), then the bytes of the file from its first data packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "asf_player.h"
#include "file_double.h"
#include "recording_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 13)
        return 0;
    uint32_t packet_size = 0;
    uint64_t count = 0;
    std::memcpy(&packet_size, data, 4);
    std::memcpy(&count, data + 4, 8);
    const uint8_t which = data[12] % 3;
    if (!asf::packet_size_fits(packet_size))
        return 0;   // refused before the loop

    asf::player_form form{};
    form.kind = which == 0 ? asf::player_kind::wmv_wmapro : which == 1 ? asf::player_kind::asf
                                                                        : asf::player_kind::wmapro;
    asf::player p;
    p.form = &form;
    p.ctx.header.max_packet_size = packet_size;
    p.ctx.header.packet_count = count;
    p.ctx.header.audio_stream = 1;
    p.ctx.header.video_stream = 2;
    p.ctx.header.preroll = 3000;
    rm_file file{data + 13, size - 13, 0};
    p.file = &file;
    recording::reset();
    p.pool = recording::pool();
    p.ctx.instance = recording::instance();
    asf::feed(p);
    // A buffer still held is the teardown's to give back.
    if (p.held != nullptr)
        recording::release_held(p.held);
    recording::check_done();
    return 0;
}
