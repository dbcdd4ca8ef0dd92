// play_ts_pids FILE
//
// Lists the elementary streams of the first programme of an MPEG transport
// stream file: the demux task gets the file in 32 KB blocks and hands the
// sections of the PAT (PID 0) and of the PMT it names to two receive pools;
// the program reads the tables itself and prints one line per stream, with
// the name of its stream type and its PID. No decoder is opened.
// Exit status 255 when the file cannot be opened, else 0.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "decoder_helpers.h"
#include "media/soc_records.h"
#include "psi.h"
#include "rm_runtime.h"
#include "soc_base.h"
#include "soc_rua.h"
#include "soc_runtime.h"
#include "waits.h"

namespace {

// The program's context (nine words on the box).
struct context {
    RUA *instance;
    uint32_t demux_memory;
    RUABufferPool *receive_pool[2];
    uint32_t first_block[2];
    uint32_t second_block[2];
    int32_t pmt_slot;            // -1 until the PMT PID has been set
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(context) == 36);
static_assert(offsetof(context, receive_pool) == 8);
static_assert(offsetof(context, pmt_slot) == 32);
#endif

constexpr uint32_t send_block_size = 32768;
constexpr uint32_t send_buffer_count = 16;
constexpr uint32_t send_buffer_log2 = 15;
constexpr uint32_t receive_buffer_count = 5;
constexpr uint32_t receive_buffer_log2 = 14;
constexpr uint32_t get_buffer_timeout_us = 10000;
// How long one wait for room lasts while a block waits to be sent.
constexpr uint32_t room_wait_us = 10000;
constexpr uint32_t dram_kind = 57;

constexpr uint32_t event_sections_ready = SOC_EVENT_SECTION_READY;
constexpr uint32_t event_room_to_send = SOC_EVENT_ROOM;

// Demux output s is module (s << 8) | 45: output 0 gets the PAT, output 1
// the PMT.
constexpr uint32_t output_module(uint32_t s)
{
    return (s << 8) | SOC_MODULE_DEMUX_OUTPUT_VIDEO;
}
constexpr uint32_t outputs = 2;

// Words 1 to 4 of the output buffer query and record.
constexpr uint32_t output_buffer_words[4] = {16384, 4, 0, 64};

constexpr uint32_t section_output_type = SOC_OUTPUT_TYPE_SECTIONS;
constexpr uint8_t filter_mode_equal = SOC_FILTER_MODE_EQUAL;
constexpr uint8_t filter_mode_differ = SOC_FILTER_MODE_DIFFER;
constexpr uint32_t pid_filter_kind = SOC_PID_FILTER_KIND;
constexpr uint32_t pmt_output_mask = 2;

struct program {
    context ctx;
    RMfile file = nullptr;
    RUABufferPool *send_pool = nullptr;
    uint8_t *held = nullptr;      // the send buffer held, not yet taken
    uint32_t read = 0;            // bytes in it
    uint32_t filter_b = 0;        // the section filter the outputs use
};

RMstatus set(RUA *instance, uint32_t module, uint32_t property, void *value, uint32_t size)
{
    return RUASetProperty(instance, module, property, value, size, 0);
}

RMstatus set_word(RUA *instance, uint32_t module, uint32_t property, uint32_t value)
{
    return set(instance, module, property, &value, sizeof value);
}

RMstatus set_words(RUA *instance, uint32_t module, uint32_t property, uint32_t a, uint32_t b)
{
    uint32_t v[2] = {a, b};
    return set(instance, module, property, v, sizeof v);
}

// The section filter record of 44/4457: the table id byte 0xFF, matched
// (filter A: equal, which no table has) or refused (filter B: any table).
RMstatus set_section_filter(RUA *instance, uint32_t slot, uint8_t mode)
{
    soc::SectionFilter record{};
    record.slot = slot;
    record.ff4 = 0xFF;
    record.ff5 = 0xFF;
    record.value[0] = 0xFF;
    record.mask[0] = 0xFF;
    record.mode[0] = mode;
    return set(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_FILTER, &record, sizeof record);
}

// A PID filter slot, configured for a PID and routed to outputs.
void set_pid_filter(RUA *instance, uint32_t slot, uint16_t pid, uint32_t output_mask)
{
    soc::PidFilter record{};
    record.slot = slot;
    record.pid = pid;
    record.kind = pid_filter_kind;
    set(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FILTER, &record, sizeof record);
    set_words(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_OUTPUTS, slot, output_mask);
    set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_ENABLE, slot);
}

// Buffers, receive pool and settings of demux output s.
bool setup_output(program &p, uint32_t s)
{
    RUA *instance = p.ctx.instance;
    const uint32_t m = output_module(s);
    uint32_t query[5] = {0, output_buffer_words[0], output_buffer_words[1], output_buffer_words[2],
                         output_buffer_words[3]};
    uint32_t sizes[2] = {0, 0};
    if (RUAExchangeProperty(instance, m, SOC_PROP_OUTPUT_BUFFER_QUERY, query, sizeof query, sizes,
                            sizeof sizes) != RM_STATUS_OK)
        return false;
    if (sizes[0] != 0 && (p.ctx.first_block[s] = RUAMalloc(instance, 0, dram_kind, sizes[0])) == 0)
        return false;
    if (sizes[1] != 0 && (p.ctx.second_block[s] = RUAMalloc(instance, 0, dram_kind, sizes[1])) == 0)
        return false;
    uint32_t record[11] = {0,
                           output_buffer_words[0],
                           output_buffer_words[1],
                           output_buffer_words[2],
                           output_buffer_words[3],
                           SOC_MODULE_DEMUX_TASK,
                           SOC_MODULE_STC,
                           p.ctx.first_block[s],
                           sizes[0],
                           p.ctx.second_block[s],
                           sizes[1]};
    if (set(instance, m, SOC_PROP_OUTPUT_BUFFERS, record, sizeof record) != RM_STATUS_OK)
        return false;
    if (RUAOpenPool(instance, m, receive_buffer_count, receive_buffer_log2, RUA_POOL_RECEIVE,
                    &p.ctx.receive_pool[s]) != RM_STATUS_OK)
        return false;
    uint8_t mode[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    return set_word(instance, m, SOC_PROP_OUTPUT_READY_BIT, 1u << s) == RM_STATUS_OK &&
           set(instance, m, SOC_PROP_OUTPUT_CRC, mode, 8) == RM_STATUS_OK &&
           set_word(instance, m, SOC_PROP_OUTPUT_FILTER, p.filter_b) == RM_STATUS_OK &&
           set_word(instance, m, SOC_PROP_OUTPUT_TYPE, section_output_type) == RM_STATUS_OK;
}

// From the instance to the start of the demux task; false at the first
// call or check that fails.
bool setup(program &p)
{
    context &ctx = p.ctx;
    if (RUACreateInstance(&ctx.instance, 0) != RM_STATUS_OK)
        return false;
    RUA *instance = ctx.instance;
    if (RUAOpenPool(instance, SOC_MODULE_DEMUX_TASK, send_buffer_count, send_buffer_log2, RUA_POOL_SEND,
                    &p.send_pool) != RM_STATUS_OK)
        return false;

    uint32_t request[6] = {0, 0x80000, 16, 128, 0, 0};
    uint32_t answer[2] = {0, 0};
    if (RUAExchangeProperty(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_MEMORY_QUERY, request, sizeof request,
                            answer, sizeof answer) != RM_STATUS_OK ||
        answer[0] != 0 || answer[1] == 0)
        return false;
    if ((ctx.demux_memory = RUAMalloc(instance, 0, dram_kind, answer[1])) == 0)
        return false;
    uint32_t open[14] = {0, 0x80000, 16, 0, 0, 3, 128, 0, 0, ctx.demux_memory, answer[1], 0, 0, 0};
    if (set(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_OPEN, open, sizeof open) != RM_STATUS_OK)
        return false;

    if (set_words(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_INPUT, 0, 4) != RM_STATUS_OK)
        return false;
    set_words(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_RATE, 900000, 90000);
    if (set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_CLOCK, 1) != RM_STATUS_OK)
        return false;

    // Section filter A takes nothing (table id 0xFF is stuffing); B, used
    // by both outputs, takes every table.
    uint32_t slot = 0;
    if (RUAGetProperty(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_SLOT, &slot,
                       sizeof slot) != RM_STATUS_OK ||
        set_section_filter(instance, slot, filter_mode_equal) != RM_STATUS_OK)
        return false;
    slot = 1;
    if (RUAGetProperty(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_SLOT, &slot,
                       sizeof slot) != RM_STATUS_OK)
        return false;
    p.filter_b = slot;
    if (set_section_filter(instance, p.filter_b, filter_mode_differ) != RM_STATUS_OK)
        return false;

    // The table filter of PID 0 through filter B.
    if (set_words(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_TABLE_PID, 0, pid_filter_kind) != RM_STATUS_OK ||
        set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_TABLE_ENABLE, 1) != RM_STATUS_OK ||
        set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_TABLE_SECTION, p.filter_b) != RM_STATUS_OK)
        return false;

    for (uint32_t s = 0; s < outputs; ++s)
        if (!setup_output(p, s))
            return false;
    return issue_demux_task_command(instance, SOC_DEMUX_COMMAND_RUN) == RM_STATUS_OK;
}

enum class next { go_on, teardown };

// A PAT names the PMT PID: its filter goes to output 1, once.
void take_pat(program &p, const uint8_t *data, uint32_t size)
{
    const auto pid = psi::first_pmt_pid({data, size});
    if (!pid || p.ctx.pmt_slot != -1)
        return;
    RUA *instance = p.ctx.instance;
    uint32_t slot = 0;
    RUAGetProperty(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_SLOT, &slot, sizeof slot);
    p.ctx.pmt_slot = static_cast<int32_t>(slot);
    set_pid_filter(instance, slot, *pid, pmt_output_mask);
}

// True when the section was the PMT: its streams are printed.
bool take_pmt(const uint8_t *data, uint32_t size)
{
    const auto table = psi::parse_pmt({data, size});
    if (!table)
        return false;
    for (std::size_t i = 0; i < table->count; ++i)
        std::printf("%s stream\tPID: %i \n", psi::stream_type_name(table->streams[i].stream_type),
                    static_cast<int>(table->streams[i].pid));
    return true;
}

// One section from each output that has one ready.
next take_sections(program &p)
{
    RUA *instance = p.ctx.instance;
    uint32_t ready = 0;
    const RMstatus status = RUAGetProperty(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTIONS_READY, &ready,
                                           sizeof ready);
    if (status == RM_STATUS_FATAL)
        return next::teardown;
    if (status != RM_STATUS_OK)
        return next::go_on;
    for (uint32_t s = 0; s < outputs; ++s) {
        RUABufferPool *pool = p.ctx.receive_pool[s];
        if (pool == nullptr || ((ready >> s) & 1) == 0)
            continue;
        const uint32_t m = output_module(s);
        uint8_t *data = nullptr;
        uint32_t size = 0;
        const RMstatus received = RUAReceiveData(instance, m, pool, &data, &size, nullptr, nullptr);
        if (received == RM_STATUS_OK && data != nullptr && size != 0) {
            if (s == 0)
                take_pat(p, data, size);
            else if (take_pmt(data, size))
                return next::teardown;
        }
        // The output is re-armed and the buffer goes back whatever the
        // re-arm answers: a buffer kept would be lost to the pool for good.
        const RMstatus rearm = set_word(instance, m, SOC_PROP_OUTPUT_FLUSH, p.filter_b);
        if (received == RM_STATUS_OK && data != nullptr)
            RUAReleaseBuffer(pool, data);
        if (rearm == RM_STATUS_FATAL)
            return next::teardown;
        if (received != RM_STATUS_OK || data == nullptr || rearm != RM_STATUS_OK)
            return next::go_on;
    }
    return next::go_on;
}

// Feeds the file until the PMT has been printed, the file ends or a call
// fails. Only "not yet" (7) is tried again. While a block waits for room
// the wait sleeps (up to room_wait_us, woken by sections or room), and room
// that does not come for samples::no_room_limit_us of such waits in a row
// ends the feeding, as a pool that gives no buffer for as long does; with
// no block waiting the wait only looks for sections.
void feed(program &p)
{
    RUA *instance = p.ctx.instance;
    RUAEvent list[2] = {{SOC_MODULE_DEMUX_TASK, event_sections_ready}, {SOC_MODULE_DEMUX_TASK, event_room_to_send}};
    samples::sections_or_room waits(room_wait_us);
    for (;;) {
        if (p.held == nullptr) {
            if (samples::take_buffer(p.send_pool, &p.held, get_buffer_timeout_us) != RM_STATUS_OK) {
                p.held = nullptr;
                return;
            }
            if (RMReadFile(p.file, p.held, send_block_size, &p.read) != RM_STATUS_OK)
                return;  // the end of the file, or a read error
        }
        uint32_t count = 1;
        const RMstatus sent = RUASendData(instance, SOC_MODULE_DEMUX_TASK, p.send_pool, p.held, p.read, nullptr, 0);
        if (sent == RM_STATUS_OK) {
            RUAReleaseBuffer(p.send_pool, p.held);
            p.held = nullptr;
        } else if (sent == RM_STATUS_PENDING) {
            count = 2;  // the block goes again once there is room
        } else {
            return;
        }
        uint32_t index = 0;
        const RMstatus waited = RUAWaitForMultipleEvents(instance, list, count, waits.timeout(count == 2), &index);
        if (!waits.go_on(count == 2, waited))
            return;
        if (samples::not_yet(waited))
            continue;
        if (waited != RM_STATUS_OK)
            return;
        if (index == 1) {
            RUAResetEvent(instance, &list[1]);
            continue;
        }
        if (take_sections(p) == next::teardown)
            return;
        RUAResetEvent(instance, &list[0]);
    }
}

void teardown(program &p)
{
    context &ctx = p.ctx;
    RUA *instance = ctx.instance;
    // Without an instance nothing was set up: only the file is closed.
    if (instance == nullptr) {
        RMCloseFile(p.file);
        return;
    }
    if (p.held != nullptr) {
        RUAReleaseBuffer(p.send_pool, p.held);
        p.held = nullptr;
    }
    issue_demux_task_command(instance, SOC_DEMUX_COMMAND_STOP);
    for (uint32_t s = 0; s < outputs; ++s) {
        const uint32_t m = output_module(s);
        set_word(instance, m, SOC_PROP_OUTPUT_FLUSH, p.filter_b);
        set_word(instance, m, SOC_PROP_OUTPUT_BUFFERS_FREE, p.filter_b);
        if (ctx.second_block[s] != 0) {
            RUAFree(instance, ctx.second_block[s]);
            ctx.second_block[s] = 0;
        }
        if (ctx.first_block[s] != 0) {
            RUAFree(instance, ctx.first_block[s]);
            ctx.first_block[s] = 0;
        }
        if (ctx.receive_pool[s] != nullptr) {
            RUAClosePool(ctx.receive_pool[s]);
            ctx.receive_pool[s] = nullptr;
        }
    }
    if (set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_FREE, 0) == RM_STATUS_OK &&
        set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_SECTION_FREE, 1) == RM_STATUS_OK) {
        // Without a PMT filter (no PAT was seen) there is none to switch
        // off and free; the demux task is closed all the same.
        bool pmt_filter_gone = true;
        if (ctx.pmt_slot != -1) {
            const auto slot = static_cast<uint32_t>(ctx.pmt_slot);
            pmt_filter_gone = set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_DISABLE,
                                       slot) == RM_STATUS_OK &&
                              set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_PID_FREE, slot) == RM_STATUS_OK;
        }
        if (pmt_filter_gone && set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_TABLE_OFF, 0) == RM_STATUS_OK &&
            set_word(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_CLOSE,
                     0) == RM_STATUS_OK && ctx.demux_memory != 0) {
            RUAFree(instance, ctx.demux_memory);
            ctx.demux_memory = 0;
        }
    }
    if (p.send_pool != nullptr)
        RUAClosePool(p.send_pool);
    RUADestroyInstance(instance);
    RMCloseFile(p.file);
}

program g_program;

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: play_ts_pids FILE\n", stderr);
        return 255;
    }
    program &p = g_program;
    std::memset(&p.ctx, 0, sizeof p.ctx);
    RMMemset(&p.ctx, 0, sizeof p.ctx);
    p.ctx.pmt_slot = -1;
    p.file = RMOpenFile(argv[1], RM_FILE_READ);
    if (p.file == nullptr)
        return 255;
    if (setup(p))
        feed(p);
    teardown(p);
    return 0;
}
