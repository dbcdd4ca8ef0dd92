// The packets through the demux task (demux_task.h): buffers sent to it
// are queued (8 at most), split into transport packets (also across
// buffers), routed by the PID filters to the section path or, as PES
// payload with its time stamp, to the connected decoders; a decoder whose
// bitstream buffer is full makes the task wait.
#include <algorithm>
#include <cstring>

#include "instance.h"
#include "media/ts.h"

using namespace socsim;

namespace {
// Cuts queued buffers into transport packets and passes their payload on. send queues a buffer and
// raises the hw count of its pool buffer, which finish_item and drop_queue lower again. pump works
// from the front of the queue and puts each packet through route_packet twice, first to ask for
// room, then to deliver. A refusal leaves the position and the carried bytes as they were, so the
// next pump tries the same packet again.
constexpr uint32_t packet_size = media::ts::packet_size;
} // namespace

// End-of-stream items share the queue but take none of the max_queued places.
std::size_t DemuxTask::queued_data() const
{
    return static_cast<std::size_t>(
        std::count_if(input_.begin(), input_.end(), [](const InputItem &i) { return !i.eos; }));
}

RMstatus DemuxTask::send(RUA &rua, Call &call, RUABufferPool *pool, uint32_t buffer, const uint8_t *data,
                         uint32_t size)
{
    if (!opened_) {
        call.note("demux task not open");
        return RM_STATUS_ERROR;
    }
    // Pending means nothing was taken: the hw count is unchanged and the caller has to send the
    // buffer again.
    if (queued_data() >= max_queued) {
        rua.idle();
        return RM_STATUS_PENDING;
    }
    InputItem item;
    item.pool = pool;
    item.buffer = buffer;
    item.data = data;
    item.size = size;
    input_.push_back(item);
    // The item keeps the caller's pointer, not a copy, so the bytes must stay in place while this
    // count holds the buffer.
    ++pool->buffers[buffer].hw;
    if (rua.stc.stands())
        ++rua.stc.stops.sent;
    rua.advance_to(rua.sim_now);
    return RM_STATUS_OK;
}

void DemuxTask::finish_item(InputItem &item, Events &events)
{
    if (item.pool != nullptr && item.pool->buffers[item.buffer].hw > 0)
        --item.pool->buffers[item.buffer].hw;
    events.raise(SOC_MODULE_DEMUX_TASK, SOC_EVENT_ROOM);
}

void DemuxTask::drop_queue(Events &events)
{
    bool any = false;
    for (InputItem &item : input_) {
        if (item.eos || item.pool == nullptr)
            continue;
        RUABufferPool::Buffer &b = item.pool->buffers[item.buffer];
        if (b.hw > 0) {
            --b.hw;
            ++b.dropped;
            any = true;
        }
    }
    input_.clear();
    // The carried bytes begin a packet whose rest will not follow; joined to later data they would
    // make a false packet.
    carry_have_ = 0;
    if (any)
        Soc::get().note("module 44: queued buffers dropped; their pool gets them back when it is prepared");
    // The queue is empty: there is room to send.
    events.raise(SOC_MODULE_DEMUX_TASK, SOC_EVENT_ROOM);
}

void DemuxTask::drop_pool(RUABufferPool *pool)
{
    // The pool pointer is only compared, not followed, and the counts in the pool stay as they
    // are.
    std::erase_if(input_, [&](const InputItem &i) { return i.pool == pool; });
}

namespace {

// Joins the 3, 8, 7, 8 and 7 value bits of a 33-bit time stamp and leaves out the marker bits
// between them. Bytes 21 00 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000, one second at 90 kHz.
uint64_t read_pts(const uint8_t *b)
{
    return (static_cast<uint64_t>((b[0] >> 1) & 7) << 30) | (static_cast<uint64_t>(b[1]) << 22) |
           (static_cast<uint64_t>(b[2] >> 1) << 15) | (static_cast<uint64_t>(b[3]) << 7) | (b[4] >> 1);
}

// For the stream ids listed here the data follows the first 6 bytes directly, with no flags, time
// stamp or header length.
bool has_pes_extension(uint8_t stream_id)
{
    switch (stream_id) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
        return false;
    default:
        return true;
    }
}

// The elementary stream bytes a transport packet payload carries for one
// output, updating the output's PES state only when commit is set.
struct EsPiece {
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    std::optional<uint64_t> pts;
};

// Works on a copy of the output's state, so a trial run finds the same piece as the delivery after
// it. A unit that starts without a PES start code leaves in_pes false, and payload is passed over
// until the next unit start.
EsPiece pes_piece(DemuxOutput &out, const uint8_t *payload, uint32_t n, bool unit_start, bool commit)
{
    EsPiece piece;
    DemuxOutput state = out;
    if (unit_start) {
        state.in_pes = false;
        state.header_skip = 0;
        if (n >= 6 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 && payload[3] != 0xBE) {
            state.in_pes = true;
            uint32_t start = 6;
            if (has_pes_extension(payload[3])) {
                // Byte 8 holds the length of the optional header: 5 puts the data at byte 14.
                start = 9 + (n >= 9 ? payload[8] : 0u);
                if (n >= 14 && (payload[7] & 0x80) != 0)
                    piece.pts = read_pts(payload + 9);
            }
            if (start > n) {
                // The header goes on in the next packet. With start at 209 and n at 184, 25 bytes
                // are left to skip there and this piece is empty.
                state.header_skip = start - n;
                start = n;
            }
            piece.data = payload + start;
            piece.size = n - start;
        }
    } else if (state.in_pes) {
        const uint32_t skip = std::min(state.header_skip, n);
        state.header_skip -= skip;
        piece.data = payload + skip;
        piece.size = n - skip;
    }
    if (commit)
        out = state;
    return piece;
}

} // namespace

// Checks (commit false) whether every decoder the packet goes to has room,
// or delivers it (commit true).
bool DemuxTask::route_packet(RUA &rua, const uint8_t *p, bool commit)
{
    if (commit)
        ++count.packets;
    const uint16_t pid = static_cast<uint16_t>(((p[1] << 8) | p[2]) & media::ts::pid_mask);
    const bool unit_start = (p[1] & 0x40) != 0;
    const unsigned afc = (p[3] >> 4) & 3;
    uint32_t offset = 4;
    // Byte 4 is the length of the adaptation field, so 7 puts the payload at byte 12. A length
    // that reaches past the packet fails the offset test below.
    if (afc == 3)
        offset = 5u + p[4];
    const bool payload = (p[1] & 0x80) == 0 && (afc == 1 || afc == 3) && offset < packet_size;
    bool reached = false;
    if (payload && commit)
        reached = section_route(rua, p, offset, pid, unit_start);
    if (payload) {
        for (const PidFilter &f : filters_) {
            if (!f.enabled || f.pid != pid)
                continue;
            for (uint32_t s = 0; s < SOC_DEMUX_OUTPUTS; ++s) {
                if ((f.outputs & (1u << s)) == 0)
                    continue;
                auto it = outputs_.find(SOC_DEMUX_OUTPUT(s));
                if (it == outputs_.end() || !it->second.connected)
                    continue;
                Decoder *d = rua.decoder(it->second.destination);
                if (d == nullptr || !d->opened)
                    continue;
                const EsPiece piece = pes_piece(it->second, p + offset, packet_size - offset, unit_start, commit);
                if (!commit) {
                    // One full decoder holds the packet back from all of them. Nothing has been
                    // delivered yet, so the retry gives no decoder the same bytes twice.
                    if (!d->has_room(piece.size))
                        return false;
                    continue;
                }
                it->second.bytes += piece.size;
                reached = true;
                // A stopped decoder decodes nothing, but its bitstream
                // buffer still fills until the demux task has to wait.
                if (d->run == Run::stopped)
                    d->held += piece.size;
                else if (piece.size > 0 || piece.pts)
                    d->feed(piece.data, piece.size, piece.pts, rua.stc, rua.sim_now);
            }
        }
    }
    if (commit)
        ++(reached ? count.delivered : count.unrouted);
    return true;
}

void DemuxTask::pump(RUA &rua)
{
    if (!opened_ || !running_)
        return;
    while (!input_.empty()) {
        InputItem &item = input_.front();
        // An end mark waits its turn behind the buffers sent before it, so the decoder gets their
        // data first.
        if (item.eos) {
            auto it = outputs_.find(item.eos_output);
            if (it != outputs_.end() && it->second.connected) {
                if (Decoder *d = rua.decoder(it->second.destination); d != nullptr && d->opened) {
                    d->mark_end(rua.sim_now);
                    Soc::get().note("demux output " + std::to_string(item.eos_output) +
                                    ": end of stream passed to module " + std::to_string(d->module));
                }
            }
            input_.pop_front();
            continue;
        }
        while (item.pos < item.size) {
            // Carried bytes already began at a sync byte, so the search runs only when there are
            // none.
            if (carry_have_ == 0 && item.data[item.pos] != media::ts::sync_byte) {
                ++item.pos;
                ++count.resync_bytes;
                continue;
            }
            const uint32_t need = packet_size - carry_have_;
            const uint32_t avail = item.size - item.pos;
            // With packets of 188 bytes, a buffer of 500 gives two packets and 124 carried bytes,
            // and the next buffer supplies the missing 64. The tail is copied, so this buffer can
            // be finished now.
            if (avail < need) {
                std::memcpy(carry_ + carry_have_, item.data + item.pos, avail);
                carry_have_ += avail;
                item.pos = item.size;
                break;
            }
            uint8_t joined[packet_size];
            const uint8_t *packet = item.data + item.pos;
            if (carry_have_ > 0) {
                std::memcpy(joined, carry_, carry_have_);
                std::memcpy(joined + carry_have_, item.data + item.pos, need);
                packet = joined;
            }
            if (!route_packet(rua, packet, false))
                return;  // a decoder's buffer is full: go on when it has room
            route_packet(rua, packet, true);
            item.pos += need;
            carry_have_ = 0;
        }
        // item refers to the front of the queue, so it has to be finished before pop_front
        // destroys it.
        finish_item(item, rua.events);
        input_.pop_front();
    }
}
