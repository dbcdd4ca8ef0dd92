/*
 * Checks one complete PAT or PMT section and unpacks its fields into a fixed-size result record.
 * Both parsers clear the record, let check_table vouch for the table id, length and CRC, and then
 * walk the entries between the header and the four CRC bytes. An empty string means success and
 * any other string is the reason for refusal, so callers must test it before they use the record.
 * No state is kept between calls.
 */
#include "psi.h"

#include <cstring>

#include "media/crc32.h"
#include "media/ts.h"

namespace dccsim {

std::string check_table(const uint8_t *d, uint32_t size, uint8_t table_id, uint32_t least_length)
{
    if (d == nullptr || size < 3)
        return "no section";
    if (d[0] != table_id)
        return "table id " + std::to_string(d[0]);
    if ((d[1] & 0x80) == 0)
        return "not a long section";
    const uint32_t length = ((d[1] & 0x0F) << 8) | d[2];
    // The length field counts the bytes after itself, so three more make the section: length 13
    // needs size 16.
    if (length > 1021 || length + 3 != size)
        return "length " + std::to_string(length) + " does not fit " + std::to_string(size) + " bytes";
    if (length < least_length)
        return "too short";
    // The stored CRC is part of the checked bytes, so an intact section leaves a remainder of
    // zero.
    if (media::section_crc32(d, size) != 0)
        return "wrong CRC";
    return {};
}

std::string parse_pat(const uint8_t *section, uint32_t size, DCCPATResult &result)
{
    std::memset(&result, 0, sizeof result);
    std::string wrong = check_table(section, size, media::ts::pat_table_id, 9);
    const uint32_t length = size >= 3 ? ((section[1] & 0x0F) << 8 | section[2]) : 0;
    // Nine bytes of the length are header rest and CRC, and each programme takes four: 9 is an
    // empty list, 13 one programme, 15 is cut. Testing wrong first keeps the subtraction from
    // going below zero.
    if (wrong.empty() && (length - 9) % 4 != 0)
        wrong = "programme list cut";
    if (!wrong.empty())
        return wrong;
    // Filled apart from result, so a refusal in the middle of the list leaves result cleared.
    DCCPATResult r{};
    for (uint32_t at = 8; at + 4 <= size - 4; at += 4) {
        const uint16_t number = static_cast<uint16_t>(section[at] << 8 | section[at + 1]);
        const uint16_t pid = static_cast<uint16_t>((section[at + 2] & 0x1F) << 8 | section[at + 3]);
        if (number == 0)
            continue;   // the network information table, no programme
        if (r.program_count == DCC_PAT_PROGRAMS)
            return "more than 30 programmes";
        r.program_number[r.program_count] = number;
        r.pmt_pid[r.program_count] = pid;
        ++r.program_count;
    }
    r.transport_stream_id = static_cast<uint16_t>(section[3] << 8 | section[4]);
    // Five bits above the lowest one: C3 hex gives version 1.
    r.version = (section[5] >> 1) & 0x1F;
    r.filter_mode = parsed_filter_mode;
    result = r;
    return {};
}

std::string parse_pmt(const uint8_t *section, uint32_t size, DCCPMTResult &result)
{
    // The result is big: built in place, and cleared again on a refusal.
    std::memset(&result, 0, sizeof result);
    // Length 13 means at least 16 bytes, which covers the fixed header up to section[11] and the
    // CRC.
    const std::string wrong = check_table(section, size, media::ts::pmt_table_id, 13);
    if (!wrong.empty())
        return wrong;
    const uint32_t end = size - 4;   // the CRC
    const uint32_t info = (section[10] & 0x0F) << 8 | section[11];
    if (12 + info > end)
        return "programme information beyond the section";
    uint32_t at = 12 + info;
    while (at < end) {
        if (at + 5 > end) {
            std::memset(&result, 0, sizeof result);
            return "stream entry cut";
        }
        const uint32_t es_info = (section[at + 3] & 0x0F) << 8 | section[at + 4];
        // Both limits are tested before the entry is stored, so neither the section nor the arrays
        // are overrun.
        if (at + 5 + es_info > end || result.stream_count == DCC_PMT_STREAMS) {
            std::memset(&result, 0, sizeof result);
            return "stream entry beyond the section or more than 100 streams";
        }
        result.stream_type[result.stream_count] = section[at];
        result.pid[result.stream_count] = static_cast<uint16_t>((section[at + 1] & 0x1F) << 8 | section[at + 2]);
        ++result.stream_count;
        // An entry with 6 descriptor bytes moves at on by 11.
        at += 5 + es_info;
    }
    result.program_number = static_cast<uint16_t>(section[3] << 8 | section[4]);
    result.pcr_pid = static_cast<uint16_t>((section[8] & 0x1F) << 8 | section[9]);
    result.version = (section[5] >> 1) & 0x1F;
    result.filter_mode = parsed_filter_mode;
    return {};
}

} // namespace dccsim
