/* I2C masters of the chip control library that work directly on SoC
 * registers through gbus_read_uint32/gbus_write_uint32 with the handle in
 * the caller's record:
 *
 * - I2C_*: a bit-bang master on two GPIO lines of the GPIO block, timed on
 *   the SoC's 27 MHz counter;
 * - EmhwI2C*: the SoC's on-chip I2C master block; HWI2C_* fill in the
 *   block's fixed clock settings (200 MHz input, 400 kHz bus).
 *
 * use_dev, use_sub and stop are flags (non-zero = true); no_stop set ends a
 * transfer without STOP so that the next call continues it. Every transfer
 * returns one of the status codes below. The records belong to the caller,
 * who uses one record (and the lines or block it names) from one thread at
 * a time. */
#ifndef CHIPCTRL_I2C_MASTER_H
#define CHIPCTRL_I2C_MASTER_H

#include <stdint.h>

#include "gbus.h"

#include "box_abi.h"

#ifdef __cplusplus
extern "C" {
#endif
BOX_ABI_BEGIN

/* Status codes of every transfer. */
#define I2C_STATUS_OK 6u
#define I2C_STATUS_REFUSED 9u    /* unit is not 1; or the block stuck in a read's subaddress phase */
#define I2C_STATUS_NO_DATA 15u   /* byte count 0 where a byte is needed */
#define I2C_STATUS_TIMEOUT 166u  /* a line did not rise, no acknowledge, or a status bit never came */
#define I2C_STATUS_BUSY 167u     /* the block was not idle when the transfer began */
#define I2C_STATUS_NO_ACK 190u   /* the block reported no acknowledge */

/* A bit-bang bus: SCL and SDA are lines 0..15 of the GPIO block at
 * gpio_base (direction register at +0x500, data register at +0x504). Each
 * line step lasts at least delay_us microseconds (0: as fast as it goes). */
typedef struct BitBangI2C {
    struct gbus *gbus;
    uint32_t gpio_base;
    uint8_t scl_line;
    uint8_t sda_line;
    uint32_t delay_us;
    uint8_t write_addr;  /* sent with bit 0 cleared */
    uint8_t read_addr;   /* sent with bit 0 set */
} BitBangI2C;

/* The on-chip block. unit must be 1. delay_us is the pause between two
 * status polls, raised to 2 (and stored back) when smaller. speed_khz 0
 * means 100 kHz. dev_addr is the 8-bit write form. */
typedef struct I2CBlockParams {
    uint32_t unit;
    struct gbus *gbus;
    uint32_t reg_base;
    uint32_t delay_us;
    uint32_t clock_hz;
    uint32_t speed_khz;
    uint8_t dev_addr;
} I2CBlockParams;

/* The short record of the HWI2C_ family. */
typedef struct I2CBlockPort {
    struct gbus *gbus;
    uint32_t reg_base;
    uint32_t delay_us;
    uint8_t write_addr;
    uint8_t read_addr;
} I2CBlockPort;

/* Bit-bang master. */
uint32_t I2C_WriteExt(const BitBangI2C *bus, uint8_t sub, const uint8_t *data, uint32_t count,
                      uint8_t use_dev, uint8_t use_sub, uint8_t stop);
uint32_t I2C_Write(const BitBangI2C *bus, uint8_t sub, const uint8_t *data, uint32_t count);
uint32_t I2C_Write_NoSubAddr(const BitBangI2C *bus, const uint8_t *data, uint32_t count);
uint32_t I2C_ReadExt(const BitBangI2C *bus, uint8_t sub, uint8_t *buf, uint32_t count,
                     uint8_t use_dev, uint8_t use_sub, uint8_t stop);
uint32_t I2C_Read(const BitBangI2C *bus, uint8_t sub, uint8_t *buf, uint32_t count);
uint32_t I2C_Read_NoSubAddr(const BitBangI2C *bus, uint8_t *buf, uint32_t count);
/* E-DDC: START, segment-pointer address, segment, and no STOP. */
uint32_t I2C_Select_Segment(const BitBangI2C *bus, uint8_t segment_addr, uint8_t segment);

/* On-chip block, full record. */
uint32_t EmhwI2CWriteExt(I2CBlockParams *params, uint8_t sub, const uint8_t *data, uint32_t count,
                         uint8_t use_dev, uint8_t use_sub, uint8_t stop);
uint32_t EmhwI2CWrite(I2CBlockParams *params, uint8_t use_sub, uint8_t sub, const uint8_t *data,
                      uint32_t count);
uint32_t EmhwI2CWrite_useStop(I2CBlockParams *params, uint8_t use_sub, uint8_t sub,
                              const uint8_t *data, uint32_t count, uint8_t no_stop);
uint32_t EmhwI2CReadExt(I2CBlockParams *params, uint8_t sub, uint8_t *buf, uint32_t count,
                        uint8_t use_dev, uint8_t use_sub, uint8_t stop);
uint32_t EmhwI2CRead(I2CBlockParams *params, uint8_t use_sub, uint8_t sub, uint8_t *buf,
                     uint32_t count);
uint32_t EmhwI2CRead_useStop(I2CBlockParams *params, uint8_t use_sub, uint8_t sub, uint8_t *buf,
                             uint32_t count, uint8_t no_stop);
uint32_t EmhwI2CSelectSegment(I2CBlockParams *params, uint8_t segment_addr, uint8_t segment);
/* Switches the block off (releasing GPIO lines 0 and 1 for the system block). */
uint32_t EmhwI2CDisable(I2CBlockParams *params);

/* On-chip block, short record. */
uint32_t HWI2C_ReadExt(const I2CBlockPort *port, uint8_t sub, uint8_t *buf, uint32_t count,
                       uint8_t use_dev, uint8_t use_sub, uint8_t stop);
uint32_t HWI2C_Read(const I2CBlockPort *port, uint8_t sub, uint8_t *buf, uint32_t count);
uint32_t HWI2C_Read_useStop(const I2CBlockPort *port, uint8_t sub, uint8_t *buf, uint32_t count,
                            uint8_t no_stop);
uint32_t HWI2C_Read_NoSubAddr(const I2CBlockPort *port, uint8_t *buf, uint32_t count);
uint32_t HWI2C_Read_NoSubAddr_useStop(const I2CBlockPort *port, uint8_t *buf, uint32_t count,
                                      uint8_t no_stop);
uint32_t HWI2C_WriteExt(const I2CBlockPort *port, uint8_t sub, const uint8_t *data, uint32_t count,
                        uint8_t use_dev, uint8_t use_sub, uint8_t stop);
uint32_t HWI2C_Write(const I2CBlockPort *port, uint8_t sub, const uint8_t *data, uint32_t count);
uint32_t HWI2C_Write_useStop(const I2CBlockPort *port, uint8_t sub, const uint8_t *data,
                             uint32_t count, uint8_t no_stop);
uint32_t HWI2C_Write_NoSubAddr(const I2CBlockPort *port, const uint8_t *data, uint32_t count);
uint32_t HWI2C_Write_NoSubAddr_useStop(const I2CBlockPort *port, const uint8_t *data,
                                       uint32_t count, uint8_t no_stop);
uint32_t HWI2C_Select_Segment(const I2CBlockPort *port, uint8_t segment_addr, uint8_t segment);
uint32_t HWI2C_Disable(const I2CBlockPort *port);

BOX_ABI_END
#ifdef __cplusplus
}
#endif

#endif
