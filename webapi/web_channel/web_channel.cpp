// web_channel: the channel list (command 3) as the "channel" document.
#include "cgic.h"
#include "exchange.h"
#include "json_output.h"

namespace {

using namespace box::web;

// Writes only the members of one channel, without the braces around them.
void print_channel(const channel_record &ch)
{
    put_format("\"number\" : %d,\n", ch.number);
    put_text("\"name\" : \"");
    // The name goes out with both the length the record states and the real width of its field.
    put_raw_text(ch.name, ch.name_len, sizeof ch.name);
    put_text("\"\n");
    put_format(",\"service_id\" : %d\n", ch.service_id);
    put_format(",\"genre_index\" : %d\n", ch.genre_index);
}

void print_channels(std::int32_t, const Payload &area)
{
    const std::int32_t count = area.i32(channel_count_at);
    put_char('{');
    put_line("\"type\" : \"channel\",");
    // The printed count is cut to the records that fit from channels_at on; put_record_array gets
    // the uncut one.
    put_format("\"count\" : %d,\n", stated_count<channel_record>(count, channels_at));
    put_record_array<channel_record>(area, "\"channels\" :", channels_at, count, print_channel);
}

} // namespace

int cgiMain(void)
{
    return run_fieldless_command(cmd_channel_list, print_channels);
}
