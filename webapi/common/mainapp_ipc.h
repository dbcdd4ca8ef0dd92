// The main application's IPC objects as a CGI finds them: the semaphore that
// guards the result area, the result area itself (mapped into the process)
// and the two message queues. The main application owns them all; a CGI only
// looks them up, and at the end of its run unmaps the area.
#ifndef WEBAPI_MAINAPP_IPC_H
#define WEBAPI_MAINAPP_IPC_H

#include <sys/types.h>

extern "C" {

// Keys and identifiers of the main application's objects; 0 and null until
// orvanix_cgi_init.
extern key_t sema_key;
extern int sema_id;
extern key_t shm_key;
extern int shm_id;
extern unsigned char *shm_buf;
extern key_t r_msqkey;
extern int r_msqid;
extern key_t s_msqkey;
extern int s_msqid;

// Finds the semaphore, the result area (and maps it), the reply queue and
// the request queue. Always 0.
int orvanix_cgi_init(void);

} // extern "C"

namespace box::web {

// Unmaps the result area when it is mapped (a run that ends without an
// exchange).
void detach_area();

} // namespace box::web

#endif
