/* The floor of the latency benchmark: the least a CGI of the web API can
 * do. Like every one of them it writes the response header, attaches the
 * four IPC objects the main application owns (semaphore, result area,
 * reply and request queues), sends one 8016-byte command record, waits for
 * the reply, reads the command code of the result area under the
 * semaphore and detaches; then it prints an empty document. The command is
 * the number given as the query string (QUERY_STRING, "4" for the EPG),
 * so that each program is measured against the same round trip it makes.
 * Plain C over the box's utility library, no form layer, no conversion. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "box_util.h"

struct record {
    unsigned char reserved[8];
    int cmd;
    int status;
    unsigned char param[8000];
};

int main(void)
{
    static struct record msg;
    const char *query = getenv("QUERY_STRING");
    int semid, shmid, reply_queue, request_queue, area_cmd = -1;
    unsigned char *area = NULL;

    fputs("Content-type: text/html\r\n\r\n", stdout);
    semid = g_sema_init(g_make_ipc_key("WWW_SEMA_KEY"), 0664);
    shmid = g_shm_create(g_make_ipc_key("WWW_SHM_KEY"), 276020, 0664);
    if (shmid >= 0)
        area = g_shm_attach(shmid);
    reply_queue = g_msq_create(g_make_ipc_key("ORVANIX_SEND_MSG"), 0);
    request_queue = g_msq_create(g_make_ipc_key("WWW_SEND_MSG"), 0);

    msg.cmd = query != NULL ? atoi(query) : 3;
    g_msq_send(request_queue, &msg);
    if (g_msq_receive(reply_queue, &msg, 1) > 0 && area != NULL) {
        g_sema_p(semid);
        memcpy(&area_cmd, area + 8, sizeof area_cmd);
        g_sema_v(semid);
    }
    if (area != NULL)
        g_shm_detach(area);
    printf("{\"cmd\":%d}\n", area_cmd);
    return 0;
}
