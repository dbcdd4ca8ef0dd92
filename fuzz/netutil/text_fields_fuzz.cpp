// Key/value and line reading of settings files: ix_get_int_rvalue and
// ix_get_string_rvalue on a line, ix_getline over a whole file with a buffer
// size the input chooses.
#include <cstdio>
#include <cstring>
#include <vector>

#include "../fuzz_input.h"
#include "ix_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const char sep = static_cast<char>(in.byte());
    const int line_room = 1 + in.byte();
    std::string file = in.rest();

    std::string first = file.c_str();
    (void)ix_get_int_rvalue(first.c_str(), sep);
    if (char *v = ix_get_string_rvalue(first.c_str(), sep))
        (void)std::strlen(v);

    if (file.empty())
        return 0;
    FILE *stream = fmemopen(file.data(), file.size(), "r");
    if (stream == nullptr)
        return 0;
    std::vector<char> line(static_cast<size_t>(line_room));
    while (char *l = ix_getline(line.data(), line_room, stream)) {
        (void)std::strlen(l);
        (void)ix_get_int_rvalue(l, '=');
    }
    std::fclose(stream);
    return 0;
}
