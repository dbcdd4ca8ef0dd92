// Sections of the demux task: PSI sections put together from the transport
// packets of a PID, matched against a section filter, and handed to the
// program through the receive pool of a demux output.
//
// The pieces are kept apart so that each can be used (and tested) alone:
// the filter match and the assembler are plain functions of the bytes they
// are given; SectionState is what the demux task holds for them.
#ifndef SOC_SIM_SECTIONS_H
#define SOC_SIM_SECTIONS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "media/soc_names.h"

namespace socsim {

inline constexpr uint32_t section_filter_slots = 16;
// Demux output type (M/4551) of an output that delivers sections.
inline constexpr uint32_t section_output_type = SOC_OUTPUT_TYPE_SECTIONS;
// Event bit of module 44: a section is ready in a receive pool.
inline constexpr uint32_t event_section_ready = SOC_EVENT_SECTION_READY;
// A section header is three bytes; its length field counts what follows,
// at most 4093 bytes (private sections; PSI tables stay below 1021).
inline constexpr std::size_t section_header_size = 3;
inline constexpr uint32_t max_section_length = 4093;
// Filter bytes: byte 0 is the table id, bytes 1 to 11 the section bytes
// after the length field (3 to 13).
inline constexpr std::size_t filter_depth = 12;

// Match modes of a filter byte (44/4457).
enum : uint8_t { filter_mode_equal = SOC_FILTER_MODE_EQUAL, filter_mode_differ = SOC_FILTER_MODE_DIFFER };

// A section filter slot (44/4455, 44/4457). A section passes when every
// masked bit of the "equal" bytes is as given and, if any byte is in the
// "differ" mode, at least one masked bit of those differs.
struct SectionFilter {
    bool reserved = false;
    bool configured = false;
    std::array<uint8_t, filter_depth> value{};
    std::array<uint8_t, filter_depth> mask{};
    std::array<uint8_t, filter_depth> mode{};

    bool matches(std::span<const uint8_t> section) const;
};

// Puts together the sections carried by the transport packets of one PID:
// the pointer field of a packet that starts a section, sections that go on
// over several packets, several sections in one packet, and stuffing (0xFF
// where a table id would be) up to the end of the packet. A packet out of
// continuity drops the section it would have continued; a repeated packet
// is ignored. A length beyond 4093 bytes is no section: what follows is
// skipped up to the next packet that starts one.
class SectionAssembler {
public:
    struct Counters {
        uint64_t sections = 0;     // complete
        uint64_t broken = 0;       // dropped unfinished (discontinuity, a new start, a bad pointer)
        uint64_t invalid = 0;      // impossible length
    };
    using Sink = std::function<void(std::span<const uint8_t> section)>;

    // The payload of one packet (after any adaptation field).
    void feed(const uint8_t *payload, std::size_t size, bool unit_start, uint8_t continuity, const Sink &sink);
    void reset();
    const Counters &counters() const { return count_; }

private:
    // Takes bytes into the section being built; true once it is complete.
    bool take(const uint8_t *&p, std::size_t &n);
    std::size_t wanted() const;
    void drop_partial();

    std::vector<uint8_t> buf_;
    bool in_section_ = false;
    bool invalid_ = false;
    std::optional<uint8_t> last_cc_;
    Counters count_;
};

// A demux output of type 1: where its sections go, and what became of
// them.
struct SectionOutput {
    bool buffers_set = false;                 // M/4540
    std::array<uint32_t, 5> buffer_record{};  // words 1 to 5 asked for by M/4539
    std::array<uint32_t, 2> block{};          // data block, index block (address)
    std::array<uint32_t, 2> block_size{};     // as M/4539 answered
    uint32_t ready_bit = 0;                   // M/4549: its bit in the ready mask 44/4449
    bool check_crc = false;                   // M/4550 byte 0, bit 0
    std::optional<uint32_t> filter;           // M/4546: its section filter
    uint64_t delivered = 0;
    uint64_t filtered = 0;                    // refused by the section filter
    uint64_t crc_errors = 0;
    uint64_t too_large = 0;                   // larger than a pool buffer
    uint64_t no_pool = 0;                     // the output has no receive pool
    uint64_t lost = 0;                        // every buffer of its pool taken
};

// The table filter of PID 0 (44/4470, 4474, 4472, 4473): its sections go
// to the first demux output (module 45).
struct TableFilter {
    bool set = false;
    uint16_t pid = 0;
    uint32_t kind = 0;
    bool enabled = false;
    std::optional<uint32_t> filter;           // 44/4472
    SectionAssembler assembler;
};

// What the section path did, kept over a close of the demux task for the
// instance summary.
struct SectionTotals {
    uint64_t packets = 0;      // packets that carried sections
    uint64_t delivered = 0;    // put into a receive pool
    uint64_t dropped = 0;      // refused by a section filter, a bad CRC, too large, no pool
    uint64_t lost = 0;         // the output's receive pool was full
    uint64_t broken = 0;       // unfinished or impossible, from the assemblers
};

struct SectionState {
    std::array<SectionFilter, section_filter_slots> filters{};
    std::array<SectionAssembler, 32> pid_assemblers{};  // one per PID filter slot
    TableFilter table;
    std::map<uint32_t, SectionOutput> outputs;           // by output module
    SectionTotals totals;
};

} // namespace socsim

#endif
