/*
 * Opens the built signage_client program and looks up each listed function by name among the
 * symbols it defines for dynamic linking. A missing name is reported by itself, and the loop goes
 * on to the rest.
 */
#include <gtest/gtest.h>

#include "elf_symbols.h"
#include "test_support.h"

namespace {

TEST(SignageClientExports, ScheduleFunctionsAreInTheDynamicTable)
{
    auto syms = boxtest::dynamic_symbols(boxtest::program_path("signage_client"));
    for (const char *name :
         {"init_schedule", "schedule_parser", "parse_xml_tag", "printf_schedule_info",
          "free_schedule", "get_schedule", "get_stop_finfo_L", "add_finfo_L", "del_finfo_L",
          "reset_finfo", "server_check_schedule", "server_check_commend", "download_thread",
          "sigpipe_handler", "download_http", "download_header_callback",
          "download_write_callback", "write_download_progress"})
        EXPECT_TRUE(syms.defined.count(name)) << name;
}

} // namespace
