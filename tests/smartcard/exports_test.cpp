/*
 * Checks that the built signage_client program defines the smart card functions and the card_st
 * table in its dynamic symbol table, where loaded libraries can resolve them.
 */
#include <gtest/gtest.h>

#include "elf_symbols.h"
#include "test_support.h"

namespace {

TEST(SmartCardExports, FunctionsAndIdTableAreInTheDynamicTable)
{
    auto syms = boxtest::dynamic_symbols(boxtest::program_path("signage_client"));
    for (const char *name :
         {"card_open", "card_close", "card_check", "card_read", "card_write", "add_scard_id",
          "get_scard_id", "init_smartcard", "get_card_num", "PMSmartCard_version", "card_st"})
        EXPECT_TRUE(syms.defined.count(name)) << name;
}

} // namespace
