// Download of one content file over HTTP, with a progress file.
#ifndef SIGNAGE_DOWNLOAD_H
#define SIGNAGE_DOWNLOAD_H

#include "box_abi.h"

#include <cstddef>
#include <cstdio>
#include <pthread.h>

extern "C" {

/* Shared by the main thread, the download thread and the transfer. */
typedef struct download_info_t {
    pthread_t thread;
    int stop;               /* 1: end the download thread, abort transfers */
    char server_ip[257];
    char server_port[15];
} download_info_t;

extern download_info_t *download_info;

typedef struct download_target {
    char file_name[256];
    FILE *stream;
    char dir[256];
} download_target;

extern int download_progress_fd;
extern double download_received;
extern double download_size;

BOX_ABI_BEGIN
int download_http(const char *user, const char *password, const char *name, const char *url,
                  const char *dir);
size_t download_header_callback(void *data, size_t size, size_t count, void *user);
size_t download_write_callback(void *data, size_t size, size_t count, void *target);
void write_download_progress(void);
BOX_ABI_END

}

namespace signage {

// The stop flag is written by the main thread and read by the download
// thread; these access it atomically.
bool stop_requested(const download_info_t *info);
void request_stop(download_info_t *info);

// A transfer that receives less than kStallBytes bytes in kStallSeconds
// seconds fails. Tests shorten the time.
constexpr long kStallBytes = 1;
constexpr long kStallSeconds = 30;
void set_stall_seconds(long seconds);

// When `stop` is set and no data arrives to end the transfer at its next
// chunk, the transfer is aborted after this many seconds. Tests lengthen
// it, so that only a piece of data meeting `stop` ends the transfer.
constexpr double kStopGraceSeconds = 1.0;
void set_stop_grace_seconds(double seconds);

// Received data that the progress file does not show yet is shown once it
// has waited this long. Tests lengthen it, so that the progress file is
// rewritten only by the amount received and at the end.
constexpr double kProgressHoldSeconds = 0.1;
void set_progress_hold_seconds(double seconds);

} // namespace signage

#endif
