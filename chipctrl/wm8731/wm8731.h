/* WM8731 audio codec driver: set-up, analog or digital source, mute.
 * Reaches the chip through the bus access layer. */
#ifndef CHIPCTRL_WM8731_H
#define CHIPCTRL_WM8731_H

#include "box_abi.h"

#ifdef __cplusplus
extern "C" {
#endif
BOX_ABI_BEGIN

void wm8731_init(int bus1, int bus2);
void wm8731_hwreset(void);
void wm8731_set(void);
void wm8731_analog(void);
void wm8731_digital(void);
void wm8731_mute(void);
void wm8731_unmute(void);
/* The chip control library's version query; does nothing. */
void VTChipCtrl_version(void);

BOX_ABI_END
#ifdef __cplusplus
}
#endif

#endif
