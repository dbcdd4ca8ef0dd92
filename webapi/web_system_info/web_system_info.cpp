// web_system_info: the storage devices and directories (command 9) as the
// "system_info" document. A mount and the directory list each stand on one
// line.
#include "cgic.h"
#include "exchange.h"
#include "json_output.h"

namespace {

using namespace box::web;

// No line breaks are written between the members, which keeps a mount on one line. The sizes are
// cast to match %lld whatever integer type the record uses.
void print_mount(const mount_record &m)
{
    put_format("\"total_mb\" : %lld", static_cast<long long>(m.total_mb));
    put_format(",\"used_mb\" : %lld", static_cast<long long>(m.used_mb));
    put_format(",\"free_mb\" : %lld", static_cast<long long>(m.free_mb));
    put_text_field(",\"dev\" : \"", m.dev, sizeof m.dev, "\"");
    put_text_field(",\"path\" : \"", m.path, sizeof m.path, "\"");
    put_text_field(",\"fs_type\" : \"", m.fs_type, sizeof m.fs_type, "\"");
    put_text_field(",\"label\" : \"", m.label, sizeof m.label, "\"");
    put_format(",\"type\" : %d", m.type);
    put_format(",\"index\" : %d", m.index);
}

void print_storage(std::int32_t, const Payload &area)
{
    const std::int32_t mount_count = area.i32(mount_count_at);
    // The loop limit and the printed count are derived separately: for a count of 0 or less no
    // mount is read, and one above mounts_max is cut to it in both.
    const std::size_t mounts = records_in_room(mount_count, mounts_max);
    put_char('{');
    put_line("\"type\" : \"system_info\",");
    put_format("\"mount_count\" : %d,\n", count_in_room(mount_count, mounts_max));
    put_text("\"mounts\" :[");
    for (std::size_t i = 0; i < mounts; ++i) {
        put_char('{');
        print_mount(area.record<mount_record>(mounts_at + i * sizeof(mount_record)));
        end_element(i + 1 < mounts);
    }
    put_line("]");
    put_char(',');

    // The directory names may fill the rest of the payload, so their limit follows from the start
    // offset and the name size, not from a fixed maximum as for the mounts.
    constexpr std::size_t dir_room = payload_room(dirs_at, dir_name_size);
    const std::int32_t dir_count = area.i32(dir_count_at);
    const std::size_t dirs = records_in_room(dir_count, dir_room);
    put_format("\"dir_count\" : %d,\n", count_in_room(dir_count, dir_room));
    put_text("\"dirs\" :[");
    for (std::size_t j = 0; j < dirs; ++j) {
        // An array cannot be returned by value, so this wrapper lets record() copy out one name of
        // exactly the step size.
        struct dir_name {
            char text[dir_name_size];
        };
        const auto name = area.record<dir_name>(dirs_at + j * dir_name_size);
        // The names are plain strings, not objects, so the separating comma is written here,
        // before each name but the first.
        if (j > 0)
            put_char(',');
        put_text_field("\"", name.text, sizeof name.text, "\"");
    }
    put_line("]");
    put_line("}");
}

} // namespace

int cgiMain(void)
{
    return run_fieldless_command(cmd_storage_info, print_storage);
}
