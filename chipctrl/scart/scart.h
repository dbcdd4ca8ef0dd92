/* SCART output path: the STV6417 audio/video switch on I2C, SCART blanking
 * driven straight from GPIO lines on boards without that switch, and the
 * one-line PI5V330 video multiplexer and MAX11506 video filter. Reached
 * through the bus access layer.
 *
 * SCART modes (stv6417_set_scart_mode, scart_ctrl_set_mode): 0 CVBS, 1 RGB,
 * 2 4:3, 3 16:9, 4 TV mode; other numbers are ignored. */
#ifndef CHIPCTRL_SCART_H
#define CHIPCTRL_SCART_H

#include "box_abi.h"

#ifdef __cplusplus
extern "C" {
#endif
BOX_ABI_BEGIN

/* The last value written to each STV6417 register (zeroed by stv6417_init). */
#define STV6417_REGISTERS 10
extern unsigned char stv6417_reg[STV6417_REGISTERS];

/* 0 success, -1 failure, unless said otherwise. */
int stv6417_init(int bus1, int bus2, int unused);
int stv6417_is_inited(void);
int stv6417_init_audio(void);
/* level (low 8 bits) below 30 sets TV audio level bits 1..5; from 30 on, 0x3E. */
int stv6417_adjust_audio_level(int level);
int stv6417_set_audio_mode(int mode);
int stv6417_enable_audio(void);
int stv6417_disable_audio(void);
int stv6417_init_video(void);
int stv6417_enable_video(void);
int stv6417_disable_video(void);
int stv6417_vcr_bypass(void);
/* 1 routes RGB to the VCR SCART; anything else routes back. */
int stv6417_select_vcr_output(int selector);
int stv6417_set_scart_mode(int mode);
int stv6417_standby(int flag);
int stv6417_sleep(void);
int stv6417_wakeup(void);
/* Reads a register (0..9) back for diagnosis; -1 when the read failed. */
int stv6417_read_req(int reg);
/* The level of a GPIO line (1 or 0); -1 when not inited or unreadable. */
int stv6417_vcr_bypass_read(int line);

/* Blanking from GPIO lines. Results follow C_GPIO_Open/C_GPIO_Close;
 * scart_ctrl_set_mode returns 1 on success, -1 on failure, 0 for an
 * unknown mode. scart_ctrl_deinit closes the GPIO service of the whole
 * process. */
int scart_ctrl_init(int slow_high_line, int slow_low_line, int fast_line);
int scart_ctrl_deinit(void);
int scart_ctrl_is_inited(void);
int scart_ctrl_set_mode(int mode);

/* One-line switches: 0 success, -1 failure. */
int pi5v330_init(int line);
int pi5v330_set(int on);
int max11506_init(int line);
int max11506_set(int on);

BOX_ABI_END
#ifdef __cplusplus
}
#endif

#endif
