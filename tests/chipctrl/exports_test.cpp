/*
 * Checks that the signage_client program defines a fixed list of names in its dynamic symbol
 * table, so that code loaded beside it can resolve them. The table is read once and each name is
 * looked up in it as a plain string. The list holds data as well as functions, stv6417_reg being
 * an array.
 */
#include <gtest/gtest.h>

#include "elf_symbols.h"
#include "test_support.h"

namespace {

// Everything of the chip control library that the box's middleware calls
// or reads must be in signage_client's dynamic symbol table.
TEST(ChipControlExports, EveryNameIsInTheDynamicTable)
{
    auto syms = boxtest::dynamic_symbols(boxtest::program_path("signage_client"));
    // The list is written by hand and grouped by chip or bus part. A name absent from it is not
    // checked, so a newly exported function or variable has to be added here, while renaming or
    // dropping a listed one in the program makes the test fail.
    const char *names[] = {
        // bus access layer
        "C_GPIO_Open", "C_GPIO_Close", "C_GPIO_Read", "C_GPIO_Write", "dump_gpio", "CaddI2C",
        "CdelI2C_lastid", "Ci2cSelecter", "C_I2C_Open", "C_I2C_Close", "C_I2C_Read", "C_I2C_Write",
        "C_I2C_ReadWrite", "C_I2C_NByte_ChipWrite", "wait_gbus_stable",
        // I2C masters
        "I2C_WriteExt", "I2C_Write", "I2C_Write_NoSubAddr", "I2C_ReadExt", "I2C_Read",
        "I2C_Read_NoSubAddr", "I2C_Select_Segment", "EmhwI2CWriteExt", "EmhwI2CWrite",
        "EmhwI2CWrite_useStop", "EmhwI2CReadExt", "EmhwI2CRead", "EmhwI2CRead_useStop",
        "EmhwI2CSelectSegment", "EmhwI2CDisable", "HWI2C_ReadExt", "HWI2C_Read",
        "HWI2C_Read_useStop", "HWI2C_Read_NoSubAddr", "HWI2C_Read_NoSubAddr_useStop",
        "HWI2C_WriteExt", "HWI2C_Write", "HWI2C_Write_useStop", "HWI2C_Write_NoSubAddr",
        "HWI2C_Write_NoSubAddr_useStop", "HWI2C_Select_Segment", "HWI2C_Disable",
        // TVP5150
        "default_vbi_ram", "tvp5150_init_default", "tvp5150_hwreset", "tvp5150_check_version",
        "tvp5150_set", "tvp5150_vdp_init", "tvp5150_read", "tvp5150_write", "tvp5150_read_vbi_reg",
        "tvp5150_fifo_read_data", "tvp5150_fifo_reset", "tvp5150_use_raw_data_mode",
        "tvp5150_outenable", "tvp5150_outdisable", "tvp5150_get_status", "tvp5150_device_enable",
        "tvp5150_dump_register",
        // WM8731
        "wm8731_init", "wm8731_hwreset", "wm8731_set", "wm8731_analog", "wm8731_digital",
        "wm8731_mute", "wm8731_unmute", "VTChipCtrl_version",
        // SCART path
        "stv6417_reg", "stv6417_init", "stv6417_is_inited", "stv6417_init_audio",
        "stv6417_adjust_audio_level", "stv6417_set_audio_mode", "stv6417_enable_audio",
        "stv6417_disable_audio", "stv6417_init_video", "stv6417_enable_video",
        "stv6417_disable_video", "stv6417_vcr_bypass", "stv6417_select_vcr_output",
        "stv6417_set_scart_mode", "stv6417_standby", "stv6417_sleep", "stv6417_wakeup",
        "stv6417_read_req", "stv6417_vcr_bypass_read", "scart_ctrl_init", "scart_ctrl_deinit",
        "scart_ctrl_is_inited", "scart_ctrl_set_mode", "pi5v330_init", "pi5v330_set",
        "max11506_init", "max11506_set",
    };
    // EXPECT rather than ASSERT carries on after a miss, so one run reports all absent names, each
    // printed with its failure.
    for (const char *name : names)
        EXPECT_TRUE(syms.defined.count(name)) << name;
}

} // namespace
