// The decoder-control stand-in's reading of the two tables a program hands
// it to parse (DCCParsePAT, DCCParsePMT): the checks of a whole section
// (table id, syntax bit, a length that is exactly what was delivered,
// the CRC) and the fields the results carry. Untraced and without any
// platform call, so that the file-player stand-in reads a stream's tables
// with the same rules the decoder-control library applies.
#ifndef DCCSIM_PSI_H
#define DCCSIM_PSI_H

#include <cstdint>
#include <string>

#include "dcc.h"

namespace dccsim {

// Why a section is not a whole table_id table of at least least_length
// (its length field), or empty when it is one.
std::string check_table(const uint8_t *section, uint32_t size, uint8_t table_id, uint32_t least_length);

// Bit 0 of the mode byte the parsers report for the entry's filter byte 5:
// the masked bits as given.
inline constexpr uint8_t parsed_filter_mode = 1;

// Each fills result from one whole section and returns empty, or returns
// why the section is refused and leaves result cleared (no programmes, no
// streams).
std::string parse_pat(const uint8_t *section, uint32_t size, DCCPATResult &result);
std::string parse_pmt(const uint8_t *section, uint32_t size, DCCPMTResult &result);

} // namespace dccsim

#endif
