// Command-and-wait helpers for the decoders and the demux task, the display
// event masks, and the routines that route the decoded picture to the
// display outputs. They talk only to the resource-access interface, print
// nothing and return the first status that is not 6.
#ifndef SAMPLES_DECODER_HELPERS_H
#define SAMPLES_DECODER_HELPERS_H

#include <stdint.h>

#include "media/soc_names.h"
#include "soc_rua.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modules and properties by name: media/soc_names.h (SOC_MODULE_*,
 * SOC_PROP_*). Mixer input N is SOC_MIXER_INPUT(N). */

/* Event bit a module raises when a command has completed. */
enum { EVENT_COMMAND_DONE = SOC_EVENT_COMMAND_DONE };

/* Time-out of a command's completion and of a display set's wait (us). */
enum { HELPER_WAIT_US = 1000000 };

/* Event mask of a display module on the display event source (module 3),
 * 0 when the module has none. Only the low byte of module counts. */
uint32_t EMHWLIB_DISPLAY_EVENT_ID(uint32_t module);

RMstatus issue_audio_decoder_command(struct RUA *instance, uint32_t command);
RMstatus issue_video_decoder_command(struct RUA *instance, uint32_t command);
RMstatus issue_demux_task_command(struct RUA *instance, uint32_t command);

/* Sets a property of a display module, waiting for the display's event and
 * trying again (five attempts in all) while the module answers 7. */
RMstatus set_display_property(struct RUA *instance, uint32_t module, uint32_t property,
                              void *value, uint32_t size);

RMstatus init_display_routing(struct RUA **instance);
/* The analog output form of the MPEG transport stream players. */
RMstatus init_main_analog_out(struct RUA **instance);
/* Source list ending in module 9. */
RMstatus init_main_mixer(struct RUA **instance);
RMstatus init_main_video_scaler(struct RUA **instance);

#ifdef __cplusplus
}

namespace samples {

// Placement of a picture on the display (scaler 6038, mixer input 6068).
inline constexpr uint32_t display_window_words = SOC_DISPLAY_WINDOW_WORDS;
extern const uint32_t display_window_record[display_window_words];

// Sets a 32-bit word or a byte through the retrying display set.
RMstatus display_set_word(RUA *instance, uint32_t module, uint32_t property, uint32_t value);
RMstatus display_set_byte(RUA *instance, uint32_t module, uint32_t property, uint8_t value);
// Sets the display window record through the retrying display set.
RMstatus display_set_window(RUA *instance, uint32_t module, uint32_t property);
// The enable step every display module ends with: validate, then enable.
RMstatus display_validate_and_enable(RUA *instance, uint32_t module);
// The rest of init_main_mixer once the source list is set: the mixer's
// input for the main video scaler, placed and enabled.
RMstatus main_mixer_scaler_input(RUA *instance);

} // namespace samples
#endif

#endif
