/*
 * Looks up a list of function names in the dynamic symbols of the signage_client program. The
 * names are strings, so a function that was renamed or left out still compiles here and shows up
 * as a failure at run time.
 */
#include <gtest/gtest.h>

#include "elf_symbols.h"
#include "test_support.h"

namespace {

// The middleware resolves these by name from signage_client.
TEST(NetutilExports, EveryFunctionIsInTheDynamicTableOfSignageClient)
{
    auto syms = boxtest::dynamic_symbols(boxtest::program_path("signage_client"));
    // The list is kept by hand: a new function is checked only once its name is added. EXPECT_TRUE
    // lets the loop go on, so one run reports each missing name.
    for (const char *name :
         {// sockets
          "ix_UDPOpenSocket", "ix_UDPSend", "ix_ReadySocket", "ix_UDPRecv", "ix_TCPConnectSocket",
          "ix_TCPSend", "ix_CloseSocket", "ix_GetIP",
          // HTTP messages
          "ix_http_new_header", "ix_http_free", "ix_http_set_method", "ix_http_set_uri",
          "ix_http_change_uri", "ix_http_set_field", "ix_http_add_basic_authentication",
          "ix_http_build_request", "ix_http_response_append", "ix_http_is_header_entire",
          "ix_http_response_parse", "ix_http_get_field", "ix_http_get_next_field", "ix_http_debug_hdr",
          // URLs
          "ix_url_new", "ix_url_free", "ix_url_change_file", "ix_url_escape_string",
          "ix_url_unescape_string",
          // utilities
          "ix_get_int_rvalue", "ix_get_string_rvalue", "ix_getline", "ix_get_time_in_milisecond",
          "ix_sleep", "ix_sema_init", "ix_sema_p", "ix_sema_v", "ix_md5_buffer", "ix_base64_encode"})
        EXPECT_TRUE(syms.defined.count(name)) << name;
}

} // namespace
