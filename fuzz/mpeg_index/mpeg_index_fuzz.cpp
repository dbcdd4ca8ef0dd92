// The index pass over any transport packets: start codes, adaptation fields,
// PES headers and presentation times in any order and of any length. The
// video PID comes from the input's first two bytes.
#include <cstring>
#include <memory>

#include "../fuzz_input.h"
#include "mpeg_index.h"

using mpeg_scan::index_builder;
using mpeg_scan::index_entry;
using mpeg_scan::max_entries;
using mpeg_scan::packet_size;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto entries = std::make_unique<index_entry[]>(max_entries);
    FuzzInput in(data, size);
    const uint16_t pid = in.u16() & 0x1fff;
    uint32_t count = 0;
    index_builder builder(pid, entries.get(), &count);
    // Packets are read whole into a buffer of their size, as the pass does.
    while (in.left() >= packet_size) {
        auto packet = std::make_unique<uint8_t[]>(packet_size);
        std::memcpy(packet.get(), in.here(), packet_size);
        in.take(packet_size);
        if (!builder.add(packet.get()))
            break;
    }
    for (uint32_t i = 0; i < count && i < max_entries; ++i)
        (void)entries[i].byte_count;
    return 0;
}
