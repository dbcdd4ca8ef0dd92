/* The box's board-support library: its GPIO lines and its I2C buses, as
 * the chip control library calls them. On the box the real library provides
 * these; on a PC platform/board simulates a board with the box's chips.
 *
 * Results: the GPIO calls return 0 on success and non-zero on failure; the
 * I2C transfer calls return -1 on failure and anything else on success.
 * A bus is named by two bytes that the caller passes through unchanged;
 * `mode` is the board library's transfer mode (the box always passes 10).
 * Device addresses and subaddresses are 8-bit, device addresses in the
 * write form of the data sheets (for example 0xBA). */
#ifndef NQ_BOARD_H
#define NQ_BOARD_H

#ifdef __cplusplus
extern "C" {
#endif

int NQ_gpio_open(void);
int NQ_gpio_close(void);
/* Stores the line's level, 1 or 0, into *level. */
int NQ_gpio_read(short line, int *level);
int NQ_gpio_write(short line, int level);

int NQ_i2c_open(void);
int NQ_i2c_close(void);
int NQ_i2c_read(unsigned char bus1, unsigned char bus2, int mode, unsigned char dev,
                unsigned char sub, int count, unsigned char *buf);
int NQ_i2c_write(unsigned char bus1, unsigned char bus2, int mode, unsigned char dev,
                 unsigned char sub, int count, const unsigned char *buf);
int NQ_i2c_read_NoSubAddr(unsigned char bus1, unsigned char bus2, int mode, unsigned char dev,
                          int count, unsigned char *buf);
int NQ_i2c_write_NoSubAddr(unsigned char bus1, unsigned char bus2, int mode, unsigned char dev,
                           int count, const unsigned char *buf);

#ifdef __cplusplus
}
#endif

#endif
