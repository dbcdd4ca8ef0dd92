// web_reservation: lists (command 6, "get_list"), adds (7, "add") and
// deletes (8, "delete") reservations; all three documents are of type
// "RESERVATION".
#include <cstring>

#include "cgic.h"
#include "exchange.h"
#include "form_data.h"
#include "json_output.h"
#include "mainapp_ipc.h"

namespace {

using namespace box::web;

// The series name shown for a listed reservation: none when the record gives
// no length; the record's series name when it is part of the event name;
// otherwise the first `series_length` bytes of the event name (at most 255).
void choose_series_name(const reservation_record &r, char (&out)[series_copy_max + 1])
{
    // Zeroing the whole buffer first gives every path a terminated text: the copies below write at
    // most series_copy_max bytes, and the one byte beyond them stays 0.
    std::memset(out, 0, sizeof out);
    if (r.series_length == 0)
        return;
    // The lengths are bounded by the field widths because a name may fill its field without a
    // terminator.
    const std::size_t series_len = strnlen(r.series_name, sizeof r.series_name);
    const std::size_t event_len = strnlen(r.event_name, sizeof r.event_name);
    // The search goes by lengths, not terminators. An empty series name has to be excluded first:
    // it would be found in any event name and give an empty result instead of the fallback below.
    if (series_len > 0 && memmem(r.event_name, event_len, r.series_name, series_len) != nullptr) {
        std::memcpy(out, r.series_name, series_len < series_copy_max ? series_len : series_copy_max);
        return;
    }
    // A stated length of 12 takes the first 12 bytes of the event name, and one of 300 is cut to
    // 255.
    std::size_t n = r.series_length;
    if (n > series_copy_max)
        n = series_copy_max;
    std::memcpy(out, r.event_name, n);
}

// Writes only the members of one reservation, without braces. The series name is the one value not
// taken straight from the record: it is worked out first into a local buffer.
void print_reservation(const reservation_record &r)
{
    char series[series_copy_max + 1];
    choose_series_name(r, series);
    put_format("\"ch_num\" : %d\n", r.ch_num);
    put_format(",\"service_id\" : %d\n", r.service_id);
    put_format(",\"event_id\" : %d\n", r.event_id);
    put_format(",\"start_time\" : %ld\n", static_cast<long>(r.start_time));
    put_format(",\"duration\" : %ld\n", static_cast<long>(r.duration));
    put_format(",\"res_type\" : %d\n", r.res_type);
    put_format(",\"repeat\" : %d\n", r.repeat);
    put_format(",\"mask\" : %d\n", r.mask);
    put_format(",\"gdir_index\" : %d\n", r.gdir_index);
    put_text_field(",\"dev_name\" : \"", r.dev_name, sizeof r.dev_name, "\"\n");
    put_text_field(",\"series_name\" : \"", series, sizeof series, "\"\n");
    put_text_field(",\"event_name\" : \"", r.event_name, sizeof r.event_name, "\"\n");
    put_text_field(",\"event_detail\" : \"", r.event_detail, sizeof r.event_detail, "\"\n");
}

void print_list(const Payload &area)
{
    const std::int32_t count = area.i32(reservation_count_at);
    put_char('{');
    put_line("\"type\" : \"RESERVATION\",");
    // The count printed is limited to the records that fit in the payload, while the array writer
    // below receives the count as the area states it.
    put_format("\"count\" : %d,\n", stated_count<reservation_record>(count, reservation_records_at));
    put_record_array<reservation_record>(area, "\"RESs\" :", reservation_records_at, count,
                                         print_reservation);
}

void print_answer(std::int32_t code, const Payload &area)
{
    // Command 0, which command_for gives for an unknown name, ends here with no output at all, not
    // even an empty object.
    if (code != cmd_reservation_list && code != cmd_reservation_add &&
        code != cmd_reservation_delete)
        return;
    if (code == cmd_reservation_list) {
        print_list(area);
        return;
    }
    put_char('{');
    put_text("\"type\" : \"RESERVATION\",");
    // Both answers carry a result byte at the same offset, but only the answer to an add is read
    // for a message.
    if (code == cmd_reservation_delete) {
        put_format("\"ret\" : %d \n", area.i8(reservation_ret_at));
    } else {
        std::size_t width = 0;
        const char *message = area.text(reservation_message_at, &width);
        put_format("\"ret\" : %d ,", area.i8(reservation_ret_at));
        put_text_field("\"ret_message\" : \"", message, width, "\"\n");
    }
    put_char('}');
}

// The names are compared exactly, including case, so "Add" is not taken as "add".
std::int32_t command_for(const char *cmd)
{
    if (std::strcmp(cmd, "get_list") == 0)
        return cmd_reservation_list;
    if (std::strcmp(cmd, "delete") == 0)
        return cmd_reservation_delete;
    if (std::strcmp(cmd, "add") == 0)
        return cmd_reservation_add;
    // Not refused: the request goes out as command 0 for the application to
    // see, but nothing the area holds is an answer to it.
    return 0;
}

// A missing or unreadable number gives 0, so callers cannot tell it from a 0 that was sent.
int form_int(const char *name)
{
    int value = 0;
    cgiFormInteger(name, &value, 0);
    return value;
}

} // namespace

int cgiMain(void)
{
    cgiHeaderContentType("text/html");
    orvanix_cgi_init();

    char cmd[256];
    cgiFormString("cmd", cmd, sizeof cmd);
    const std::int32_t code = command_for(cmd);

    // The block starts as zeros and is sent for every command: a list request carries it
    // untouched, and a delete leaves the fields that only an add fills at 0.
    reservation_param block{};
    if (code == cmd_reservation_add || code == cmd_reservation_delete) {
        const int ch_num = form_int("ch_num");
        const int event_id = form_int("event_id");
        char start_time[256];
        cgiFormString("start_time", start_time, sizeof start_time);
        // Only add and delete need a channel; without a positive one the program stops before
        // anything is sent.
        if (ch_num <= 0) {
            detach_area();
            return -1;
        }
        block.ch_num = ch_num;
        // Only the low 16 bits are kept, so 65537 is sent as 1.
        block.event_id = static_cast<std::uint16_t>(event_id);
        // An empty text gives 0 directly and is not handed to decimal_low32.
        block.start_time = start_time[0] != '\0' ? decimal_low32(start_time) : 0;
        if (code == cmd_reservation_add) {
            block.res_type = form_int("res_type");
            block.repeat = form_int("repeat");
            block.mask = form_int("mask");
            block.gdir_index = static_cast<std::uint8_t>(form_int("gdir_index"));
            block.dev_type = static_cast<std::uint8_t>(form_int("dev_type"));
            char series[256];
            cgiFormString("series_name", series, sizeof series);
            // A name of 116 bytes or more fills the field without terminator.
            const std::size_t len = std::strlen(series);
            // Copies the shorter of name and field: a name of 20 bytes leaves zeros after it, one
            // of 200 is cut to 116.
            std::memcpy(block.series_name, series,
                        len < sizeof block.series_name ? len : sizeof block.series_name);
        }
    }
    www_msg msg{};
    std::memcpy(msg.param, &block, sizeof block);
    msg.cmd = code;
    return run_exchange(msg, true, print_answer);
}
