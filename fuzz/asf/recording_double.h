// A recording double of the resource-access calls the packet loop makes:
// one pool buffer at a time, exactly 64 KiB on the heap (so that the
// sanitizer sees a byte beyond it), every call counted and checked.
#ifndef FUZZ_ASF_RECORDING_DOUBLE_H
#define FUZZ_ASF_RECORDING_DOUBLE_H

#include <cstdint>

#include "soc_rua.h"

namespace recording {

void reset();
RUA *instance();
RUABufferPool *pool();
void release_held(uint8_t *buffer);
// Traps unless every buffer taken was given back.
void check_done();

} // namespace recording

#endif
