/*
 * Lets the header reader run on an RMfile. The file handle travels as the opaque source of an
 * AsfByteReader and read_file casts it back, so the exported primitives and parseHeader share
 * their code with any other byte source. The position is kept in the caller's count.
 */
#include "asf_header.h"

#include "asf_byte_reader.h"

using namespace asf;

namespace {

RMstatus read_file(void *file, void *buffer, uint32_t size, uint32_t *got)
{
    return RMReadFile(static_cast<RMfile>(file), buffer, size, got);
}

AsfByteReader file_reader(RMfile file)
{
    return AsfByteReader{read_file, file};
}

} // namespace

extern "C" {

RMstatus readGUID(RMfile file, uint8_t guid[16], uint64_t *count)
{
    return guid_from(file_reader(file), guid, count);
}

RMstatus readQWord(RMfile file, uint64_t *value, uint64_t *count)
{
    return read_le(file_reader(file), 8, value, count);
}

RMstatus readDWord(RMfile file, uint32_t *value, uint64_t *count)
{
    return word_from(file_reader(file), value, count);
}

RMstatus readWord(RMfile file, uint16_t *value, uint64_t *count)
{
    return word_from(file_reader(file), value, count);
}

RMstatus skipNBytes(RMfile file, int64_t n, uint64_t *count)
{
    return skip_from(file_reader(file), n, count);
}

} // extern "C"

extern "C" RMstatus parseHeader(RMfile file, AsfHeaderInfo *info, const asf_header_form *form)
{
    // The walk keeps a reference to this reader, which is fine because it ends before this
    // function returns.
    const AsfByteReader reader = file_reader(file);
    return parseHeaderFrom(&reader, info, form);
}
