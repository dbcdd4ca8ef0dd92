// The HTTP response parser on whatever a server sends: the whole response in
// one piece, or (http_split) cut where the input says, with the parse tried
// after the first piece as the client does while it reads.
#include <cstring>

#include "../fuzz_input.h"
#include "ix_http.h"

namespace {

void use_fields(ix_http_header *hdr)
{
    for (const char *name : {"Content-Length", "content-type", "Location", "Transfer-Encoding"}) {
        for (char *v = ix_http_get_field(hdr, name); v != nullptr; v = ix_http_get_next_field(hdr))
            (void)std::strlen(v);
    }
    if (hdr->body != nullptr && hdr->body_size > 0)
        (void)std::memchr(hdr->body, 0, static_cast<size_t>(hdr->body_size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
#ifdef HTTP_SPLIT
    size_t cut = in.u16();
#endif
    std::string response = in.rest();
    ix_http_header *hdr = ix_http_new_header();
    if (hdr == nullptr)
        return 0;
#ifdef HTTP_SPLIT
    cut = response.empty() ? 0 : cut % (response.size() + 1);
    ix_http_response_append(hdr, response.data(), static_cast<int>(cut));
    if (ix_http_is_header_entire(hdr) == 1 && ix_http_response_parse(hdr) == 0)
        use_fields(hdr);
    ix_http_response_append(hdr, response.data() + cut, static_cast<int>(response.size() - cut));
#else
    ix_http_response_append(hdr, response.data(), static_cast<int>(response.size()));
#endif
    if (ix_http_is_header_entire(hdr) == 1 && ix_http_response_parse(hdr) == 0)
        use_fields(hdr);
    ix_http_free(hdr);
    return 0;
}
