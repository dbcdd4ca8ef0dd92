// web_channel: the channel list (command 3) as the "channel" document.
#include "cgic.h"
#include "orvanix_cgi.h"

namespace {

using namespace box::web;

void print_channels(std::int32_t, const Payload &area)
{
    constexpr std::size_t room = payload_room(channels_at, sizeof(channel_record));
    const std::int32_t count = area.i32(channel_count_at);
    const std::size_t n = records_in_room(count, room);
    put_char('{');
    put_line("\"type\" : \"channel\",");
    put_format("\"count\" : %d,\n", count_in_room(count, room));
    put_line("\"channels\" :");
    put_line("[");
    for (std::size_t i = 0; i < n; ++i) {
        const auto ch = area.record<channel_record>(channels_at + i * sizeof(channel_record));
        put_line("{");
        put_format("\"number\" : %d,\n", ch.number);
        put_text("\"name\" : \"");
        put_raw_text(ch.name, ch.name_len, sizeof ch.name);
        put_text("\"\n");
        put_char(',');
        put_format("\"service_id\" : %d\n", ch.service_id);
        put_char(',');
        put_format("\"genre_index\" : %d\n", ch.genre_index);
        end_element(i + 1 < n);
    }
    put_line("]");
    put_line("}");
}

} // namespace

int cgiMain(void)
{
    return run_fieldless_command(cmd_channel_list, print_channels);
}
