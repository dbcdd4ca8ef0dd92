// The numbered properties of the simulated modules: what a set changes,
// what a get or an exchange answers. A property the stand-in does not know,
// or a value of the wrong size, is refused with 9 and a note in the trace.
#include <algorithm>
#include <cstring>

#include "instance.h"
#include "values.h"

using namespace socsim;

namespace {

// Copies in the host's byte order, and works for an output address that is not aligned to 8 bytes.
void put_u64(uint8_t *out, uint64_t v)
{
    std::memcpy(out, &v, 8);
}

// A mixer input carries its index in the upper 16 bits and 12 in the lower ones, so 0x1000C is
// input 1.
bool is_display(uint32_t module)
{
    return module == 6 || module == 12 || module == 15 || module == 19 || (module & 0xFFFF) == 12;
}

// What the decoders ask for their memory, computed from the open request.
uint32_t frame_bytes(uint32_t width, uint32_t height)
{
    // Both sides round up to a multiple of 16 before the 3/2 factor: 1920 x 1080 counts as 1920 x
    // 1088 and gives 3133440 bytes.
    return ((width + 15) & ~15u) * ((height + 15) & ~15u) * 3 / 2;
}

} // namespace

namespace socsim {
// direct.cpp
bool end_marker_known(uint32_t kind);
bool wmv_sequence_empty(const uint8_t *record);
// Returns an empty string when the record is acceptable, otherwise the reason that set_property
// puts in its refusal.
std::string wmv_sequence_problem(const Decoder &d, const uint8_t *record);
std::string wma_format_problem(const Decoder &d, const uint8_t *record);
} // namespace socsim

// Tries section_set first, then the display modules, then the demux outputs, and last the switch
// over the remaining modules. A property that no branch returns for reaches the refusal at the
// end. Values are checked before they are stored, and the stored bytes are also what later calls
// look up, such as the memory sizes the open requests are checked against.
RMstatus RUA::set_property(Call &call, uint32_t module, uint32_t property, const uint8_t *v, uint32_t size)
{
    auto refuse = [&](const std::string &why) {
        call.note(std::to_string(module) + "/" + std::to_string(property) + ": " + why);
        return RM_STATUS_ERROR;
    };
    // A property without a value (size 0) may come with a null pointer; any other size needs a
    // real one.
    auto sized = [&](uint32_t n) { return size == n && (n == 0 || v != nullptr); };
    auto bad_size = [&] { return refuse("wrong value size " + std::to_string(size)); };
    // Keeps the raw bytes under module and property, replacing an earlier value. It does no
    // checking, so the size must be tested before the call.
    auto store = [&] {
        stored[property_key(module, property)].assign(v, v + size);
        return RM_STATUS_OK;
    };
    // {address, size} of a memory region a module works in; {0, 0} gives it back.
    auto region = [&](uint32_t needed) {
        if (!sized(8))
            return bad_size();
        // The map is keyed by the property number, which is how opening a WMV decoder finds region
        // 4101 later.
        std::vector<uint8_t> &cur = memory_regions[static_cast<uint32_t>(property_key(module, property))];
        const uint32_t address = word(v, 0);
        const uint32_t length = word(v, 1);
        if (address == 0 && length == 0) {
            if (cur.size() == 8)
                detach(word(cur.data(), 0));
            cur.clear();
            return RM_STATUS_OK;
        }
        // A set region cannot be replaced directly. The program first gives it back with {0, 0},
        // which also releases the block it named.
        if (cur.size() == 8)
            return refuse("a region is already set");
        if (length < needed || !dram_holds(address, length))
            return refuse("region is not an allocated block of the size needed");
        cur.assign(v, v + 8);
        attach(address, "module " + std::to_string(module));
        return RM_STATUS_OK;
    };

    // A property that section_set answers never reaches the code below, whatever status it
    // returns.
    if (auto handled = section_set(call, module, property, v, size))
        return *handled;

    if (is_display(module)) {
        if (module != 6 && module != 12 && module != 15 && module != 19) {
            // Mixer inputs exist only as far as the source list set by 12/6066 reaches: with two
            // sources, 0x1000C is accepted and 0x2000C refused.
            const auto it = displays.find(12);
            if (it == displays.end() || (module >> 16) >= it->second.sources.size())
                return refuse("no such mixer input");
        }
        DisplayModule &d = displays[module];
        // Once 6018 has made a module busy, each further set on it gets RM_STATUS_PENDING and
        // changes nothing until the flag is cleared.
        if (d.busy)
            return RM_STATUS_PENDING;
        switch (property) {
        case 6018:
            if (!sized(0))
                return bad_size();
            d.busy = true;
            // Takes the next multiple of vsync_us strictly after now. If vsync_us were 20000, a
            // time of 45000 would give 60000, and so would exactly 40000.
            d.busy_until = (sim_now / vsync_us + 1) * vsync_us;
            return RM_STATUS_OK;
        case 6016:
            return sized(1) ? store() : bad_size();
        default:
            break;
        }
        if (module == 6) {
            switch (property) {
            case 6019: {
                if (!sized(4))
                    return bad_size();
                const uint32_t surface = word(v, 0);
                // The decoder's surface lies 0x1000 into its memory block, the same address that a
                // get of 26/6019 answers. With the decoder closed only surface 0 is accepted.
                const uint32_t video_surface = video.opened ? video.memory_address + 0x1000 : 0;
                if (surface != 0 && surface != video_surface)
                    return refuse("not a decoder's surface");
                d.surface = surface;
                return store();
            }
            case 6021: return sized(1) ? store() : bad_size();
            case 6038: return sized(40) ? store() : bad_size();
            case 6023: return sized(4) ? store() : bad_size();
            default: break;
            }
        } else if (module == 12) {
            switch (property) {
            case 6066:
                // Takes 1 to 16 whole words, one for each source.
                if (size == 0 || size % 4 != 0 || size > 64 || v == nullptr)
                    return bad_size();
                // The new list replaces the old one. Its order matters: a source's position is the
                // input index that 12/6067 answers and that the mixer input modules carry.
                d.sources.clear();
                for (uint32_t i = 0; i < size / 4; ++i)
                    d.sources.push_back(word(v, i));
                return store();
            case 6072: return sized(12) ? store() : bad_size();
            case 6073: return sized(1) ? store() : bad_size();
            default: break;
            }
        } else if (module == 15) {
            if (property == 4051)
                return sized(12) ? store() : bad_size();
        } else if (module == 19) {
            switch (property) {
            case 6101: case 6090: return sized(4) ? store() : bad_size();
            case 6109: return sized(8) ? store() : bad_size();  // aspect: {width, height}
            case 6132: return sized(8) ? store() : bad_size();
            case 6263: return sized(80) ? store() : bad_size();
            default: break;
            }
        } else {
            switch (property) {  // a mixer input
            case 6068: return sized(40) ? store() : bad_size();
            case 6069: return sized(4) ? store() : bad_size();
            default: break;
            }
        }
        return refuse("unknown property");
    }

    // Demux outputs have 45 in the low byte and an index from 0 to 7 in the next one, so output 1
    // is module 0x12D, or 301.
    if ((module & 0xFF) == 45 && (module >> 8) < 8 && (module >> 16) == 0) {
        DemuxOutput &out = demux.outputs[module];
        switch (property) {
        case 4544: {
            if (!sized(8))
                return bad_size();
            // The destination must be open already, so a program opens the decoder first and
            // connects the output afterwards.
            Decoder *d = decoder(word(v, 1));
            if (word(v, 0) != 44 || d == nullptr || !d->opened)
                return refuse("connects only the demux task to an open decoder");
            out.connected = true;
            out.destination = word(v, 1);
            // The output starts outside any PES packet, so nothing from before the connection is
            // carried on.
            out.in_pes = false;
            return RM_STATUS_OK;
        }
        case 4545:
            if (!sized(8))
                return bad_size();
            // A disconnect must name the same pair that was connected; another destination is
            // refused and the connection stays.
            if (!out.connected || word(v, 0) != 44 || word(v, 1) != out.destination)
                return refuse("not connected so");
            out.connected = false;
            return RM_STATUS_OK;
        case 4551:
            if (!sized(4))
                return bad_size();
            out.type = word(v, 0);
            return RM_STATUS_OK;
        case 4546: return sized(4) ? store() : bad_size();
        case 4548:
            if (!sized(4))
                return bad_size();
            // Forgets a half-received packet and any header bytes still to be skipped, while the
            // connection itself stays.
            out.in_pes = false;
            out.header_skip = 0;
            return RM_STATUS_OK;
        default:
            return refuse("unknown property");
        }
    }

    switch (module) {
    case 54:
        return clock_generator_set(call, property, v, size);
    case 3:
        if (property == 6013) {
            if (!sized(8))
                return bad_size();
            // The surface is valid only while the video decoder is open, as its address is derived
            // from the decoder's memory block.
            if (!video.opened || word(v, 0) != video.memory_address + 0x1000)
                return refuse("not a decoder's surface");
            return store();
        }
        break;
    case 25:
        if (property == 4102)
            return region(module25_needed);
        // The smallest length depends on the last profile asked for with 26/4133: 0x200000 bytes
        // for WMV, otherwise a single byte.
        if (property == 4101)
            return region(module25_4101_needed);
        break;
    case 27:
        switch (property) {
        case 4176: return region(module27_needed);
        // Both a one-byte and a four-byte flag are accepted, and the value is stored in the size
        // it came in.
        case 4159: return sized(1) || sized(4) ? store() : bad_size();
        case 4158:
            if (!sized(4))
                return bad_size();
            if (word(v, 0) == 0)
                return refuse("sample rate 0");
            return store();
        case 4186: return sized(24) ? store() : bad_size();
        default: break;
        }
        break;
    case 42:
        if (property == 4386) {
            if (!sized(36))
                return bad_size();
            // The reset must come before configured is set, because it clears that flag along with
            // the time and the speed. The clock's rate and lead survive it.
            stc.reset();
            stc.configured = true;
            // Word 2 gives the clock base, and 0 there selects 90000.
            clock_base = word(v, 2) != 0 ? word(v, 2) : 90000;
            return store();
        }
        // Starting, stopping and changing the speed need a clock set up by 4386. The reset through
        // 4389 is left out of this check and works at any time.
        if (!stc.configured && (property == 4397 || property == 4398 || property == 4399))
            return refuse("clock not set up");
        switch (property) {
        case 4397:
            if (!sized(0))
                return bad_size();
            clock_runs(call);
            return RM_STATUS_OK;
        case 4398:
            if (!sized(0))
                return bad_size();
            clock_stopped(call);
            return RM_STATUS_OK;
        case 4399:
            if (!sized(24))
                return bad_size();
            // The speed is the fraction word 0 over word 1. A numerator of 0 is allowed and makes
            // the clock stand still.
            if (word(v, 1) == 0)
                return refuse("speed with denominator 0");
            stc.set_speed(word(v, 0), word(v, 1), sim_now);
            return RM_STATUS_OK;
        case 4389:
            if (!sized(4))
                return bad_size();
            // This also clears configured, so the clock has to be set up with 4386 again before it
            // can be started, stopped or given a speed.
            stc.reset();
            return RM_STATUS_OK;
        default:
            break;
        }
        break;
    case 44:
        switch (property) {
        case 4441: {
            if (!sized(56))
                return bad_size();
            if (demux.opened)
                return refuse("demux task already open");
            const uint32_t address = word(v, 9);
            const uint32_t length = word(v, 10);
            // The size query 44/4440 must come first. It stores {0, need}, so the size is in word
            // 1 here, while the decoder queries store theirs in word 0.
            const auto needed = stored.find(property_key(44, 4440));
            if (needed == stored.end() || length < word(needed->second.data(), 1) || !dram_holds(address, length))
                return refuse("memory is not an allocated block of the size asked for by 4440");
            // Nothing is changed until all checks have passed, so a refused open leaves the task
            // closed and the block without a new holder.
            demux.opened = true;
            demux.memory_address = address;
            demux.memory_size = length;
            attach(address, "demux task");
            return store();
        }
        case 4442:
            if (!sized(4))
                return bad_size();
            // The block has to be released before the task is reset below, since the reset loses
            // its address.
            if (demux.opened)
                detach(demux.memory_address);
            section_close();
            drop_queue();
            {
                // The reset drops the filters, the outputs and their connections, but the counters
                // are carried over, so they keep counting across a close and reopen.
                const DemuxCounters counters = demux.count;
                demux = Demux{};
                demux.count = counters;
            }
            return RM_STATUS_OK;
        case 4444: {
            if (!sized(4))
                return bad_size();
            if (!demux.opened)
                return refuse("demux task not open");
            const uint32_t command = word(v, 0);
            // Command 0 runs the task and 2 stops it and empties the queue. Command 1 changes
            // nothing here but is accepted and raises the event like the others.
            if (command == 0) {
                demux.running = true;
            } else if (command == 2) {
                demux.running = false;
                drop_queue();
                // The rest of an unfinished PES packet may have gone with the queue, so each
                // output must wait for a new packet to start.
                for (auto &[m, out] : demux.outputs)
                    out.in_pes = false;
            } else if (command != 1) {
                return refuse("unknown command");
            }
            raise(44, 1);
            return RM_STATUS_OK;
        }
        case 4447: case 4494: return sized(8) ? store() : bad_size();
        case 4493: return sized(4) ? store() : bad_size();
        case 4462: {
            if (!sized(16))
                return bad_size();
            const uint32_t slot = word(v, 0);
            // A slot is usable only after a get of 44/4459 has reserved it. The range test comes
            // before the array access and must stay there.
            if (!demux.opened || slot >= Demux::slots || !demux.filters[slot].reserved)
                return refuse("not a reserved filter slot");
            // The PID is a 16-bit value at byte 4, and transport stream PIDs have 13 bits, which
            // makes 0x1FFF the highest.
            uint16_t pid = 0;
            std::memcpy(&pid, v + 4, 2);
            if (pid > 0x1FFF)
                return refuse("PID out of range");
            PidFilter &f = demux.filters[slot];
            f.pid = pid;
            f.kind = word(v, 3);
            // A configured filter is not enabled yet; that takes a separate 4464.
            f.configured = true;
            return RM_STATUS_OK;
        }
        case 4466: case 4464: case 4465: case 4461: {
            // 4466 carries the slot and the outputs, the other three only the slot.
            if (!sized(property == 4466 ? 8 : 4))
                return bad_size();
            const uint32_t slot = word(v, 0);
            if (!demux.opened || slot >= Demux::slots || !demux.filters[slot].reserved)
                return refuse("not a reserved filter slot");
            PidFilter &f = demux.filters[slot];
            if (property == 4466) {
                f.outputs = word(v, 1);
            } else if (property == 4464) {
                // A filter can be enabled only after 4462 has given it a PID, whereas disabling it
                // has no such condition.
                if (!f.configured)
                    return refuse("filter has no PID");
                f.enabled = true;
            } else if (property == 4465) {
                f.enabled = false;
            } else {
                // 4461 puts the whole slot back to its defaults, so PID, outputs and the enabled
                // state are all lost.
                f = PidFilter{};
            }
            return RM_STATUS_OK;
        }
        case 4115: {
            if (!sized(64))
                return bad_size();
            if (!demux.opened)
                return refuse("demux task not open");
            // The end marker goes through the input queue behind the data already waiting there,
            // so the end is not reached ahead of that data.
            InputItem marker;
            marker.eos = true;
            marker.eos_output = word(v, 2) & 0xFFFF;
            demux.input.push_back(marker);
            advance_to(sim_now);
            return RM_STATUS_OK;
        }
        default:
            break;
        }
        break;
    case 26:
    case 28: {
        Decoder &d = *decoder(module);
        const bool is_video = module == 26;
        if ((is_video && property == 4135) || (!is_video && (property == 4188 || property == 4223))) {
            // The open record: its size, where the memory block and the
            // bitstream buffer size are in it, and the query it answers.
            const bool pro = property == 4223;
            // The expected size is 72 bytes for video, 64 for property 4223 and 40 for 4188.
            if (!sized(is_video ? 72 : pro ? 64 : 40))
                return bad_size();
            if (d.opened)
                return refuse("decoder already open");
            // The block's address and length are words 16 and 17 of the video record, 14 and 15 of
            // the one for 4223, and 6 and 7 of the one for 4188.
            const uint32_t address = word(v, is_video ? 16 : pro ? 14 : 6);
            const uint32_t length = word(v, is_video ? 17 : pro ? 15 : 7);
            const auto needed = stored.find(property_key(module, is_video ? 4134 : pro ? 4222 : 4187));
            // Without an earlier size query the need becomes UINT32_MAX, which no allocated block
            // can meet, so the open is refused.
            const uint32_t need = needed == stored.end() ? UINT32_MAX : word(needed->second.data(), 0);
            if (length < need || !dram_holds(address, length))
                return refuse("memory is not an allocated block of the size the decoder asked for");
            // For WMV the order is therefore the profile query 26/4133, the region 25/4101, and
            // only then this open.
            if (is_video && d.profile_codec == wmv_codec && memory_regions[4101].size() != 8)
                return refuse("WMV needs its region of module 25 (4101) first");
            d.opened = true;
            d.memory_address = address;
            d.memory_size = length;
            // The bitstream buffer size is word 1 for video and for 4223, and word 2 for 4188. A
            // bitstream_limit other than 0 can only lower it: 65536 asked for with a limit of
            // 32768 gives 32768.
            d.capacity = word(v, is_video || pro ? 1 : 2);
            if (Soc::get().bitstream_limit != 0)
                d.capacity = std::min(d.capacity, Soc::get().bitstream_limit);
            // Clears the stream state, so the newly opened decoder starts with nothing queued.
            d.flush();
            attach(address, is_video ? "video decoder" : "audio decoder");
            return store();
        }
        // Closing what is not open, and switching the audio output off,
        // succeed: a teardown after a half-done set-up gets its memory back.
        if ((is_video && property == 4106) || (!is_video && (property == 4191 || property == 4197))) {
            if (!sized(4))
                return bad_size();
            // 4197 is only stored; the decoder stays as it is and its connections are kept.
            if (property == 4197)
                return store();
            // A decoder that is not open holds no block, so there is nothing to release.
            if (d.opened)
                detach(d.memory_address);
            d.close();
            // Outputs feeding this decoder lose their connection, so after a reopen each must be
            // connected again with 4544.
            for (auto &[m, out] : demux.outputs)
                if (out.connected && out.destination == module)
                    out.connected = false;
            return RM_STATUS_OK;
        }
        // Everything below needs an open decoder; the close above comes first so that it works
        // without one.
        if (!d.opened)
            return refuse("decoder not open");
        if ((is_video && property == 4108) || (!is_video && property == 4193)) {
            if (!sized(4))
                return bad_size();
            const uint32_t command = word(v, 0);
            // Video takes commands 0 to 5 and audio 1 to 7.
            if (command > 7 || (is_video && command > 5) || (!is_video && command == 0))
                return refuse("unknown command");
            // Video command 1 needs the codec from 4136 first, and for H.264 the time base from
            // 4113 as well.
            if (is_video && command == 1 && !d.codec_set)
                return refuse("configure before the codec was set");
            // H.264 time stamps mean nothing to the decoder without a time base.
            if (is_video && command == 1 && d.codec == h264_codec && stored.count(property_key(module, 4113)) == 0)
                return refuse("H.264 configured before its time base (4113) was set");
            decoder_command(d, command);
            return RM_STATUS_OK;
        }
        switch (property) {
        case 4115:
        case 4114:
            // The marker record is 64 bytes for 4115 and 8 for 4114; only its first word is
            // checked.
            if (!sized(property == 4115 ? 64 : 8))
                return bad_size();
            if (!end_marker_known(word(v, 0)))
                return refuse("not an end-of-stream marker");
            // Markers set on the decoder itself belong to a stream fed
            // straight to it, even one that never got a payload.
            d.direct = true;
            // From here on eos_ready() holds as soon as no unit is waiting to be shown, unless the
            // end was already reported.
            d.eos_marked = true;
            advance_to(sim_now);
            return store();
        default:
            break;
        }
        if (is_video) {
            switch (property) {
            case 4136:
                if (!sized(4))
                    return bad_size();
                // A profile_codec of 0 means that no profile was asked for, and then any codec
                // number is taken.
                if (d.profile_codec != 0 && word(v, 0) != d.profile_codec)
                    return refuse("not the codec of the profile the decoder was sized for (4133)");
                d.codec = word(v, 0);
                d.codec_set = true;
                return store();
            case 4113:
                if (!sized(8))
                    return bad_size();
                if (word(v, 0) == 0 || word(v, 1) == 0)
                    return refuse("a time base needs both its words");
                return store();
            case 4117: {
                if (!sized(12))
                    return bad_size();
                // The record is judged against the decoder's present state, so the result can
                // depend on what was set before.
                const std::string why = wmv_sequence_problem(d, v);
                if (!why.empty())
                    return refuse(why);
                // An empty sequence record is accepted and stored, but it leaves the decoder
                // counted as having no sequence.
                d.sequence_set = !wmv_sequence_empty(v);
                return store();
            }
            default: break;
            }
        } else {
            switch (property) {
            case 4196:
                if (!sized(4))
                    return bad_size();
                d.format = word(v, 0);
                // For audio the format number plays the part of the codec, so setting it also sets
                // codec_set.
                d.codec_set = true;
                return store();
            case 4212: return sized(28) ? store() : bad_size();
            case 4213: {
                if (!sized(332))
                    return bad_size();
                // As with the WMV record, a refused format record leaves format_set and the stored
                // value unchanged.
                const std::string why = wma_format_problem(d, v);
                if (!why.empty())
                    return refuse(why);
                d.format_set = true;
                return store();
            }
            case 4228: return sized(1) ? store() : bad_size();
            default: break;
            }
        }
        break;
    }
    default:
        break;
    }
    // Reached by each break above, so a new property has to return from its own case to be
    // accepted.
    return refuse("unknown property");
}

// Turns a command number into a run state. The numbers differ by decoder: 3 plays video but stops
// audio, where 1 plays, and 2 stops video. Command 5 scans, for video only. Other commands change
// no state and only raise the event.
void RUA::decoder_command(Decoder &d, uint32_t command)
{
    const bool video_decoder = d.video;
    const uint32_t play = video_decoder ? 3 : 1;
    const uint32_t stop = video_decoder ? 2 : 3;
    if (command == play || (video_decoder && command == 5)) {
        d.run = command == 5 ? Run::scanning : Run::playing;
        // What reached the buffer while stopped is from before the stop.
        d.held = 0;
        // A decoder that starts takes the clock along: it is set again from
        // the first picture or frame that arrives.
        stc.rearm(sim_now);
        // A rearmed clock waits for the next unit to arrive. Units already queued would wait for
        // that too, so the clock is locked to the first of them at once.
        if (d.has_pending())
            stc.lock(d.first_pending_pts(), sim_now);
    } else if (command == stop) {
        // Stopping drops the units decoded but not yet shown. The clock is left alone here.
        d.run = Run::stopped;
        d.flush();
    }
    // The event is raised on the decoder's own module for each command, including those that
    // changed nothing.
    raise(d.module, 1);
}

// Follows the same pattern as set_property: section_get first, then a switch whose breaks end in
// the refusal. Some reads have effects of their own: reading a time can let simulated time pass,
// and reading 44/4459 reserves a filter slot.
RMstatus RUA::get_property(Call &call, uint32_t module, uint32_t property, uint8_t *v, uint32_t size)
{
    auto refuse = [&](const std::string &why) {
        call.note(std::to_string(module) + "/" + std::to_string(property) + ": " + why);
        return RM_STATUS_ERROR;
    };
    auto sized = [&](uint32_t n) { return size == n && v != nullptr; };
    auto bad_size = [&] { return refuse("wrong value size " + std::to_string(size)); };
    // Reading a time is how a program waits for the picture on display: a
    // virtual clock lets the hardware run to its next change meanwhile.
    auto time_poll = [&] { idle(); };
    if (auto handled = section_get(call, module, property, v, size))
        return *handled;

    switch (module) {
    case 54:
        return clock_generator_get(call, property, v, size);
    case 6:
        if (property == 6060) {
            if (!sized(8))
                return bad_size();
            // The wait must come before the read, so that the answer includes a picture shown by
            // that vsync.
            idle_until_vsync();
            // Times are kept in 90 kHz ticks and answered in 45 kHz ones: 90000 ticks, one second,
            // reads as 45000.
            put_u64(v, video.shown_pts / 2);
            return RM_STATUS_OK;
        }
        break;
    case 25:
    case 27: {
        if ((module == 25 && property != 4102 && property != 4101) || (module == 27 && property != 4176))
            break;
        if (!sized(8))
            return bad_size();
        const auto it = memory_regions.find(static_cast<uint32_t>(property_key(module, property)));
        // A region that is set is answered as {address, size}; otherwise the address is 0 and the
        // second word tells how much to ask for.
        if (it != memory_regions.end() && it->second.size() == 8) {
            std::memcpy(v, it->second.data(), 8);
        } else {
            // Only 25/4102 names its size here. For 25/4101 and 27/4176 the second word is 0, and
            // module 27's size comes from the exchange 27/4175.
            const uint32_t needed = module == 25 && property == 4102 ? module25_needed : 0;
            put_words(v, 8, {0, needed});
        }
        return RM_STATUS_OK;
    }
    case 26:
    case 28: {
        Decoder &d = *decoder(module);
        if (property == 4128) {
            if (!sized(8))
                return bad_size();
            // The idling comes first, so a program polling in a loop sees the time move on.
            time_poll();
            put_u64(v, d.decoded_pts / 2);
            return RM_STATUS_OK;
        }
        if (property == 4114) {
            if (!sized(8))
                return bad_size();
            // The count of stream ends is cut to 32 bits and the second word is 0.
            put_words(v, 8, {static_cast<uint32_t>(d.count.eos), 0});
            return RM_STATUS_OK;
        }
        if (module == 26 && property == 6019) {
            if (!sized(4))
                return bad_size();
            // Answers 0 while the decoder is closed. Otherwise this is the address to pass to
            // 6/6019, 3/6013 and 3/6015.
            put_words(v, 4, {d.opened ? d.memory_address + 0x1000 : 0});
            return RM_STATUS_OK;
        }
        break;
    }
    case 44:
        if (property == 4459) {
            if (!sized(4))
                return bad_size();
            if (!demux.opened)
                return refuse("demux task not open");
            // Hands out the lowest slot not yet reserved. With slots 0 and 2 taken, the answer is
            // 1. The slot stays taken until 4461 resets it or the task is closed.
            for (uint32_t s = 0; s < Demux::slots; ++s)
                if (!demux.filters[s].reserved) {
                    demux.filters[s].reserved = true;
                    put_words(v, 4, {s});
                    return RM_STATUS_OK;
                }
            return refuse("no free filter slot");
        }
        break;
    default:
        break;
    }
    return refuse("unknown property");
}

// Answers queries that take an input record. The size queries also remember their result, and the
// matching open in set_property compares the offered block with it, so each open needs its query
// first. Answering bad input with a 1 in the first word still returns RM_STATUS_OK.
RMstatus RUA::exchange_property(Call &call, uint32_t module, uint32_t property, const uint8_t *in,
                                uint32_t in_size, uint8_t *out, uint32_t out_size)
{
    auto refuse = [&](const std::string &why) {
        call.note(std::to_string(module) + "/" + std::to_string(property) + ": " + why);
        return RM_STATUS_ERROR;
    };
    auto sized = [&](uint32_t in_n, uint32_t out_n) {
        return in_size == in_n && out_size == out_n && in != nullptr && out != nullptr;
    };
    auto bad_size = [&] { return refuse("wrong value sizes"); };
    // Replaces the earlier answer, so an open is measured against the latest successful query.
    auto remember = [&](std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> &s = stored[property_key(module, property)];
        s.assign(words.size() * 4, 0);
        put_words(s.data(), static_cast<uint32_t>(s.size()), words);
    };
    if (auto handled = section_exchange(call, module, property, in, in_size, out, out_size))
        return *handled;

    switch (module) {
    case 3:
        if (property == 6015) {
            if (!sized(4, 8))
                return bad_size();
            if (!video.opened || word(in, 0) != video.memory_address + 0x1000)
                return refuse("not a decoder's surface");
            // The time is halved to 45 kHz ticks as in get_property and cut to 32 bits. This read
            // does not idle first.
            put_words(out, 8, {static_cast<uint32_t>(video.shown_pts / 2), 0});
            return RM_STATUS_OK;
        }
        if (property == 6262) {
            if (!sized(4, 80))
                return bad_size();
            // Only the first seven words are filled in afterwards, so the rest of the 80 bytes
            // must be cleared here. The format code is echoed, and the other values are the same
            // for every code.
            std::memset(out, 0, 80);
            // Format code, active size, frame rate and total size of the
            // standard format asked for.
            put_words(out, 80, {word(in, 0), 1920, 1080, 50, 2640, 1125, 74250000});
            return RM_STATUS_OK;
        }
        if (property == 1033) {
            // The outputs' description of a standard format (for the
            // decoder-control library's outports): format code, active
            // size, frame rate, then zeros.
            if (!sized(4, 120))
                return bad_size();
            // Four words are filled in; clearing first gives the zeros after them.
            std::memset(out, 0, 120);
            put_words(out, 120, {word(in, 0), 1920, 1080, 50});
            return RM_STATUS_OK;
        }
        break;
    case 12:
        if (property == 6067) {
            if (!sized(4, 4))
                return bad_size();
            const auto &sources = displays[12].sources;
            // The answer is the source's position in the list from 12/6066. The second source
            // gives 1, which makes its mixer input module 0x1000C. If a source is listed twice,
            // the first position is answered.
            const auto it = std::find(sources.begin(), sources.end(), word(in, 0));
            if (it == sources.end())
                return refuse("not a source of the mixer");
            put_words(out, 4, {static_cast<uint32_t>(it - sources.begin())});
            return RM_STATUS_OK;
        }
        break;
    case 27:
        if (property == 4175) {
            if (!sized(8, 4))
                return bad_size();
            put_words(out, 4, {module27_needed});
            return RM_STATUS_OK;
        }
        break;
    case 44:
        if (property == 4518)
            return demux_time(call, in, in_size, out, out_size);
        if (property == 4440) {
            if (!sized(24, 8))
                return bad_size();
            const uint32_t buffer = word(in, 1);
            const uint32_t outputs = word(in, 2);
            const uint32_t sections = word(in, 3);
            // A zero here is reported by a 1 in the first word while the call succeeds. Nothing is
            // remembered, so the size from an earlier query still counts.
            if (buffer == 0 || outputs == 0) {
                put_words(out, 8, {1, 0});
                return RM_STATUS_OK;
            }
            // For a buffer of 65536 bytes, 4 outputs and 8 sections this is 65536 + 4 * 8 * 64 =
            // 67584.
            const uint32_t need = buffer + outputs * sections * 64;
            // Stored in the same layout as the reply, since opening the task reads word 1.
            remember({0, need});
            put_words(out, 8, {0, need});
            return RM_STATUS_OK;
        }
        break;
    case 26:
        if (property == 4133) {
            if (!sized(24, 12))
                return bad_size();
            const uint32_t codec = word(in, 0);
            const uint32_t width = word(in, 4);
            const uint32_t height = word(in, 5);
            // Width and height must lie between 1 and 4096, which also keeps the product in
            // frame_bytes within 32 bits.
            if ((codec != mpeg_video_codec && codec != wmv_codec && codec != h264_codec) || width == 0 ||
                height == 0 || width > 4096 || height > 4096)
                return refuse("unsupported profile");
            // The profile is kept before the decoder is opened: 26/4135 uses it to demand the WMV
            // region, and 26/4136 refuses a codec that differs from it.
            video.profile_codec = codec;
            video.profile_width = width;
            video.profile_height = height;
            // WMV needs a further region of module 25 (4101); the others none.
            const uint32_t extra = codec == 6 ? 0x200000 : 0;
            // Without an extra region the minimum is 1 rather than 0, so a region of length 0 is
            // still refused.
            module25_4101_needed = extra != 0 ? extra : 1;
            put_words(out, 12, {frame_bytes(width, height), 4, extra});
            return RM_STATUS_OK;
        }
        if (property == 4134) {
            if (!sized(32, 12))
                return bad_size();
            // Words 1 and 3 must both be nonzero; otherwise no size is answered or remembered.
            if (word(in, 1) == 0 || word(in, 3) == 0) {
                put_words(out, 12, {1, 0, 0});
                return RM_STATUS_OK;
            }
            // With words 1, 2, 3, 5 and 6 being 1048576, 4096, 16, 4 and 2, this gives 1048576 +
            // 4096 + 64 + 512 = 1053248.
            const uint32_t need = word(in, 1) + word(in, 2) + word(in, 3) * 4 + word(in, 5) * word(in, 6) * 64;
            // The size is stored as a single word, although the reply has it in its third, because
            // the open reads word 0.
            remember({need});
            put_words(out, 12, {0, 0, need});
            return RM_STATUS_OK;
        }
        break;
    case 28:
        if (property == 4222) {
            // The WMA Pro decoder's query: bitstream buffer (word 1) and
            // working memory (words 2, 5, 6).
            if (!sized(32, 12))
                return bad_size();
            if (word(in, 1) == 0) {
                put_words(out, 12, {1, 0, 0});
                return RM_STATUS_OK;
            }
            // With words 1, 2, 5 and 6 being 32768, 16, 2 and 4096, this gives 32768 + 1024 + 8192
            // = 41984.
            const uint32_t need = word(in, 1) + word(in, 2) * 64 + word(in, 5) * word(in, 6);
            remember({need});
            put_words(out, 12, {0, 0, need});
            return RM_STATUS_OK;
        }
        if (property == 4187) {
            if (!sized(16, 8))
                return bad_size();
            // Word 2 is the part that may not be 0; words 0 and 1 may be, and then add nothing.
            if (word(in, 2) == 0) {
                put_words(out, 8, {1, 0});
                return RM_STATUS_OK;
            }
            // With words 0, 1 and 2 being 4, 1024 and 8192, this gives 8192 + 4096 = 12288, the
            // least that 28/4188 accepts afterwards.
            const uint32_t need = word(in, 2) + word(in, 0) * word(in, 1);
            remember({need});
            put_words(out, 8, {0, need});
            return RM_STATUS_OK;
        }
        break;
    default:
        break;
    }
    return refuse("unknown property");
}
