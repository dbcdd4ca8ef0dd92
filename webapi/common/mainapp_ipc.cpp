/*
 * Looks up the main application's semaphore, result area and two queues by key and keeps them in
 * globals that the exchange uses, so orvanix_cgi_init has to run first.
 */
#include "mainapp_ipc.h"

#include "box_util.h"
#include "www_records.h"

extern "C" {

key_t sema_key = 0;
int sema_id = 0;
key_t shm_key = 0;
int shm_id = 0;
unsigned char *shm_buf = nullptr;
key_t r_msqkey = 0;
int r_msqid = 0;
key_t s_msqkey = 0;
int s_msqid = 0;

int orvanix_cgi_init(void)
{
    constexpr int permissions = 0664;
    sema_key = g_make_ipc_key("WWW_SEMA_KEY");
    sema_id = g_sema_init(sema_key, permissions);
    shm_key = g_make_ipc_key("WWW_SHM_KEY");
    shm_id = g_shm_create(shm_key, box::web::area_size, permissions);
    if (shm_id >= 0)
        shm_buf = static_cast<unsigned char *>(g_shm_attach(shm_id));
    r_msqkey = g_make_ipc_key("ORVANIX_SEND_MSG");
    if (r_msqkey != 0)
        r_msqid = g_msq_create(r_msqkey, 0);
    s_msqkey = g_make_ipc_key("WWW_SEND_MSG");
    if (s_msqkey != 0)
        s_msqid = g_msq_create(s_msqkey, 0);
    return 0;
}

} // extern "C"

namespace box::web {

void detach_area()
{
    if (shm_buf != nullptr) {
        g_shm_detach(shm_buf);
        // Cleared so that a second call does nothing and run_exchange's null check sees the area
        // as unmapped.
        shm_buf = nullptr;
    }
}

} // namespace box::web
