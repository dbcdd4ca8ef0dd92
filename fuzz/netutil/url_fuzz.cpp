// URL parsing, the path change and percent escaping both ways on any text.
#include <cstring>
#include <memory>

#include "../fuzz_input.h"
#include "ix_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const size_t split = in.byte();
    std::string text = in.rest();
    std::string url_text = text.substr(0, std::min(split, text.size())).c_str();
    std::string other = text.substr(std::min(split, text.size())).c_str();

    if (ix_url *url = ix_url_new(url_text.c_str())) {
        (void)std::strlen(url->host);
        (void)std::strlen(url->file);
        ix_url_change_file(url, other.c_str());
        (void)std::strlen(url->file);
        ix_url_free(url);
    }

    // Room exactly as the functions document it: three bytes per byte when
    // escaping, as many bytes as the source when unescaping.
    auto escaped = std::make_unique<char[]>(3 * other.size() + 1);
    ix_url_escape_string(escaped.get(), other.c_str());
    auto unescaped = std::make_unique<char[]>(other.size() + 1);
    ix_url_unescape_string(unescaped.get(), other.c_str());
    auto back = std::make_unique<char[]>(std::strlen(escaped.get()) + 1);
    ix_url_unescape_string(back.get(), escaped.get());
    return 0;
}
