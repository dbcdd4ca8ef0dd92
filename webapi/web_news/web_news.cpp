// web_news: the news items (command 12) as the "NEWS" document.
#include "cgic.h"
#include "exchange.h"
#include "json_output.h"

namespace {

using namespace box::web;

// An item whose text is only a line break (raw bytes 2 and 3: CR or LF, then
// 0) is not news: it is left out of the document.
bool is_blank(const news_item &item)
{
    const auto second = static_cast<unsigned char>(item.text[1]);
    return (second == 13 || second == 10) && item.text[2] == 0;
}

void print_news(std::int32_t, const Payload &area)
{
    const std::int32_t count = area.i32(news_count_at);
    const std::size_t n = records_in_room(count, news_max);
    news_item items[news_max];
    std::int32_t lengths[news_max];
    std::size_t shown = 0;
    for (std::size_t i = 0; i < n; ++i) {
        items[shown] = area.record<news_item>(news_items_at + i * sizeof(news_item));
        lengths[shown] = area.i32(news_lengths_at + i * 4);
        if (!is_blank(items[shown]))
            ++shown;
    }
    put_char('{');
    put_line("\"type\" : \"NEWS\",");
    put_format("\"count\" : %d,\n", count_in_room(count, news_max));
    put_line("\"NEWS\" :");
    put_line("[");
    for (std::size_t i = 0; i < shown; ++i) {
        put_line("{");
        put_format("\"news_type\" : %d\n", items[i].news_type);
        put_char(',');
        put_format("\"text_len\" : %d\n", lengths[i]);
        put_char(',');
        put_text("\"text\" : \"");
        put_raw_text(items[i].text, lengths[i], sizeof items[i].text);
        put_text("\"\n");
        end_element(i + 1 < shown);
    }
    put_line("]");
    put_line("}");
}

} // namespace

int cgiMain(void)
{
    return run_fieldless_command(cmd_news, print_news);
}
