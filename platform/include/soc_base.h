/* The SoC media libraries as the samples use them: status values, the
 * runtime's file calls, the microsecond clock and status texts.
 *
 * Declarations written for this project from what its programs call. On the
 * box the vendor's libraries provide these symbols; on a PC platform/soc does.
 * Everything is 32-bit little-endian on the box; handles are opaque pointers,
 * addresses of the SoC's own memory are 32-bit numbers. */
#ifndef SOC_BASE_H
#define SOC_BASE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every platform call: 6 is success, 7 "not possible yet / timed
 * out, try again", anything else a failure handed back unchanged. */
typedef int32_t RMstatus;

enum {
    RM_STATUS_OK = 6,
    RM_STATUS_PENDING = 7,
    RM_STATUS_ERROR = 9,
    RM_STATUS_EOF = 49,
    RM_STATUS_FATAL = 166
};

/* Files, read through the SoC library's own buffered reader. */
struct rm_file;
typedef struct rm_file *RMfile;

enum { RM_FILE_READ = 0 };
enum { RM_SEEK_SET = 0, RM_SEEK_CUR = 1, RM_SEEK_END = 2 };

/* Opens name; mode RM_FILE_READ. Null when the file cannot be opened. */
RMfile RMOpenFile(const char *name, uint32_t mode);
/* Reads up to size bytes; *count receives the number read. 6 while data was
 * read (possibly fewer bytes than asked), 49 at the end of the file. */
RMstatus RMReadFile(RMfile file, void *buffer, uint32_t size, uint32_t *count);
RMstatus RMSeekFile(RMfile file, int64_t position, uint32_t whence);
RMstatus RMCloseFile(RMfile file);

/* The platform's microsecond clock. */
uint64_t RMGetTimeInMicroSeconds(void);

/* A readable name of a status value; never null. */
const char *RMstatusToString(RMstatus status);

#ifdef __cplusplus
}
#endif

#endif
