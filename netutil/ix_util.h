/* Support utilities of the network utility library: key=value reading, line
 * reading, a millisecond clock and pause, a System V semaphore used as a lock
 * between processes, MD5 and the URL-safe Base64 encoder. */
#ifndef IX_UTIL_H
#define IX_UTIL_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include "box_abi.h"

#ifdef __cplusplus
extern "C" {
#endif
BOX_ABI_BEGIN

/* The decimal number after the first sep in text: 0 when there is no sep
 * (with a message) or no digits, -1 when it does not fit 32 bits. */
int ix_get_int_rvalue(const char *text, char sep);

/* Pointer into text after the first sep and any white space after it (the
 * end is not trimmed); null when there is no sep (with a message). */
char *ix_get_string_rvalue(const char *text, char sep);

/* Reads one line into buf (the rest of an over-long line is skipped) and
 * returns it without line end and surrounding white space, pointing into
 * buf; null at end of input or for a null buf or stream. */
char *ix_getline(char *buf, int size, FILE *stream);

/* Wall-clock time in milliseconds, wrapping in 32 bits (about every 49.7
 * days): use differences only. */
unsigned int ix_get_time_in_milisecond(void);

/* Pauses for ms milliseconds when ms is 1000 or more: whole seconds with
 * sleep, the rest with usleep, and returns the result of the last of the two
 * calls. Below 1000 it returns 1 at once without pausing. */
int ix_sleep(int ms);

/* The semaphore set of one semaphore for key, created with the value 1 and
 * the permission bits perms when it does not exist yet (an existing set
 * keeps its value). Identifier or -1. */
int ix_sema_init(key_t key, int perms);

/* Take (P) and give back (V) the semaphore, with SEM_UNDO so that the
 * kernel gives back what a process that ends still holds. 1 on success,
 * 0 on failure, an interrupted wait included. */
int ix_sema_p(int semid);
int ix_sema_v(int semid);

/* MD5 digest of len bytes of data into the 16 bytes of result; returns
 * result. */
void *ix_md5_buffer(const void *data, size_t len, void *result);

/* Base64 with the URL-safe alphabet (A-Z a-z 0-9 - _) and a single "=" at
 * the end whatever the length: ceil(8 * len / 6) characters and "=". Not
 * zero-terminated. The number of characters written, or -1 when they do not
 * fit (it succeeds only when ceil(8 * len / 6) < out_size; nothing is written
 * at or beyond out_size). */
int ix_base64_encode(const unsigned char *in, int len, char *out, int out_size);

BOX_ABI_END
#ifdef __cplusplus
}
#endif

#endif
