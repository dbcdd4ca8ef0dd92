// web_epg: the events of one channel for one day (command 4, "EPG") or the
// events found by name (command 5, "EPG_SEARCH").
#include <ctime>

#include "cgic.h"
#include "exchange.h"
#include "form_data.h"
#include "json_output.h"
#include "mainapp_ipc.h"

namespace {

using namespace box::web;

// Writes only the members of one event, without braces. The first member has no comma and each
// later one brings its own in front, so a new member can be added at the end without touching the
// others.
void print_event(const epg_event &ev)
{
    put_format("\"service_id\" : %d\n", ev.service_id);
    put_format(",\"event_id\" : %d\n", ev.event_id);
    put_format(",\"start_time\" : %ld\n", static_cast<long>(ev.start_time));
    put_format(",\"duration\" : %ld\n", static_cast<long>(ev.duration));
    put_text(",\"event_name\" : \"");
    put_raw_text(ev.name, ev.name_len, sizeof ev.name);
    put_text("\"\n,\"event_detail\" : \"");
    put_raw_text(ev.detail, ev.detail_len, sizeof ev.detail);
    put_text("\"\n");
}

// The command code decides how the payload is read: a day answer starts with a header record at
// offset 0, a search answer has just a count ahead of its events. Any code but cmd_epg_day is read
// as a search, which holds because cgiMain sends only these two.
void print_epg(std::int32_t code, const Payload &area)
{
    if (code == cmd_epg_day) {
        const auto head = area.record<epg_day_header>(0);
        put_char('{');
        put_line("\"type\" : \"EPG\",");
        put_format("\"ch_num\" : %d,\n", head.ch_num);
        put_format("\"gdir_index\" : %d,\n", head.gdir_index);
        put_format("\"start_time\" : %ld,\n", static_cast<long>(head.start_time));
        put_format("\"end_time\" : %ld,\n", static_cast<long>(head.end_time));
        put_format("\"count\" : %d,\n", stated_count<epg_event>(head.count, epg_day_events_at));
        put_record_array<epg_event>(area, "\"EPGs\" :", epg_day_events_at, head.count, print_event);
    } else {
        const std::int32_t count = area.i32(epg_search_count_at);
        put_char('{');
        put_line("\"type\" : \"EPG_SEARCH\",");
        put_format("\"count\" : %d,\n", stated_count<epg_event>(count, epg_search_events_at));
        put_record_array<epg_event>(area, "\"EPGs\" :", epg_search_events_at, count, print_event);
    }
}

} // namespace

int cgiMain(void)
{
    cgiHeaderContentType("text/html");
    orvanix_cgi_init();

    www_msg msg{};
    char text[256];
    int ch_num = 0;
    // A readable ch_num selects the day listing even when search_name is present too.
    if (cgiFormInteger("ch_num", &ch_num, 0) == cgiFormSuccess) {
        cgiFormString("start_time", text, sizeof text);
        if (ch_num <= 0) {
            detach_area();
            return -1;
        }
        std::int32_t t = decimal_low32(text);
        // A time of 0 is replaced by the current time, which lists today.
        if (t == 0)
            t = static_cast<std::int32_t>(std::time(nullptr));
        // Rounds the time down to the start of its day in UTC. With days of 86400 seconds, 1000000
        // leaves a remainder of 49600 and becomes 950400.
        const epg_day_param day{ch_num, t - t % seconds_per_day, seconds_per_day};
        std::memcpy(msg.param, &day, sizeof day);
        msg.cmd = cmd_epg_day;
    } else if (cgiFormString("search_name", text, sizeof text) == cgiFormSuccess) {
        epg_search_param search{};
        // The terminator is copied too, at most 256 bytes in all, so search.name must not be
        // narrower than text.
        std::memcpy(search.name, text, std::strlen(text) + 1);
        std::memcpy(msg.param, &search, sizeof search);
        msg.cmd = cmd_epg_search;
    } else {
        detach_area();
        return 1;
    }
    return run_exchange(msg, false, print_epg);
}
