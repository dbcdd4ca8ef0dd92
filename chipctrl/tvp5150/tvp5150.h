/* TVP5150A / TVP5150AM1 video decoder driver: bring-up, composite set-up,
 * the VBI data processor (closed-caption slicing) and its FIFO, and a
 * register dump. Reaches the chip through the bus access layer. */
#ifndef CHIPCTRL_TVP5150_H
#define CHIPCTRL_TVP5150_H

#include <stdint.h>

#include "box_abi.h"

#ifdef __cplusplus
extern "C" {
#endif
BOX_ABI_BEGIN

/* One row of the VDP configuration table: 24 bytes, little-endian. */
struct tvp5150_vbi_ram_row {
    uint32_t type;
    uint8_t first_line_reg;  /* first line-mode register of the service */
    uint8_t last_line_reg;
    uint16_t ram_addr;       /* configuration RAM address of the 16 bytes */
    uint8_t ram[16];
};

#define TVP5150_VBI_RAM_ROWS 14
/* The table ends with a row of type 13 and zeroes. */
extern struct tvp5150_vbi_ram_row default_vbi_ram[TVP5150_VBI_RAM_ROWS];

void tvp5150_init_default(int bus1, int bus2, int reset_line);
void tvp5150_hwreset(void);
void tvp5150_check_version(void);
void tvp5150_set(void);
void tvp5150_vdp_init(void);
/* The byte read (0..255); 255 when not inited or the bus is not selectable. */
int tvp5150_read(int reg);
/* 0, or -1 on failure. */
int tvp5150_write(int reg, int value);
/* Closed-caption bytes of field 1 (selector 1) or field 2 as high << 8 | low. */
int tvp5150_read_vbi_reg(int field);
/* Appends the FIFO's words to buffer[length..]; returns the new length, 0
 * when the VDP has nothing for us, -1 on state errors. The buffer needs room
 * for length + 2 x 0xFC bytes. */
int tvp5150_fifo_read_data(unsigned char *buffer, int length);
void tvp5150_fifo_reset(void);
void tvp5150_use_raw_data_mode(int raw);
void tvp5150_outenable(void);
void tvp5150_outdisable(void);
void tvp5150_get_status(void);
void tvp5150_device_enable(void);
void tvp5150_dump_register(void);

BOX_ABI_END
#ifdef __cplusplus
}
#endif

#endif
