// The two tables play_ts_pids reads: the programme association table (PAT)
// and the programme map table (PMT). Pure functions over one section as
// the demux task delivered it: every field is read only after its offset
// has been checked against the section's own length and against the size
// of the buffer it came in, whatever the section claims.
#ifndef PLAY_TS_PIDS_PSI_H
#define PLAY_TS_PIDS_PSI_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "media/ts.h"

namespace psi {

inline constexpr uint8_t pat_table_id = media::ts::pat_table_id;
inline constexpr uint8_t pmt_table_id = media::ts::pmt_table_id;
// Both tables are PSI sections: their length field stays below 0x3FE.
inline constexpr uint32_t max_section_length = media::ts::max_section_length;
inline constexpr uint16_t pid_mask = media::ts::pid_mask;

// The PID of the first programme's PMT: the first entry whose programme
// number is not 0 (0 names the network information PID). Nothing when the
// section is no PAT, has no such entry, or that entry's PID is 0.
std::optional<uint16_t> first_pmt_pid(std::span<const uint8_t> section);

struct es_entry {
    uint8_t stream_type;
    uint16_t pid;
};

// A PMT section has room for fewer entries than this (5 bytes each).
inline constexpr std::size_t max_es_entries = 256;

struct pmt {
    std::array<es_entry, max_es_entries> streams;
    std::size_t count = 0;
};

// The elementary streams of a PMT that is complete in one section
// (section number and last section number 0). Nothing when the section is
// no such PMT, or its programme information runs past the end of the
// section. The walk over the entries stops at an entry that does not lie
// wholly (with its descriptors) inside the section and the buffer; the
// entries before it are kept.
std::optional<pmt> parse_pmt(std::span<const uint8_t> section);

// The name printed for a stream type; the empty text for a type not known.
const char *stream_type_name(uint8_t stream_type);

} // namespace psi

#endif
