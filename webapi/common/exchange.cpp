#include "exchange.h"

#include <cstddef>
#include <cstring>

#include "box_util.h"
#include "cgic.h"
#include "mainapp_ipc.h"

namespace box::web {

int run_exchange(www_msg &msg, bool check_status, void (*print)(std::int32_t code, const Payload &))
{
    const std::int32_t sent = msg.cmd;
    g_msq_send(s_msqid, &msg);
    if (g_msq_receive(r_msqid, &msg, 1) <= 0 || (check_status && msg.status == 0)) {
        detach_area();
        return 1;
    }
    g_sema_p(sema_id);
    if (shm_buf == nullptr) {
        g_sema_v(sema_id);
        return 0;
    }
    std::int32_t area_code;
    std::memcpy(&area_code, shm_buf + offsetof(www_shm, cmd), sizeof area_code);
    // Every CGI takes the next reply from the one reply queue, so a reply
    // (and the area) may belong to another program's request: print only an
    // answer to the command this run sent.
    if (area_code == sent && msg.cmd == sent)
        print(area_code, Payload(shm_buf));
    g_sema_v(sema_id);
    detach_area();
    return 1;
}

int run_fieldless_command(std::int32_t code, void (*print)(std::int32_t code, const Payload &))
{
    cgiHeaderContentType("text/html");
    orvanix_cgi_init();
    www_msg msg{};
    msg.cmd = code;
    return run_exchange(msg, true, print);
}

} // namespace box::web
