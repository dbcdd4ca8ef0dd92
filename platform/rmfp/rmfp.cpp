// Stand-in for the SoC's file-player library (RMFP*): opens a local file,
// a file:// or an http:// URL, probes it (source.h, probe.h) and plays it
// inside RMFPMain with its own feeder (feeder.h), on the resource-access
// instance of the program's profile. The program
// sets up the display path itself; the player only attaches its video
// decoder's surface to the main video scaler. Its calls are traced by the
// SoC stand-in (soc_sim.h). README.md documents what it accepts.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "feeder.h"
#include "probe.h"
#include "rmfp.h"
#include "soc_sim_traced.h"
#include "source.h"

namespace {

// Words of the options (byte offsets) that RMFPInitOptions and
// RMFPApplyStreamInfoToOptions write and RMFPMain reads.
constexpr uint32_t at_options_magic = 0;
constexpr uint32_t at_applied = 4;
constexpr uint32_t at_video_pid = 8;
constexpr uint32_t at_video_codec = 12;
constexpr uint32_t at_audio_pid = 16;
constexpr uint32_t at_audio_format = 20;
constexpr uint32_t options_magic = 0x4F50464Du;   // "MFPO"
constexpr uint32_t applied_magic = 0x4150464Du;   // "MFPA"
constexpr uint32_t unset = 0xFFFFFFFFu;
// The only values of the two program-set words this player plays with:
// the program drives the display path, and playback starts at once.
constexpr uint32_t display_mode_program = 6;
constexpr uint32_t start_at_once = 0;
// More than this is not probed (the probe keeps what it read for playback).
constexpr uint32_t max_probe_size = 4u << 20;

uint32_t option(const RMFPOptions &o, uint32_t at)
{
    return o.words[at / 4];
}

void set_option(RMFPOptions &o, uint32_t at, uint32_t value)
{
    o.words[at / 4] = value;
}

} // namespace

struct RMFPHandle {
    uint32_t id = 0;
    RUA *instance = nullptr;
    RUA **instance_address = nullptr;
    DCC *dcc = nullptr;
    RMFPEOSCallback eos_callback = nullptr;
    RMFPCallbackContext callback_context{};
    std::deque<uint32_t> commands;
    bool playing = false;
};

struct RMFPURLHandle {
    uint32_t id = 0;
    RMFPHandle *owner = nullptr;
    std::string url;
    std::unique_ptr<rmfp::Source> source;
    // What the probe read: played first, before the rest of the source.
    std::vector<uint8_t> head;
    std::size_t head_played = 0;
    bool played = false;
    // What the probe found; an ASF file's header as it read it.
    rmfp::container kind = rmfp::container::transport_stream;
    rmfp::asf_header asf_header{};
};

namespace {

// What the program has not closed stays until the process ends, as on the
// box, where a program that exits early leaves its handles to the system:
// the registries are never destroyed, so what they hold stays reachable.
std::set<RMFPHandle *> &live_players = *new std::set<RMFPHandle *>;
std::set<RMFPURLHandle *> &live_urls = *new std::set<RMFPURLHandle *>;
std::map<RMFPStreamInfo *, RMFPHandle *> &live_infos = *new std::map<RMFPStreamInfo *, RMFPHandle *>;
uint32_t next_id = 1;

// One traced call of the library.
class Traced : public socsim::TracedCall {
public:
    explicit Traced(const char *name) : TracedCall(name, "rmfp") {}
};

uint32_t player_id(const RMFPHandle *p)
{
    return live_players.count(const_cast<RMFPHandle *>(p)) != 0 ? p->id : 0;
}

uint32_t url_id(const RMFPURLHandle *u)
{
    return live_urls.count(const_cast<RMFPURLHandle *>(u)) != 0 ? u->id : 0;
}

uint32_t info_id(RMFPStreamInfo *info)
{
    // The trace names a stream information by its URL-independent number:
    // 1 when it is one the library handed out, else 0.
    return live_infos.count(info) != 0 ? 1 : 0;
}

// A handle the program passes that it never got or already closed is
// noted on the call as the SoC stand-in notes its own (handle-fault, which
// every test's reading of the trace fails on); what the call answers stays
// as below. Each returns whether the handle lives.
bool player_lives(Traced &t, const RMFPHandle *player)
{
    return t.lives("player", player, player_id(player) != 0);
}

bool url_lives(Traced &t, const RMFPURLHandle *url)
{
    return t.lives("url_handle", url, url_id(url) != 0);
}

bool info_lives(Traced &t, RMFPStreamInfo *info)
{
    return t.lives("info", info, info_id(info) != 0);
}

// Checks a player and one of its URL handles, noting either that does not
// live; a call on them that is not a live pair is refused once the fault
// rules had their say (ends()).
void check_player_url(Traced &t, const RMFPHandle *player, const RMFPURLHandle *url)
{
    const bool player_ok = player_lives(t, player);
    const bool url_ok = url_lives(t, url);
    if (!player_ok)
        t.refuse_later("no such player");
    else if (!url_ok || url->owner != player)
        t.refuse_later("not a URL handle of this player");
}

void close_url(RMFPURLHandle *u)
{
    live_urls.erase(u);
    delete u;
}

// Fills buffer from the source from have on; fewer bytes only at the end.
std::size_t fill_from_source(RMFPURLHandle &u, uint8_t *buffer, std::size_t have, std::size_t size)
{
    while (have < size) {
        const std::size_t n = u.source->read(buffer + have, size - have);
        if (n == 0)
            break;
        have += n;
    }
    return have;
}

// Reads up to size bytes, the probed bytes first; fewer only at the end.
std::size_t read_stream(RMFPURLHandle &u, uint8_t *buffer, std::size_t size)
{
    std::size_t have = 0;
    if (u.head_played < u.head.size()) {
        have = std::min(size, u.head.size() - u.head_played);
        std::memcpy(buffer, u.head.data() + u.head_played, have);
        u.head_played += have;
    }
    return fill_from_source(u, buffer, have, size);
}

// The end of the stream: the program learns of it through its callback and
// answers with the stop command (usually from inside the callback). 6 once
// the command has come.
RMstatus call_back_at_end(Traced &t, RMFPHandle &player)
{
    bool stopped = false;
    if (player.eos_callback != nullptr) {
        player.callback_context.player = &player;
        player.eos_callback(&player.callback_context, nullptr);
    }
    while (!player.commands.empty()) {
        const uint32_t command = player.commands.front();
        player.commands.pop_front();
        if (command == RMFP_COMMAND_STOP)
            stopped = true;
    }
    if (!stopped) {
        // The box's player would wait here for ever; nothing else can send
        // the command in this process, so it says so and returns.
        t.note("end of stream: no stop command (65) came from the callback; returning instead of waiting for ever");
        return RM_STATUS_ERROR;
    }
    return RM_STATUS_OK;
}

// A transport stream: the decoders, demux task and PID filters on the
// program's instance, the stream fed in blocks to its end (or to where the
// input broke off), the end-of-stream wait, the callback, and the
// player's own teardown once the program has sent the stop command. 6, or
// the status of the step that failed.
RMstatus play_ts(Traced &t, RMFPURLHandle &url, RMFPHandle &player, const RMFPOptions &options)
{
    rmfp::TsFeeder p(player.instance, static_cast<uint16_t>(option(options, at_video_pid)),
                     static_cast<uint16_t>(option(options, at_audio_pid)), option(options, at_video_codec));
    RMstatus status = p.setup();
    if (status != RM_STATUS_OK) {
        t.note("set-up failed with " + std::to_string(status));
        p.teardown();
        return status;
    }
    uint64_t sent = 0;
    for (;;) {
        uint8_t *buffer = p.take_buffer();
        if (buffer == nullptr) {
            t.out("sent", sent);
            t.note("no buffer from the send pool");
            p.teardown();
            return RM_STATUS_ERROR;
        }
        const std::size_t n = read_stream(url, buffer, rmfp::TsFeeder::block_size);
        if (n == 0)
            break;
        // Asked again only while the demux task answers 7; any other
        // refusal ends playback (the teardown gives the buffer back).
        if (!p.send_held(static_cast<uint32_t>(n))) {
            t.out("sent", sent);
            t.note("the demux task refused a block");
            p.teardown();
            return RM_STATUS_ERROR;
        }
        sent += n;
    }
    t.out("sent", sent);
    if (url.source->broken())
        t.note("the input broke off after " + std::to_string(sent) + " bytes (" + url.source->why() +
               "): played to there");
    p.end_of_stream();
    status = call_back_at_end(t, player);
    p.teardown();
    return status;
}

// An ASF file on the program's instance, the display path left to the
// program: set-up, the packets to the end, the end-of-stream wait, the
// callback and the teardown. 6, or the status of the step that failed.
RMstatus play_asf(Traced &t, RMFPURLHandle &url, RMFPHandle &player)
{
    // The header's bytes go by: the packets follow the Data Object's header.
    const uint64_t first_packet = url.asf_header.header_size + rmfp::asf_data_object_header_size;
    std::vector<uint8_t> skipped(4096);
    for (uint64_t left = first_packet; left > 0;) {
        const std::size_t n = read_stream(url, skipped.data(), std::min<uint64_t>(left, skipped.size()));
        if (n == 0)
            break;
        left -= n;
    }
    rmfp::AsfFeeder p(player.instance, url.asf_header,
                      [&url](uint8_t *buffer, std::size_t size) { return read_stream(url, buffer, size); });
    RMstatus status = p.setup();
    if (status != RM_STATUS_OK) {
        t.note("set-up failed with " + std::to_string(status));
        p.teardown();
        return status;
    }
    switch (p.feed()) {
    case rmfp::AsfFeeder::end::end_of_stream:
        p.end_of_stream();
        break;
    case rmfp::AsfFeeder::end::failed:
        t.note("a packet the player cannot parse: playback ends there");
        break;
    case rmfp::AsfFeeder::end::refused:
        // The pool or a decoder refused (asked again only on 7).
        t.note("the send pool or a decoder refused: playback ends there");
        p.teardown();
        return RM_STATUS_ERROR;
    }
    if (url.source->broken())
        t.note("the input broke off (" + url.source->why() + "): played to there");
    status = call_back_at_end(t, player);
    p.teardown();
    return status;
}

// The playback itself, by the feeder of the stream's container.
RMstatus play(Traced &t, RMFPHandle &player, RMFPURLHandle &url, const RMFPOptions &options)
{
    return url.kind == rmfp::container::asf ? play_asf(t, url, player) : play_ts(t, url, player, options);
}

// A record of the program's set to the library's defaults: cleared, then
// filled.
template <typename Record, typename Fill>
RMstatus init_record(const char *call, Record *record, Fill fill)
{
    Traced t(call);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (record == nullptr)
        return t.refuse("no record");
    std::memset(record, 0, sizeof *record);
    fill(*record);
    return t.done(RM_STATUS_OK);
}

} // namespace

#pragma GCC visibility push(default)
extern "C" {

RMstatus RMFPInitProfile(RMFPProfile *profile)
{
    Traced t("RMFPInitProfile");
    if (profile != nullptr)
        t.arg("version", profile->version);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (profile == nullptr)
        return t.refuse("no profile");
    if (profile->version != RMFP_PROFILE_VERSION)
        return t.refuse("the profile's version word is not set");
    std::memset(profile, 0, sizeof *profile);
    profile->version = RMFP_PROFILE_VERSION;
    return t.done(RM_STATUS_OK);
}

RMstatus RMFPInitOptions(RMFPOptions *options)
{
    return init_record("RMFPInitOptions", options, [](RMFPOptions &o) {
        set_option(o, at_options_magic, options_magic);
        for (uint32_t at : {at_video_pid, at_video_codec, at_audio_pid, at_audio_format, RMFP_OPTION_DISPLAY_MODE,
                            RMFP_OPTION_START_PAUSED})
            set_option(o, at, unset);
    });
}

RMstatus RMFPInitStreamType(RMFPStreamType *stream_type)
{
    return init_record("RMFPInitStreamType", stream_type,
                       [](RMFPStreamType &type) { type.container = RMFP_CONTAINER_UNKNOWN; });
}

RMstatus RMFPOpenHandle(RMFPProfile *profile, RMFPHandle **player)
{
    Traced t("RMFPOpenHandle");
    RMstatus status = RM_STATUS_OK;
    if (profile != nullptr)
        t.arg("instance", soc_sim_instance_id(profile->rua))
            .arg("instance_address", profile->rua_address != nullptr && profile->rua_address[0] == profile->rua)
            .arg("dcc", profile->dcc != nullptr)
            .arg("eos_callback", profile->eos_callback != nullptr);
    if (t.faulted(status))
        return status;
    if (profile == nullptr || player == nullptr)
        return t.refuse("needs the profile and the address of the handle");
    if (profile->version != RMFP_PROFILE_VERSION)
        return t.refuse("the profile was not initialised");
    if (soc_sim_instance_id(profile->rua) == 0) {
        t.handle_fault("instance", profile->rua);
        return t.refuse("no instance in the profile (word 4)");
    }
    if (profile->rua_address == nullptr || *profile->rua_address != profile->rua)
        return t.refuse("the profile's word 12 is not the address of the variable holding the instance");
    if (profile->dcc == nullptr) {
        t.handle_fault("dcc", profile->dcc);
        return t.refuse("no decoder-control handle in the profile (word 8)");
    }
    auto *p = new RMFPHandle;
    p->id = next_id++;
    p->instance = profile->rua;
    p->instance_address = profile->rua_address;
    p->dcc = profile->dcc;
    p->eos_callback = profile->eos_callback;
    live_players.insert(p);
    *player = p;
    t.out("player", p->id);
    return t.done(RM_STATUS_OK);
}

RMFPURLHandle *RMFPOpenURL(RMFPHandle *player, const char *url)
{
    Traced t("RMFPOpenURL");
    t.arg("player", player_id(player)).arg_text("url", url);
    const bool player_ok = player_lives(t, player);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status, 0))
        return nullptr;
    if (!player_ok || url == nullptr) {
        t.refuse(!player_ok ? "no such player" : "no URL");
        return nullptr;
    }
    std::string why;
    auto source = rmfp::open_source(url, why);
    if (!source) {
        t.note("cannot open: " + why);
        t.done(0);
        return nullptr;
    }
    auto *u = new RMFPURLHandle;
    u->id = next_id++;
    u->owner = player;
    u->url = url;
    u->source = std::move(source);
    live_urls.insert(u);
    t.done(static_cast<RMstatus>(u->id));
    return u;
}

RMstatus RMFPGetStreamInfo(RMFPHandle *player, RMFPURLHandle *url_handle, const char *url, uint32_t probe_size,
                           uint32_t flags, RMFPStreamType *stream_type, RMFPStreamInfo **info)
{
    Traced t("RMFPGetStreamInfo");
    t.arg("player", player_id(player))
        .arg("url_handle", url_id(url_handle))
        .arg_text("url", url)
        .arg("probe_size", probe_size)
        .arg("flags", flags);
    check_player_url(t, player, url_handle);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (url == nullptr || url_handle->url != url)
        return t.refuse("not the URL the handle was opened with");
    if (stream_type == nullptr || info == nullptr)
        return t.refuse("needs the stream type and the address of the stream information");
    if (probe_size == 0 || probe_size > max_probe_size)
        return t.refuse("probe size out of range (1 to " + std::to_string(max_probe_size) + ")");
    if (flags != 0)
        return t.refuse("flags other than 0 are not simulated");
    if (url_handle->played)
        return t.refuse("the stream was played already");
    RMFPURLHandle &u = *url_handle;
    if (u.head.size() < probe_size) {
        const std::size_t had = u.head.size();
        u.head.resize(probe_size);
        u.head.resize(fill_from_source(u, u.head.data(), had, probe_size));
    }
    std::string why;
    const auto found = rmfp::probe({u.head.data(), std::min<std::size_t>(u.head.size(), probe_size)}, why);
    if (!found) {
        t.note("cannot identify the stream: " + why);
        return t.done(RM_STATUS_ERROR);
    }
    auto *i = new RMFPStreamInfo{};
    if (found->kind == rmfp::container::asf) {
        const rmfp::asf_header &h = found->asf;
        if (h.audio_format_tag != rmfp::asf_format_wma) {
            // The player plays WMA (with WMV3 video) only.
            delete i;
            t.note("cannot play the stream: an ASF file with audio format " + std::to_string(h.audio_format_tag) +
                   " (0: none); this player plays ASF with WMA audio (353) only");
            return t.done(RM_STATUS_ERROR);
        }
        u.kind = rmfp::container::asf;
        u.asf_header = h;
        i->container = RMFP_CONTAINER_ASF;
        i->pmt_pid = rmfp::no_pid;
        i->video_pid = h.video_stream != 0 ? h.video_stream : rmfp::no_pid;
        i->audio_pid = h.audio_stream != 0 ? h.audio_stream : rmfp::no_pid;
        stream_type->video_codec = h.video_stream != 0 ? rmfp::AsfFeeder::video_codec : 0;
        stream_type->audio_codec = rmfp::AsfFeeder::audio_format;
    } else {
        i->container = RMFP_CONTAINER_TRANSPORT_STREAM;
        i->pmt_pid = found->pmt_pid;
        i->video_pid = found->video_pid;
        i->video_stream_type = found->video_stream_type;
        i->audio_pid = found->audio_pid;
        i->audio_stream_type = found->audio_stream_type;
        stream_type->video_codec = found->video_codec;
        stream_type->audio_codec = found->audio_format;
    }
    i->probed_bytes = static_cast<uint32_t>(u.head.size());
    live_infos[i] = player;
    stream_type->container = i->container;
    *info = i;
    t.out("container", i->container)
        .out("pmt_pid", i->pmt_pid)
        .out("video_pid", i->video_pid)
        .out("video_type", i->video_stream_type)
        .out("audio_pid", i->audio_pid)
        .out("audio_type", i->audio_stream_type);
    return t.done(RM_STATUS_OK);
}

RMstatus RMFPApplyStreamInfoToOptions(RMFPHandle *player, RMFPURLHandle *url_handle, RMFPStreamType *stream_type,
                                      RMFPStreamInfo *info, RMFPOptions *options)
{
    Traced t("RMFPApplyStreamInfoToOptions");
    t.arg("player", player_id(player)).arg("url_handle", url_id(url_handle)).arg("info", info_id(info));
    check_player_url(t, player, url_handle);
    const bool info_ok = info_lives(t, info);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (!info_ok || live_infos[info] != player)
        return t.refuse("not a stream information of this player");
    if (stream_type == nullptr || stream_type->container != info->container)
        return t.refuse("not the stream type RMFPGetStreamInfo filled");
    if (options == nullptr || option(*options, at_options_magic) != options_magic)
        return t.refuse("options not initialised with RMFPInitOptions");
    set_option(*options, at_video_pid, info->video_pid);
    set_option(*options, at_video_codec, stream_type->video_codec);
    set_option(*options, at_audio_pid, info->audio_pid);
    set_option(*options, at_audio_format, stream_type->audio_codec);
    set_option(*options, at_applied, applied_magic);
    return t.done(RM_STATUS_OK);
}

RMstatus RMFPMain(RMFPHandle *player, RMFPURLHandle *url_handle, RMFPStreamType *stream_type, RMFPOptions *options)
{
    Traced t("RMFPMain");
    t.arg("player", player_id(player)).arg("url_handle", url_id(url_handle));
    if (options != nullptr)
        t.arg("display_mode", option(*options, RMFP_OPTION_DISPLAY_MODE))
            .arg("start_paused", option(*options, RMFP_OPTION_START_PAUSED));
    check_player_url(t, player, url_handle);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (player->playing)
        return t.refuse("already playing");
    if (url_handle->played)
        return t.refuse("the stream was played already");
    if (options == nullptr || option(*options, at_options_magic) != options_magic ||
        option(*options, at_applied) != applied_magic)
        return t.refuse("options without a stream: RMFPApplyStreamInfoToOptions first");
    if (stream_type == nullptr || stream_type->container != (url_handle->kind == rmfp::container::asf
                                                                  ? RMFP_CONTAINER_ASF
                                                                  : RMFP_CONTAINER_TRANSPORT_STREAM))
        return t.refuse("not a stream type RMFPGetStreamInfo filled");
    if (option(*options, RMFP_OPTION_DISPLAY_MODE) != display_mode_program)
        return t.refuse("only display mode 6 (the program drives the display path) is simulated");
    if (option(*options, RMFP_OPTION_START_PAUSED) != start_at_once)
        return t.refuse("only playback that starts at once (option word 18280 = 0) is simulated");
    if (soc_sim_instance_id(player->instance) == 0) {
        t.handle_fault("instance", player->instance);
        return t.refuse("the profile's instance is gone");
    }
    player->playing = true;
    url_handle->played = true;
    status = play(t, *player, *url_handle, *options);
    player->playing = false;
    return t.done(status);
}

RMstatus RMFPSendCommand(RMFPHandle *player, RMFPCommand *command)
{
    Traced t("RMFPSendCommand");
    t.arg("player", player_id(player));
    if (command != nullptr)
        t.arg("command", command->command);
    const bool player_ok = player_lives(t, player);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (!player_ok)
        return t.refuse("no such player");
    if (command == nullptr)
        return t.refuse("no command record");
    if (command->command != RMFP_COMMAND_STOP)
        return t.refuse("only the stop command (65) is simulated");
    if (!player->playing)
        return t.refuse("not playing");
    player->commands.push_back(command->command);
    return t.done(RM_STATUS_OK);
}

RMstatus RMFPReleaseStreamInfo(RMFPHandle *player, RMFPStreamInfo *info)
{
    Traced t("RMFPReleaseStreamInfo");
    t.arg("player", player_id(player)).arg("info", info_id(info));
    const bool player_ok = player_lives(t, player);
    const bool info_ok = info_lives(t, info);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (!player_ok)
        return t.refuse("no such player");
    if (!info_ok || live_infos[info] != player)
        return t.refuse("not a stream information of this player");
    live_infos.erase(info);
    delete info;
    return t.done(RM_STATUS_OK);
}

RMstatus RMFPCloseURL(RMFPHandle *player, RMFPURLHandle *url_handle)
{
    Traced t("RMFPCloseURL");
    t.arg("player", player_id(player)).arg("url_handle", url_id(url_handle));
    check_player_url(t, player, url_handle);
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    close_url(url_handle);
    return t.done(RM_STATUS_OK);
}

RMstatus RMFPCloseHandle(RMFPHandle *player)
{
    Traced t("RMFPCloseHandle");
    t.arg("player", player_id(player));
    // A teardown may close the handle whether or not it was opened: a null
    // one is taken as "none" (6, nothing done), the one call of the library
    // where 0 is not a fault.
    const bool player_ok = player == nullptr || player_lives(t, player);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (player == nullptr) {
        t.note("no player: nothing to close");
        return t.done(RM_STATUS_OK);
    }
    if (!player_ok)
        return t.refuse("no such player");
    std::vector<RMFPURLHandle *> urls;
    for (RMFPURLHandle *u : live_urls)
        if (u->owner == player)
            urls.push_back(u);
    for (RMFPURLHandle *u : urls)
        close_url(u);
    unsigned infos = 0;
    for (auto it = live_infos.begin(); it != live_infos.end();)
        if (it->second == player) {
            delete it->first;
            it = live_infos.erase(it);
            ++infos;
        } else {
            ++it;
        }
    if (!urls.empty() || infos != 0)
        t.note("closed with it: " + std::to_string(urls.size()) + " URL handle(s), " + std::to_string(infos) +
               " stream information(s)");
    live_players.erase(player);
    delete player;
    return t.done(RM_STATUS_OK);
}

} // extern "C"
#pragma GCC visibility pop
