// The dynamic symbol table of every program of the box is part of its
// promise: the box's libraries resolve our names there, and our programs
// resolve the box's names in the box's libraries. A program defines exactly
// its ABI (nothing of the C++ library, nothing of a stand-in), and every
// name of a platform library it calls stays undefined in it, so that the
// box's own library serves it.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "box_cgi_programs.h"
#include "elf_symbols.h"
#include "test_support.h"

namespace {

using Names = std::set<std::string>;

// signage_client: the schedule functions, the network utility library, the
// chip control library (with its two data objects) and smart-card access
// (with its id table).
const Names kSchedule = {
    "init_schedule", "schedule_parser", "parse_xml_tag", "printf_schedule_info", "free_schedule",
    "get_schedule", "get_stop_finfo_L", "add_finfo_L", "del_finfo_L", "reset_finfo",
    "server_check_schedule", "server_check_commend", "download_thread", "sigpipe_handler",
    "download_http", "download_header_callback", "download_write_callback",
    "write_download_progress",};
const Names kNetutil = {
    "ix_UDPOpenSocket", "ix_UDPSend", "ix_ReadySocket", "ix_UDPRecv", "ix_TCPConnectSocket",
    "ix_TCPSend", "ix_CloseSocket", "ix_GetIP", "ix_http_new_header", "ix_http_free",
    "ix_http_set_method", "ix_http_set_uri", "ix_http_change_uri", "ix_http_set_field",
    "ix_http_add_basic_authentication", "ix_http_build_request", "ix_http_response_append",
    "ix_http_is_header_entire", "ix_http_response_parse", "ix_http_get_field",
    "ix_http_get_next_field", "ix_http_debug_hdr", "ix_url_new", "ix_url_free",
    "ix_url_change_file", "ix_url_escape_string", "ix_url_unescape_string", "ix_get_int_rvalue",
    "ix_get_string_rvalue", "ix_getline", "ix_get_time_in_milisecond", "ix_sleep", "ix_sema_init",
    "ix_sema_p", "ix_sema_v", "ix_md5_buffer", "ix_base64_encode",};
const Names kChipControl = {
    "C_GPIO_Open", "C_GPIO_Close", "C_GPIO_Read", "C_GPIO_Write", "dump_gpio", "CaddI2C",
    "CdelI2C_lastid", "Ci2cSelecter", "C_I2C_Open", "C_I2C_Close", "C_I2C_Read", "C_I2C_Write",
    "C_I2C_ReadWrite", "C_I2C_NByte_ChipWrite", "wait_gbus_stable", "I2C_WriteExt", "I2C_Write",
    "I2C_Write_NoSubAddr", "I2C_ReadExt", "I2C_Read", "I2C_Read_NoSubAddr", "I2C_Select_Segment",
    "EmhwI2CWriteExt", "EmhwI2CWrite", "EmhwI2CWrite_useStop", "EmhwI2CReadExt", "EmhwI2CRead",
    "EmhwI2CRead_useStop", "EmhwI2CSelectSegment", "EmhwI2CDisable", "HWI2C_ReadExt", "HWI2C_Read",
    "HWI2C_Read_useStop", "HWI2C_Read_NoSubAddr", "HWI2C_Read_NoSubAddr_useStop", "HWI2C_WriteExt",
    "HWI2C_Write", "HWI2C_Write_useStop", "HWI2C_Write_NoSubAddr", "HWI2C_Write_NoSubAddr_useStop",
    "HWI2C_Select_Segment", "HWI2C_Disable", "default_vbi_ram", "tvp5150_init_default",
    "tvp5150_hwreset", "tvp5150_check_version", "tvp5150_set", "tvp5150_vdp_init", "tvp5150_read",
    "tvp5150_write", "tvp5150_read_vbi_reg", "tvp5150_fifo_read_data", "tvp5150_fifo_reset",
    "tvp5150_use_raw_data_mode", "tvp5150_outenable", "tvp5150_outdisable", "tvp5150_get_status",
    "tvp5150_device_enable", "tvp5150_dump_register", "wm8731_init", "wm8731_hwreset",
    "wm8731_set", "wm8731_analog", "wm8731_digital", "wm8731_mute", "wm8731_unmute",
    "VTChipCtrl_version", "stv6417_reg", "stv6417_init", "stv6417_is_inited", "stv6417_init_audio",
    "stv6417_adjust_audio_level", "stv6417_set_audio_mode", "stv6417_enable_audio",
    "stv6417_disable_audio", "stv6417_init_video", "stv6417_enable_video", "stv6417_disable_video",
    "stv6417_vcr_bypass", "stv6417_select_vcr_output", "stv6417_set_scart_mode", "stv6417_standby",
    "stv6417_sleep", "stv6417_wakeup", "stv6417_read_req", "stv6417_vcr_bypass_read",
    "scart_ctrl_init", "scart_ctrl_deinit", "scart_ctrl_is_inited", "scart_ctrl_set_mode",
    "pi5v330_init", "pi5v330_set", "max11506_init", "max11506_set",};
const Names kSmartCard = {
    "card_open", "card_close", "card_check", "card_read", "card_write", "add_scard_id",
    "get_scard_id", "init_smartcard", "get_card_num", "PMSmartCard_version", "card_st",};

// The sample runtime, which the SoC libraries resolve in the program.
const Names kSampleRuntime = {
    "DebugLevel", "verbose_stdout", "verbose_stderr", "SET_STD", "SET_ERROR", "SET_INFO",
    "RMPRINT_implementation", "RMDBGLOG_implementation", "RMDBGPRINT_implementation",
    "RMNOTIFY_implementation", "file_output", "console_output", "RMMemcmp", "RMMemcpy",
    "RMMemset", "RMFree", "RMRealloc", "RMMalloc", "RMCalloc"};

// Platform names each program calls: the box's libraries must provide them.
const Names kUtilityLists = {"list_add_tail", "list_del_init", "verbosity_map"};
const Names kBoard = {"NQ_gpio_open", "NQ_gpio_close", "NQ_gpio_read", "NQ_gpio_write",
                      "NQ_i2c_open", "NQ_i2c_close", "NQ_i2c_read", "NQ_i2c_write",
                      "NQ_i2c_read_NoSubAddr", "NQ_i2c_write_NoSubAddr"};
const Names kRegisters = {"gbus_read_uint32", "gbus_write_uint32"};
const Names kIpc = {"g_make_ipc_key", "g_sema_init", "g_sema_p", "g_sema_v", "g_shm_create",
                    "g_shm_attach", "g_shm_detach", "g_msq_create", "g_msq_send",
                    "g_msq_receive"};
const Names kFrontPanel = {"FrontManager_Start", "FrontManager_DisplayString"};
const Names kSocCalls = {"RUACreateInstance", "RUADestroyInstance", "RUASetProperty",
                         "RUAGetProperty", "RUAExchangeProperty", "RUAOpenPool",
                         "RUAClosePool", "RUAGetBuffer", "RUAReleaseBuffer", "RUASendData",
                         "RUAPreparePoolForReceiveData", "RUAWaitForMultipleEvents",
                         "RUAResetEvent", "RMOpenFile", "RMReadFile", "RMSeekFile",
                         "RMCloseFile", "RMGetTimeInMicroSeconds"};

// play_output_lib: the transport stream player's calls (without the seek
// of the index pass) and the output-configuration library.
const Names kOutputLibCalls = {"RUACreateInstance", "RUADestroyInstance", "RUASetProperty",
                               "RUAGetProperty", "RUAExchangeProperty", "RUAOpenPool",
                               "RUAClosePool", "RUAGetBuffer", "RUAReleaseBuffer", "RUASendData",
                               "RUAWaitForMultipleEvents", "RUAResetEvent", "RUAMalloc", "RUAFree",
                               "RMOpenFile", "RMReadFile", "RMCloseFile",
                               "rmoutput_get_display_options_description",
                               "rmoutput_init_display_context", "rmoutput_rua_fill_callbacks",
                               "rmoutput_parse_display_options", "rmoutput_apply_display_options",
                               "rmoutput_display_update", "rmoutput_display_close"};

Names join(std::initializer_list<const Names *> parts)
{
    Names all;
    for (const Names *p : parts)
        all.insert(p->begin(), p->end());
    return all;
}

// Every defined name that is not the ABI, and every ABI name that is
// missing. Nothing else may be there, not even what the C runtime would
// like to add (_IO_stdin_used, __bss_start and the like): the version
// script keeps those local too.
void expect_exactly(const std::string &program, const Names &abi)
{
    const boxtest::DynamicSymbols syms = boxtest::dynamic_symbols(boxtest::program_path(program));
    for (const std::string &name : syms.defined)
        EXPECT_TRUE(abi.count(name))
            << program << " defines " << name << ", which is not its ABI";
    for (const std::string &name : abi)
        EXPECT_TRUE(syms.defined.count(name)) << program << " does not export " << name;
}

void expect_imported(const std::string &program, const Names &platform)
{
    const boxtest::DynamicSymbols syms = boxtest::dynamic_symbols(boxtest::program_path(program));
    for (const std::string &name : platform) {
        EXPECT_TRUE(syms.undefined.count(name)) << program << " does not take " << name
                                                << " from the platform";
        EXPECT_FALSE(syms.defined.count(name)) << program << " carries its own " << name;
    }
}

TEST(ProgramAbi, SignageClientExportsItsFourLibrariesAndNothingElse)
{
    expect_exactly("signage_client", join({&kSchedule, &kNetutil, &kChipControl, &kSmartCard}));
    expect_imported("signage_client", join({&kUtilityLists, &kBoard, &kRegisters}));
}

TEST(ProgramAbi, ASampleExportsExactlyItsRuntime)
{
    expect_exactly("play_mpeg_scan", kSampleRuntime);
    expect_imported("play_mpeg_scan", kSocCalls);
    expect_exactly("play_output_lib", kSampleRuntime);
    expect_imported("play_output_lib", kOutputLibCalls);
}

TEST(ProgramAbi, ThePausingPlayerExportsExactlyItsRuntime)
{
    // The scan player's calls but seeking and preparing the pool again.
    Names calls = kSocCalls;
    calls.erase("RMSeekFile");
    calls.erase("RUAPreparePoolForReceiveData");
    expect_exactly("play_mpeg_pause", kSampleRuntime);
    expect_imported("play_mpeg_pause", calls);
}

TEST(ProgramAbi, TheH264PlayerExportsExactlyItsRuntime)
{
    // It plays straight through: no seek, no pool prepared after a stop.
    Names calls = kSocCalls;
    calls.erase("RMSeekFile");
    calls.erase("RUAPreparePoolForReceiveData");
    expect_exactly("play_h264", kSampleRuntime);
    expect_imported("play_h264", calls);
    const boxtest::DynamicSymbols syms = boxtest::dynamic_symbols(boxtest::program_path("play_h264"));
    EXPECT_FALSE(syms.undefined.count("RMSeekFile"));
}

TEST(ProgramAbi, TheStreamListerExportsExactlyItsRuntime)
{
    // It drives only the demux task: sections come back through receive
    // pools; it neither seeks nor opens a decoder.
    const Names calls = {"RUACreateInstance", "RUADestroyInstance", "RUASetProperty", "RUAGetProperty",
                         "RUAExchangeProperty", "RUAOpenPool", "RUAClosePool", "RUAGetBuffer",
                         "RUAReleaseBuffer", "RUASendData", "RUAReceiveData", "RUAWaitForMultipleEvents",
                         "RUAResetEvent", "RUAMalloc", "RUAFree", "RMOpenFile", "RMReadFile", "RMCloseFile",
                         "RMGetTimeInMicroSeconds"};
    expect_exactly("play_ts_pids", kSampleRuntime);
    expect_imported("play_ts_pids", calls);
    const boxtest::DynamicSymbols syms = boxtest::dynamic_symbols(boxtest::program_path("play_ts_pids"));
    EXPECT_FALSE(syms.undefined.count("RMSeekFile"));
    EXPECT_FALSE(syms.undefined.count("RUAPreparePoolForReceiveData"));
}

TEST(ProgramAbi, ThePsiPlayerExportsItsRuntimeAndItsSectionCallbacks)
{
    // The decoder-control library calls PATCallback and PMTCallback back.
    Names abi = kSampleRuntime;
    abi.insert("PATCallback");
    abi.insert("PMTCallback");
    expect_exactly("play_ts_psi", abi);
    const Names calls = {
        "DCCOpen", "DCCClose", "DCCInitMicroCodeEx", "DCCOpenAudioEngines", "DCCCloseAudioEngines", "DCCSTCOpen",
        "DCCSTCStop", "DCCSTCClose", "DCCOpenDemuxTask", "DCCPlayDemuxTask", "DCCStopDemuxTask", "DCCCloseDemuxTask",
        "DCCOpenPidEntry", "DCCSetPidEntryPid", "DCCClosePidEntry", "DCCOpenSectionEntry", "DCCSetSectionEntry",
        "DCCCloseSectionEntry", "DCCOpenDemuxOutput", "DCCConnectSectionEntryToOutput",
        "DCCDisconnectSectionEntryFromOutput", "DCCConnectOutputToPIDEntry", "DCCDisconnectOutputFromPIDEntry",
        "DCCEnableDemuxOutput", "DCCFlushDemuxOutput", "DCCGetDemuxOutputIndex", "DCCCloseDemuxOutput",
        "DCCReceiveDataFromDemuxOutput", "DCCXOpenVideoDecoderSource", "DCCXOpenAudioDecoderSource",
        "DCCXSetVideoDecoderSourceCodec", "DCCSetAudioDecoderSourceFormat", "DCCSetAudioMpegFormat",
        "DCCPlayVideoSource", "DCCStopVideoSource", "DCCPlayAudioSource", "DCCStopAudioSource", "DCCCloseVideoSource",
        "DCCXCloseAudioSource", "DCCSetSurfaceSource", "DCCInitOutportsConfigStructure", "DCCSetOutports",
        "DCCParsePAT", "DCCParsePMT", "RUACreateInstance", "RUADestroyInstance", "RUAOpenPool", "RUAClosePool",
        "RUAGetBuffer", "RUAReleaseBuffer", "RUASendData", "RUASetProperty", "RUAGetProperty", "RUAExchangeProperty",
        "RUAResetEvent", "RUAWaitForMultipleEvents", "RMOpenFile", "RMReadFile", "RMSeekFile", "RMCloseFile"};
    expect_imported("play_ts_psi", calls);
    // The decoder-control library allocates and receives for it.
    const boxtest::DynamicSymbols syms = boxtest::dynamic_symbols(boxtest::program_path("play_ts_psi"));
    for (const char *name : {"RUAMalloc", "RUAFree", "RUAReceiveData"})
        EXPECT_FALSE(syms.undefined.count(name)) << name;
}

TEST(ProgramAbi, TheFilePlayerSampleExportsExactlyItsRuntime)
{
    // The file-player library plays; the program sets up only the display
    // path: no pool, file or decoder query of its own. Its end-of-stream
    // callback reaches the library by address, not by name.
    const Names calls = {"RMFPInitProfile", "RMFPInitOptions", "RMFPInitStreamType", "RMFPOpenHandle",
                         "RMFPOpenURL", "RMFPGetStreamInfo", "RMFPApplyStreamInfoToOptions", "RMFPMain",
                         "RMFPSendCommand", "RMFPReleaseStreamInfo", "RMFPCloseURL", "RMFPCloseHandle",
                         "RUACreateInstance", "DCCOpen", "RUASetProperty", "RUAExchangeProperty",
                         "RUAResetEvent", "RUAWaitForMultipleEvents", "DCCClose", "RUADestroyInstance"};
    expect_exactly("play_url", kSampleRuntime);
    expect_imported("play_url", calls);
    const boxtest::DynamicSymbols syms = boxtest::dynamic_symbols(boxtest::program_path("play_url"));
    for (const char *unused : {"RUAGetProperty", "RUAOpenPool", "RUASendData", "RMOpenFile", "RMReadFile"})
        EXPECT_FALSE(syms.undefined.count(unused)) << unused;
    EXPECT_FALSE(syms.defined.count("eos_callback"));
}

TEST(ProgramAbi, TheLiveStreamPlayerExportsItsRuntimeAndTheRegulation)
{
    // regulate_vcxo beside the runtime. It receives from a socket: it opens
    // no file, seeks nothing and prepares no pool again.
    Names abi = kSampleRuntime;
    abi.insert("regulate_vcxo");
    expect_exactly("play_mpeg_vcxo", abi);
    Names calls = kSocCalls;
    for (const char *unused : {"RMOpenFile", "RMSeekFile", "RMReadFile", "RMCloseFile", "RUAPreparePoolForReceiveData"})
        calls.erase(unused);
    for (const char *socket : {"RMSocketOpenDgram", "RMSocketJoinMulticastSession", "RMSocketRecv", "RMSocketClose"})
        calls.insert(socket);
    expect_imported("play_mpeg_vcxo", calls);
    const boxtest::DynamicSymbols syms = boxtest::dynamic_symbols(boxtest::program_path("play_mpeg_vcxo"));
    EXPECT_FALSE(syms.undefined.count("RMOpenFile"));
    EXPECT_FALSE(syms.undefined.count("RMSeekFile"));
}

TEST(ProgramAbi, TheAsfPlayersExportExactlyTheirRuntime)
{
    // They send to the decoders themselves and allocate their memory;
    // nothing is received, so no pool is prepared.
    Names calls = kSocCalls;
    calls.erase("RUAPreparePoolForReceiveData");
    calls.insert("RUAMalloc");
    calls.insert("RUAFree");
    for (const char *program : {"play_wmv_wmapro", "play_asf", "play_wmapro"}) {
        expect_exactly(program, kSampleRuntime);
        expect_imported(program, calls);
        const boxtest::DynamicSymbols syms = boxtest::dynamic_symbols(boxtest::program_path(program));
        EXPECT_FALSE(syms.undefined.count("RUAPreparePoolForReceiveData")) << program;
        EXPECT_FALSE(syms.defined.count("parseHeader")) << program << ": the reader is the program's own";
    }
}

TEST(ProgramAbi, TheCgiProgramsAndPanelTextExportNothing)
{
    // Every program of the web API's list (webapi/CMakeLists.txt).
    for (const box::web::CgiProgram &cgi : box::web::cgi_programs) {
        expect_exactly(cgi.name, {});
        expect_imported(cgi.name, kIpc);
    }
    expect_exactly("panel_text", {});
    expect_imported("panel_text", kFrontPanel);
}

// A platform library is found by its name when the program starts, so
// another library of that name and with those calls serves the program as
// built: here a second front-panel library, put first on the search path.
TEST(ProgramAbi, AnotherLibraryOfTheSameNameServesTheProgramUnchanged)
{
    const std::string other = boxtest::program_path("frontpanel_other");
    const std::string dir = other.substr(0, other.rfind('/'));
    boxtest::Process::Options options;
    options.env["LD_LIBRARY_PATH"] = dir;
    boxtest::Process tool({boxtest::program_path("panel_text"), "-m", "SWAPPED"}, options);
    ASSERT_TRUE(tool.wait_for_out("other panel: [SWAPPED]\n")) << tool.out() << tool.err();
    EXPECT_EQ(tool.out().rfind("other panel: started\n", 0), 0u) << tool.out();
    EXPECT_EQ(tool.err(), "") << "the stand-in was loaded as well";
    tool.terminate();
}

} // namespace
