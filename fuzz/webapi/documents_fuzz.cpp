// Every program's document printer on a hostile result area: any counts,
// texts without terminators, odd UTF-16, records cut by the area's end. The
// input picks the program, its query string and the area's contents; the
// exchange with the main application is played by the functions below,
// which take the place of the platform's IPC calls (the executable's own
// definitions are the ones the programs bind to), so nothing is shared with
// other processes. The programs are those of the web API's list
// (box_cgi_programs.h, from webapi/CMakeLists.txt), each source built into
// this target with its cgiMain renamed cgi_main_<name>.
#include <sys/types.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "../fuzz_input.h"
#include "box_cgi_programs.h"
#include "box_util.h"
#include "cgic.h"
#include "form_data.h"
#include "www_records.h"

#define DECLARE_ENTRY(name, query) int cgi_main_##name(void);
extern "C" {
BOX_CGI_PROGRAM_LIST(DECLARE_ENTRY)
}
#undef DECLARE_ENTRY

namespace {

// The entry points in the list's order: the input's first byte picks one.
#define ENTRY(name, query) cgi_main_##name,
int (*const entry_points[])(void) = {BOX_CGI_PROGRAM_LIST(ENTRY)};
#undef ENTRY

std::string area_bytes;
unsigned char area_fill;
int32_t sent_code;
int reply_status;
bool stamp_area;
unsigned char *attached;

} // namespace

extern "C" {

key_t g_make_ipc_key(const char *name) { return name != nullptr ? 1 : 0; }
int g_sema_init(key_t, int) { return 1; }
// The program takes the semaphore before it reads the area: the moment the
// main application would have written its answer there.
int g_sema_p(int)
{
    if (attached != nullptr && stamp_area)
        std::memcpy(attached + offsetof(www_shm, cmd), &sent_code, sizeof sent_code);
    return 0;
}
int g_sema_v(int) { return 0; }
int g_sema_remove(int) { return 0; }
int g_shm_create(key_t, int size, int) { return size == box::web::area_size ? 2 : -1; }
// A fresh allocation of exactly the area's size, so a read past its end is
// caught.
void *g_shm_attach(int)
{
    auto *area = static_cast<unsigned char *>(std::malloc(box::web::area_size));
    std::memset(area, area_fill, box::web::area_size);
    const size_t n = std::min(area_bytes.size(), sizeof(www_shm::payload));
    std::memcpy(area + offsetof(www_shm, payload), area_bytes.data(), n);
    attached = area;
    return area;
}
int g_shm_detach(const void *addr)
{
    if (addr == attached)
        attached = nullptr;
    std::free(const_cast<void *>(addr));
    return 0;
}
int g_shm_remove(int) { return 0; }
int g_msq_create(key_t, int) { return 3; }
int g_msq_send(int, const void *record)
{
    std::memcpy(&sent_code, static_cast<const unsigned char *>(record) + offsetof(www_msg, cmd),
                sizeof sent_code);
    return 0;
}
// The answer carries the command that was sent, so that the document is
// printed (the area is stamped in g_sema_p, unless the input says not to).
int g_msq_receive(int, void *record, int)
{
    auto *msg = static_cast<www_msg *>(record);
    msg->cmd = sent_code;
    msg->status = reply_status;
    return G_MSQ_RECORD_SIZE;
}

} // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t program = in.byte();
    area_fill = in.byte();
    const uint8_t flags = in.byte();
    reply_status = flags & 1;
    stamp_area = (flags & 2) == 0;
    std::string query = in.take(in.byte()).c_str();
    area_bytes = in.rest();
    auto &form = box::cgi::request_form();
    form.clear();
    if (!box::cgi::load_request_form("GET", query.c_str(), nullptr, nullptr, -1))
        return 0;
    cgiOut = stdout;
    entry_points[program % std::size(entry_points)]();
    return 0;
}
