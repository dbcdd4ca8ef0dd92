/* Steering the SoC stand-in from a test running in the same process; a
 * program is steered through the environment (SOC_TRACE, SOC_FAULT,
 * SOC_CLOCK, SOC_BITSTREAM_LIMIT, SOC_HOLD, SOC_HOLD_DIR, SOC_SOCKET_BIND,
 * SOC_LIVE) instead. Not part of the box's libraries. */
#ifndef SOC_SIM_H
#define SOC_SIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* key: "TRACE", "FAULT", "CLOCK", "BITSTREAM_LIMIT", "HOLD", "HOLD_DIR",
 * "SOCKET_BIND" or "LIVE",
 * value as in the environment variable. Returns 0 when the setting was
 * taken, -1 if not. */
int soc_sim_configure(const char *key, const char *value);

/* For the other stand-in libraries of the SoC (the output library): their
 * calls go into the same trace, with sequence numbers of the same count,
 * and the same fault and hold rules answer them. A call made inside one of
 * them (a resource-access call) is listed after it, marked caller=SEQ.
 *
 *   struct soc_sim_call *c = soc_sim_call_begin("rmoutput_display_update");
 *   soc_sim_call_arg(c, "handle_a", "1");
 *   if (soc_sim_call_fault(c, &status)) return soc_sim_call_done(c, status);
 *   ...
 *   return soc_sim_call_done(c, 6);
 *
 * name must stay valid until the call is done (a literal). Values are
 * written as given: no blanks. */
struct soc_sim_call;
struct RUA;
struct soc_sim_call *soc_sim_call_begin(const char *name);
void soc_sim_call_arg(struct soc_sim_call *call, const char *key, const char *value);
/* A text, quoted as the trace writes texts. */
void soc_sim_call_arg_text(struct soc_sim_call *call, const char *key, const char *text);
/* 1 with *status set when a fault rule answers the call, else 0. */
int soc_sim_call_fault(struct soc_sim_call *call, int32_t *status);
void soc_sim_call_out(struct soc_sim_call *call, const char *key, const char *value);
void soc_sim_call_note(struct soc_sim_call *call, const char *text);
/* Notes that the call names a handle of this kind (the library's own word:
 * "handle_a", "context"...) that is null or does not live, as the SoC's
 * own calls do: "handle-fault NAME KIND=null" (handle null) or
 * "=unknown". The tests fail on every such note. */
void soc_sim_call_handle_fault(struct soc_sim_call *call, const char *kind, const void *handle);
/* Writes the line, ends the call and returns status. */
int32_t soc_sim_call_done(struct soc_sim_call *call, int32_t status);
/* The number the trace gives an instance (0: no such instance). */
uint32_t soc_sim_instance_id(const struct RUA *instance);

#ifdef __cplusplus
}
#endif

#endif
