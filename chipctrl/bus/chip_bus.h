/* Bus access layer of the chip control library: the board's GPIO lines and
 * I2C buses as the chip drivers reach them. Exported from signage_client to
 * the box's middleware.
 *
 * Two result conventions: C_GPIO_Open/C_GPIO_Close and the I2C calls return
 * 0 for success and -1 for failure (C_I2C_ReadWrite and
 * C_I2C_NByte_ChipWrite return 1 for a failed transfer), C_GPIO_Read and
 * C_GPIO_Write return 1 for success and 0 for failure.
 *
 * All process-wide state (open flags, bus table, selection) is unlocked:
 * callers run one select-then-transfer pair at a time. */
#ifndef CHIPCTRL_CHIP_BUS_H
#define CHIPCTRL_CHIP_BUS_H

#include "box_abi.h"

#ifdef __cplusplus
extern "C" {
#endif
BOX_ABI_BEGIN

int C_GPIO_Open(void);
int C_GPIO_Close(void);
/* level may be null; it receives 1 (high) or 0. */
int C_GPIO_Read(int line, int *level);
/* level 1 drives the line high, anything else low. */
int C_GPIO_Write(int line, int level);
/* Prints the levels of lines 0 to 31 on standard output. */
void dump_gpio(void);

/* Bus table: up to two buses, each named by the two bytes the board library
 * takes. CaddI2C returns the new entry's id (-1 when the table is full). */
int CaddI2C(int bus1, int bus2);
int CdelI2C_lastid(void);
/* Makes the entry the bus of every following transfer; returns the id, or
 * -1 for an id that is not in the table. */
int Ci2cSelecter(int id);

int C_I2C_Open(void);
int C_I2C_Close(void);
/* Device addresses and subaddresses are 8-bit (low 8 bits of the int), the
 * device address in its write form (for example 0xBA). */
int C_I2C_Read(int dev, int sub, int count, unsigned char *buf);
int C_I2C_Write(int dev, int sub, int count, const unsigned char *buf);
/* direction non-zero = write, 0 = read; no subaddress phase. */
int C_I2C_ReadWrite(int direction, int dev, unsigned char *buf, int count);
/* bytes[0] goes out in the subaddress position, the rest as data. */
int C_I2C_NByte_ChipWrite(int dev, const unsigned char *bytes, int count);

/* Sleeps this many milliseconds; returns usleep's result. */
int wait_gbus_stable(int milliseconds);

BOX_ABI_END
#ifdef __cplusplus
}
#endif

#endif
