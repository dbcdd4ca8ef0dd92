// The file calls of the SoC library over bytes in memory, for the fuzzing
// targets: a read gives what is left, then 49 at the end.
#ifndef FUZZ_ASF_FILE_DOUBLE_H
#define FUZZ_ASF_FILE_DOUBLE_H

#include <cstddef>
#include <cstdint>

#include "soc_base.h"

struct rm_file {
    const uint8_t *data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

#endif
