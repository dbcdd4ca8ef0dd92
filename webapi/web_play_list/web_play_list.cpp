// web_play_list: the recorded files of one directory (command 10,
// "FILE_LIST") and the play information of one file (command 11,
// "PLAY_INFO").
#include "cgic.h"
#include "exchange.h"
#include "json_output.h"
#include "mainapp_ipc.h"

namespace {

using namespace box::web;

// Writes only the members of one file, without braces; every member after the first starts with
// its own comma.
void print_file(const file_record &f)
{
    put_format("\"touch\" : %d\n", f.touch);
    put_text_field(",\"url\" : \"", f.url, sizeof f.url, "\"\n");
    put_format(",\"genre\" : %d\n", f.genre);
    put_format(",\"time\" : %d\n", f.time);
    put_format(",\"f_size\" : %d\n", f.f_size);
    put_format(",\"start_time\" : %ld\n", static_cast<long>(f.start_time));
    put_format(",\"end_time\" : %ld\n", static_cast<long>(f.end_time));
    put_format(",\"ch_num\" : %d\n", f.ch_num);
    put_format(",\"type\" : %d\n", f.type);
    put_format(",\"err_id\" : %d\n", f.err_id);
}

void print_file_list(const Payload &area)
{
    const auto head = area.record<file_list_header>(0);
    put_char('{');
    put_line("\"type\" : \"FILE_LIST\",");
    put_format("\"dev_type\" : %d,\n", head.dev_type);
    put_format("\"gdir_index\" : %d,\n", head.gdir_index);
    put_format("\"count\" : %d,\n", stated_count<file_record>(head.count, file_records_at));
    put_record_array<file_record>(area, "\"FILEs\" :", file_records_at, head.count, print_file);
}

// The fixed fields come from a copied record, but the event text is read in place from the area,
// since it has no fixed size and may run to the area's end. Its width therefore has to travel with
// the pointer.
void print_play_info(const Payload &area)
{
    const auto info = area.record<play_info_answer>(0);
    std::size_t event_width = 0;
    const char *event_text = area.text(play_info_event_text_at, &event_width);
    put_char('{');
    put_line("\"type\" : \"PLAY_INFO\",");
    put_format("\"dev_type\" : %d,\n", info.dev_type);
    put_format("\"gdir_index\" : %d,\n", info.gdir_index);
    put_text_field("\"link\" : \"", info.link, sizeof info.link, "\",\n");
    put_text_field("\"title\" : \"", info.title, sizeof info.title, "\",\n");
    put_text_field("\"event_text\" : \"", event_text, event_width, "\"\n");
    put_line("}");
}

// Every code other than cmd_file_list is read as play information; cgiMain sends no third command,
// so a new one needs its own branch here.
void print_play_list(std::int32_t code, const Payload &area)
{
    if (code == cmd_file_list)
        print_file_list(area);
    else
        print_play_info(area);
}

} // namespace

int cgiMain(void)
{
    cgiHeaderContentType("text/html");
    orvanix_cgi_init();

    int cmd = 0;
    // The form's cmd is a numbering of its own: 1 becomes cmd_file_list and 2 becomes
    // cmd_play_info. When it is absent the value is 0, which ends in the last branch without an
    // exchange.
    cgiFormInteger("cmd", &cmd, 0);
    www_msg msg{};
    int dev_type = 0;
    int gdir_index = 0;
    if (cmd == 1) {
        // A file list needs both numbers, whereas play information takes 0 for a missing one and
        // insists only on the link.
        if (cgiFormInteger("dev_type", &dev_type, 0) != cgiFormSuccess ||
            cgiFormInteger("gdir_index", &gdir_index, 0) != cgiFormSuccess) {
            detach_area();
            return 1;
        }
        // Only the low 8 bits of each number are kept, so 257 is sent as 1 and -1 as 255.
        const file_list_param list{static_cast<std::uint8_t>(dev_type),
                                   static_cast<std::uint8_t>(gdir_index)};
        std::memcpy(msg.param, &list, sizeof list);
        msg.cmd = cmd_file_list;
    } else if (cmd == 2) {
        char link[256];
        cgiFormInteger("dev_type", &dev_type, 0);
        cgiFormInteger("gdir_index", &gdir_index, 0);
        if (cgiFormString("link", link, sizeof link) != cgiFormSuccess) {
            detach_area();
            return 1;
        }
        play_info_param info{};
        info.dev_type = static_cast<std::uint8_t>(dev_type);
        info.gdir_index = static_cast<std::uint8_t>(gdir_index);
        // At most 256 bytes are copied, terminator included, so info.link must be at least as wide
        // as link. The rest of the block is still zero from its initialization.
        std::memcpy(info.link, link, std::strlen(link) + 1);
        std::memcpy(msg.param, &info, sizeof info);
        msg.cmd = cmd_play_info;
    } else {
        detach_area();
        return 1;
    }
    return run_exchange(msg, false, print_play_list);
}
