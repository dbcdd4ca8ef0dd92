/* Steering the SoC stand-in from a test running in the same process; a
 * program is steered through the environment (SOC_TRACE, SOC_FAULT,
 * SOC_CLOCK, SOC_BITSTREAM_LIMIT, SOC_HOLD, SOC_HOLD_DIR) instead. Not part
 * of the box's libraries. */
#ifndef SOC_SIM_H
#define SOC_SIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* key: "TRACE", "FAULT", "CLOCK", "BITSTREAM_LIMIT", "HOLD" or "HOLD_DIR",
 * value as in the environment variable. Returns 0 when the setting was
 * taken, -1 if not. */
int soc_sim_configure(const char *key, const char *value);

#ifdef __cplusplus
}
#endif

#endif
