// The ASF header reader on any file: it must never read a field from
// outside the object that declares it, nor past the end of the file, and
// must end (with 6 or 9) whatever the sizes say. Each input is read in the
// three players' forms.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "asf_header.h"
#include "file_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const asf_header_form forms[] = {{ASF_FORMAT_WMA_PRO, 1, 1}, {ASF_FORMAT_WMA, 1, 1},
                                            {ASF_FORMAT_WMA_PRO, 0, 0}};
    for (const asf_header_form &form : forms) {
        rm_file file{data, size, 0};
        AsfHeaderInfo info;
        std::memset(&info, 0, sizeof info);
        const RMstatus status = parseHeader(&file, &info, &form);
        if (status != RM_STATUS_OK && status != RM_STATUS_ERROR)
            __builtin_trap();
        // On success the reader stands just after the Data Object's object
        // header, inside the file.
        if (status == RM_STATUS_OK && (file.pos > size || file.pos < 30 + 24))
            __builtin_trap();
    }
    return 0;
}
