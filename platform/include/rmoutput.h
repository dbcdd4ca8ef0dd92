/* The SoC's output-configuration library: describes, parses and applies
 * display options given on a command line, is told of the program's
 * progress and closes the display outputs at the end.
 *
 * Declarations written for this project from what its programs call. On the
 * box the vendor's library provides them; on a PC platform/rmoutput does.
 * The program provides the two records; their layout belongs to the
 * library, which documents the few words a program sets in them. */
#ifndef RMOUTPUT_H
#define RMOUTPUT_H

#include <stdint.h>

#include "soc_base.h"
#include "soc_rua.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The display context: the options and the outputs' parameters. */
struct rmoutput_display_context {
    uint8_t bytes[4096];
};

/* The display settings: what was applied to the outputs. */
struct rmoutput_display_settings {
    uint8_t bytes[1024];
};

struct rmoutput_handle;    /* the library's state (handle A) */
struct rmoutput_outputs;   /* the display outputs (handle B) */

/* One display option as the library describes it. */
struct rmoutput_option_description {
    const char *name;      /* as given on the command line */
    const char *values;    /* the values it takes, separated by '|' */
    const char *help;
};

RMstatus rmoutput_get_display_options_description(const struct rmoutput_option_description **list,
                                                  uint32_t *count);
/* Fills both records with the defaults and hands out the two handles. */
RMstatus rmoutput_init_display_context(struct rmoutput_display_context *context,
                                       struct rmoutput_display_settings *settings,
                                       struct rmoutput_handle **handle_a,
                                       struct rmoutput_outputs **handle_b);
/* The resource-access instance the library drives the outputs through. */
RMstatus rmoutput_rua_fill_callbacks(struct RUA *instance, struct rmoutput_handle *handle_a);
/* Parses the option at argv[*index] (with its value) into the context and
 * moves *index past it; 9 for an option or value it does not know. */
RMstatus rmoutput_parse_display_options(struct rmoutput_handle *handle_a, int argc, char **argv, int *index,
                                        struct rmoutput_display_context *context);
RMstatus rmoutput_apply_display_options(struct rmoutput_handle *handle_a, struct rmoutput_outputs *handle_b,
                                        struct rmoutput_display_context *context,
                                        struct rmoutput_display_settings *settings);
RMstatus rmoutput_display_update(struct rmoutput_handle *handle_a, struct rmoutput_outputs *handle_b,
                                 struct rmoutput_display_context *context,
                                 struct rmoutput_display_settings *settings);
/* Switches the outputs off and lets both handles go. */
RMstatus rmoutput_display_close(struct rmoutput_handle *handle_a, struct rmoutput_outputs *handle_b,
                                struct rmoutput_display_context *context,
                                struct rmoutput_display_settings *settings);

#ifdef __cplusplus
}
#endif

#endif
