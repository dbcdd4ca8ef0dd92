// The stand-in main application's answers: what it writes into the result
// area and the reply for one request, built from a fixture document.
#ifndef MAINAPP_ANSWERS_H
#define MAINAPP_ANSWERS_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "www_records.h"

namespace mainapp {

struct Answer {
    bool reply = true;                      // false: the request gets no reply
    std::int32_t status = 1;                // reply status
    std::int32_t reply_code = 0;            // command code of the reply record
    std::int32_t area_code = 0;             // command code written into the area
    bool write_area = true;                 // false: the area is left as it is
    std::vector<unsigned char> payload;     // payload_size bytes
    std::size_t payload_used = 0;           // bytes from the start that may be non-zero
};

// The fixture section that answers command `code` ("channel_list", ...), or
// "" for a code the application does not know.
std::string section_name(std::int32_t code);

// Builds the answer to `request` from `fixture` into `a` (whose payload
// buffer is reused). Throws std::exception with a message when the fixture
// does not fit the command.
void build_answer(const nlohmann::json &fixture, const www_msg &request, Answer &a);

// The raw form of a text: `prefix` then the UTF-16LE form of the UTF-8
// `text`, cut at whole characters to `width` bytes.
std::vector<unsigned char> raw_text(const std::string &text, const std::vector<unsigned char> &prefix,
                                    std::size_t width);

} // namespace mainapp

#endif
