// The HTTP response parser on whatever a server sends: the whole response in
// one piece, or (http_split) cut where the input says, with the parse tried
// after the first piece as the client does while it reads. The parser's
// quick walk over the header lines must find what the plain search finds,
// on every input.
#include <cstring>

#include "../fuzz_input.h"
#include "http_scan.h"
#include "ix_http.h"

namespace {

void same_header_scan(std::string_view raw)
{
    ixnet::SpanTable quick;
    ixnet::SpanTable plain;
    const ixnet::HeaderScan q = ixnet::scan_header(raw, quick);
    const ixnet::HeaderScan p = ixnet::scan_header_reference(raw, plain);
    if (q.result != p.result || q.end.pos != p.end.pos || q.end.length != p.end.length)
        __builtin_trap();
    if (q.result != ixnet::HeaderScan::found)
        return;
    if (quick.size() != plain.size())
        __builtin_trap();
    for (size_t i = 0; i < quick.size(); ++i)
        if (quick[i].at != plain[i].at || quick[i].length != plain[i].length)
            __builtin_trap();
}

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
    same_header_scan(response);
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
