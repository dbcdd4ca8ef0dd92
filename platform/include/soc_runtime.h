/* The runtime that every program using the SoC media libraries supplies:
 * the libraries resolve these functions and variables in the executable
 * (so the program must export them). samples/common implements them. */
#ifndef SOC_RUNTIME_H
#define SOC_RUNTIME_H

#include <stdint.h>
#include <stdio.h>

#include "soc_base.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t DebugLevel;
extern int32_t verbose_stdout;
extern int32_t verbose_stderr;
/* These are arrays of unknown length: includers can use them as strings, but sizeof does not work
   on them, as the length is known only where they are defined. */
extern const char SET_STD[];
extern const char SET_ERROR[];
extern const char SET_INFO[];

/* The attribute counts parameters from 1: the format is the sixth and its values start at the
   seventh, which lets GCC and Clang check one against the other. Both numbers must follow when a
   parameter is added or moved. */
void RMPRINT_implementation(void *context, uint32_t level, uint32_t threshold,
                            const char *filename, long line, const char *format, ...)
    __attribute__((format(printf, 6, 7)));
void RMDBGLOG_implementation(int32_t active, const char *filename, long line,
                             const char *format, ...) __attribute__((format(printf, 4, 5)));
void RMDBGPRINT_implementation(int32_t active, const char *filename, long line,
                               const char *format, ...) __attribute__((format(printf, 4, 5)));
void RMNOTIFY_implementation(void *context, RMstatus status, const char *filename, long line,
                             const char *format, ...) __attribute__((format(printf, 5, 6)));
int file_output(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int console_output(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Sizes in this group are 32-bit, not size_t, so on a 64-bit build a larger count loses its upper
   half at the call. */
int32_t RMMemcmp(const void *a, const void *b, uint32_t count);
void *RMMemcpy(void *destination, const void *source, uint32_t count);
/* The fill value comes as an unsigned 32-bit number, where memset takes an int. */
void *RMMemset(void *destination, uint32_t value, uint32_t count);
void RMFree(void *block);
void *RMRealloc(void *block, uint32_t size);
void *RMMalloc(uint32_t size);
void *RMCalloc(uint32_t count, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
