// The signage client: schedule polling, the download thread and the loops.
#ifndef SIGNAGE_CLIENT_H
#define SIGNAGE_CLIENT_H

#include "box_abi.h"

#include <cstddef>
#include <sys/types.h>

extern "C" {

typedef struct reply_buffer_t {
    char *data;
    size_t size;
} reply_buffer_t;

extern reply_buffer_t reply_buffer;
extern pid_t download_thread_pid;

BOX_ABI_BEGIN
int server_check_schedule(const char *ip, const char *port);
int server_check_commend(const char *ip, const char *port);
void *download_thread(void *arg);
void sigpipe_handler(int sig);
BOX_ABI_END

}

namespace signage {

// The whole program; returns its exit status.
int client_main(int argc, char **argv);

} // namespace signage

#endif
