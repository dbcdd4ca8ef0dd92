/* Register access of the media SoC: 32-bit reads and writes at byte
 * addresses of its register space, through an opaque handle that the
 * platform hands out. On the box the SoC's runtime provides these; on a PC
 * platform/gbus simulates the registers this project uses. */
#ifndef GBUS_H
#define GBUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct gbus;

uint32_t gbus_read_uint32(struct gbus *handle, uint32_t byte_address);
void gbus_write_uint32(struct gbus *handle, uint32_t byte_address, uint32_t data);

#ifdef __cplusplus
}
#endif

#endif
