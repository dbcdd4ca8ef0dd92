// The form decoder on any request: the input is a query string or, when its
// first byte is odd, a POST body read from a descriptor with a stated
// length that may disagree with it; then the lookups the programs make.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../fuzz_input.h"
#include "cgic.h"
#include "form_data.h"

namespace {

void look_up_fields()
{
    char value[256];
    int number = 0;
    for (const char *name : {"cmd", "ch_num", "search_name", "link", "date", "event_id", ""}) {
        cgiFormString(name, value, sizeof value);
        cgiFormString(name, value, 1);
        cgiFormInteger(name, &number, -1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    const int stated = static_cast<int16_t>(in.u16());
    std::string text = in.rest();
    auto &form = box::cgi::request_form();
    form.clear();
    if ((mode & 1) == 0) {
        std::string query = text.c_str();   // the environment holds no zero byte
        box::cgi::load_request_form("GET", query.c_str(), nullptr, nullptr, -1);
    } else {
        int fd = memfd_create("body", 0);
        if (fd < 0)
            return 0;
        if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            lseek(fd, 0, SEEK_SET) == 0) {
            std::string length = (mode & 2) ? std::to_string(text.size()) : std::to_string(stated);
            const char *type = (mode & 4) ? "application/x-www-form-urlencoded" : "text/plain";
            box::cgi::load_request_form("POST", nullptr, type, length.c_str(), fd);
        }
        close(fd);
    }
    look_up_fields();
    return 0;
}
