// Stand-in for the SoC's output-configuration library (rmoutput_*): a
// small set of display options for the board's one display output (the
// main analog output, module 19, routed by module 15), parsed from the
// command line, applied through the resource-access calls the program
// hands over, and switched off at the end. Its calls are traced by the SoC
// stand-in (soc_sim.h). README.md documents the options and the words of
// the display context a program sets.
#include <cstring>
#include <set>
#include <string>

#include "rmoutput.h"
#include "soc_sim_traced.h"
#include "standin_rua.h"

namespace {

struct Kind {
    const char *name;
    uint32_t code;          // 19/6132, first word
    bool standard_only_sd;  // carries only the interlaced SD standards
};
struct Standard {
    const char *name;
    uint32_t code;          // 19/6090
    bool sd;
};
struct Aspect {
    const char *name;
    uint32_t width;         // 19/6109
    uint32_t height;
};

constexpr Kind kinds[] = {
    {"component", 13, false}, {"composite", 1, true}, {"svideo", 2, true}, {"rgb", 4, true}};
constexpr Standard standards[] = {
    {"NTSC", 1, true},      {"PAL", 2, true},       {"480p", 3, false},     {"576p", 4, false},
    {"720p50", 120, false}, {"720p60", 121, false}, {"1080i60", 122, false}, {"1080i50", 123, false}};
constexpr Aspect aspects[] = {{"4:3", 4, 3}, {"16:9", 16, 9}};

constexpr uint32_t default_kind = 0;       // component
constexpr uint32_t default_standard = 7;   // 1080i50
constexpr uint32_t default_aspect = 1;     // 16:9

const rmoutput_option_description descriptions[] = {
    {"-output", "component|composite|svideo|rgb", "signal on the analog output (component)"},
    {"-standard", "NTSC|PAL|480p|576p|720p50|720p60|1080i60|1080i50",
     "display standard (1080i50); composite, svideo and rgb carry NTSC and PAL only"},
    {"-aspect", "4:3|16:9", "aspect ratio of the display (16:9)"},
};

// Words of the display context (byte offsets). The first four hold the
// options; the others are the program's to set before the options are
// applied (README.md), and every call that reads the context traces them.
constexpr uint32_t at_magic = 0;
constexpr uint32_t at_kind = 4;
constexpr uint32_t at_standard = 8;
constexpr uint32_t at_aspect = 12;
constexpr uint32_t at_analog_source = 1284;
constexpr uint32_t at_digital_source = 2064;
constexpr uint32_t at_audio_passthrough = 2876;
constexpr uint32_t at_audio_channels = 2880;
constexpr uint32_t at_audio_rate = 2884;
constexpr uint32_t context_magic = 0x434F4D52;   // "RMOC"
constexpr uint32_t program_words[] = {at_analog_source, at_digital_source, at_audio_passthrough, at_audio_channels,
                                      at_audio_rate};
constexpr uint32_t unset = 0xFFFFFFFFu;

// What was applied, in the display settings.
constexpr uint32_t at_applied = 0;
constexpr uint32_t at_applied_kind = 4;
constexpr uint32_t at_applied_standard = 8;
constexpr uint32_t at_applied_aspect = 12;

constexpr uint32_t module_mixer = 12;
constexpr uint32_t module_routing = 15;
constexpr uint32_t module_analog_out = 19;
constexpr uint32_t routing_mask = 0x20;
constexpr uint32_t analog_mask = 0x2;

uint32_t get_word(const uint8_t *record, uint32_t at)
{
    uint32_t w = 0;
    std::memcpy(&w, record + at, 4);
    return w;
}

void put_word(uint8_t *record, uint32_t at, uint32_t w)
{
    std::memcpy(record + at, &w, 4);
}

} // namespace

// Handle A: what the library works with.
struct rmoutput_handle {
    uint32_t id = 0;
    rmoutput_display_context *context = nullptr;
    rmoutput_display_settings *settings = nullptr;
    // The instance and the resource-access calls, as the program's
    // library hands them over (no instance until then).
    socsim::StandinRua rua;
};

// Handle B: the display outputs.
struct rmoutput_outputs {
    uint32_t id = 0;
    rmoutput_handle *owner = nullptr;
    bool applied = false;
    uint64_t updates = 0;
};

namespace {

std::set<const rmoutput_handle *> live_handles;
std::set<const rmoutput_outputs *> live_outputs;
uint32_t next_id = 1;

// One traced call of the library.
class Traced : public socsim::TracedCall {
public:
    explicit Traced(const char *name) : TracedCall(name, "rmoutput") {}
};

std::string id_text(uint32_t id)
{
    return std::to_string(id);
}

// The handles as the trace names them (0: not one of ours).
uint32_t handle_id(const rmoutput_handle *a)
{
    return live_handles.count(a) != 0 ? a->id : 0;
}

uint32_t outputs_id(const rmoutput_outputs *b)
{
    return live_outputs.count(b) != 0 ? b->id : 0;
}

// Records given to an rmoutput_init_display_context whose handles still
// live: the only ones the library may read.
bool known_context(const rmoutput_display_context *context)
{
    for (const rmoutput_handle *a : live_handles)
        if (a->context == context)
            return true;
    return false;
}

bool known_settings(const rmoutput_display_settings *settings)
{
    for (const rmoutput_handle *a : live_handles)
        if (a->settings == settings)
            return true;
    return false;
}

// The words of the display context a program sets, as arguments of the
// call ("w2884=48000"), so that the trace shows what the program gave;
// nothing for a record that is not one of ours (it may not be readable).
void trace_program_words(Traced &t, const rmoutput_display_context *context)
{
    if (!known_context(context))
        return;
    for (uint32_t at : program_words) {
        const std::string key = "w" + std::to_string(at);
        t.arg(key.c_str(), std::to_string(get_word(context->bytes, at)));
    }
}

// Notes each handle or record of a call that is null or not a live one of
// ours: on the box the library would follow it and may crash, so a program
// must never make such a call (the tests fail on the note).
void note_handle_faults(Traced &t, const rmoutput_handle *a, const rmoutput_outputs *b,
                        const rmoutput_display_context *context, const rmoutput_display_settings *settings)
{
    t.lives("handle_a", a, handle_id(a) != 0);
    t.lives("handle_b", b, outputs_id(b) != 0);
    t.lives("context", context, known_context(context));
    t.lives("settings", settings, known_settings(settings));
}

// Checks the handles and records of a call on the outputs; the reason
// they are refused, or empty.
std::string check_pair(const rmoutput_handle *a, const rmoutput_outputs *b, const rmoutput_display_context *context,
                       const rmoutput_display_settings *settings)
{
    if (handle_id(a) == 0 || outputs_id(b) == 0 || b->owner != a)
        return "not a pair of handles of rmoutput_init_display_context";
    if (context != a->context || settings != a->settings)
        return "not the records given to rmoutput_init_display_context";
    return {};
}

// The start of a call on the outputs: traces the handles, lets a fault
// rule answer, checks handles and records. False, with the call done and
// its status in *status, when the call ends there.
bool begin_on_outputs(Traced &t, const rmoutput_handle *a, const rmoutput_outputs *b,
                      const rmoutput_display_context *context, const rmoutput_display_settings *settings,
                      RMstatus &status)
{
    t.arg("handle_a", id_text(handle_id(a))).arg("handle_b", id_text(outputs_id(b)));
    trace_program_words(t, context);
    note_handle_faults(t, a, b, context, settings);
    const std::string wrong = check_pair(a, b, context, settings);
    if (!wrong.empty())
        t.refuse_later(wrong);
    return !t.ends(status);
}

template <typename T, std::size_t N>
int find_named(const T (&table)[N], const char *name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (std::strcmp(table[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

template <typename T, std::size_t N>
const T *entry(const T (&table)[N], uint32_t i)
{
    return i < N ? &table[i] : nullptr;
}

} // namespace

#pragma GCC visibility push(default)
extern "C" {

RMstatus rmoutput_get_display_options_description(const rmoutput_option_description **list, uint32_t *count)
{
    Traced t("rmoutput_get_display_options_description");
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (list == nullptr || count == nullptr)
        return t.refuse("needs the addresses of the list and the count");
    *list = descriptions;
    *count = sizeof descriptions / sizeof descriptions[0];
    t.out("count", std::to_string(*count));
    return t.done(RM_STATUS_OK);
}

RMstatus rmoutput_init_display_context(rmoutput_display_context *context, rmoutput_display_settings *settings,
                                       rmoutput_handle **handle_a, rmoutput_outputs **handle_b)
{
    Traced t("rmoutput_init_display_context");
    // The records are the program's memory and the library fills them:
    // whether each was given is all there is to show.
    const auto given = [](const void *p) { return std::string(p != nullptr ? "given" : "null"); };
    t.arg("context", given(context))
        .arg("settings", given(settings))
        .arg("handle_a", given(handle_a))
        .arg("handle_b", given(handle_b));
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (context == nullptr || settings == nullptr || handle_a == nullptr || handle_b == nullptr)
        return t.refuse("needs both records and the addresses of both handles");
    std::memset(context, 0, sizeof *context);
    std::memset(settings, 0, sizeof *settings);
    put_word(context->bytes, at_magic, context_magic);
    put_word(context->bytes, at_kind, default_kind);
    put_word(context->bytes, at_standard, default_standard);
    put_word(context->bytes, at_aspect, default_aspect);
    for (uint32_t at : {at_analog_source, at_digital_source, at_audio_passthrough, at_audio_channels, at_audio_rate})
        put_word(context->bytes, at, unset);

    auto *a = new rmoutput_handle;
    a->id = next_id++;
    a->context = context;
    a->settings = settings;
    auto *b = new rmoutput_outputs;
    b->id = next_id++;
    b->owner = a;
    live_handles.insert(a);
    live_outputs.insert(b);
    *handle_a = a;
    *handle_b = b;
    t.out("handle_a", id_text(a->id)).out("handle_b", id_text(b->id));
    return t.done(RM_STATUS_OK);
}

RMstatus rmoutput_rua_fill_callbacks(RUA *instance, rmoutput_handle *handle_a)
{
    Traced t("rmoutput_rua_fill_callbacks");
    const uint32_t instance_id = soc_sim_instance_id(instance);
    t.arg("instance", std::to_string(instance_id)).arg("handle", id_text(handle_id(handle_a)));
    const bool instance_ok = t.lives("instance", instance, instance_id != 0);
    if (!t.lives("handle_a", handle_a, handle_id(handle_a) != 0))
        t.refuse_later("no such handle");
    if (!instance_ok)
        t.refuse_later("no such instance");
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    handle_a->rua = socsim::StandinRua{instance, RUASetProperty, RUAResetEvent, RUAWaitForMultipleEvents};
    return t.done(RM_STATUS_OK);
}

RMstatus rmoutput_parse_display_options(rmoutput_handle *handle_a, int argc, char **argv, int *index,
                                        rmoutput_display_context *context)
{
    Traced t("rmoutput_parse_display_options");
    const bool index_ok = index != nullptr && argv != nullptr && *index >= 0 && *index < argc;
    const char *option = index_ok ? argv[*index] : nullptr;
    const char *value = index_ok && *index + 1 < argc ? argv[*index + 1] : nullptr;
    t.arg("handle", id_text(handle_id(handle_a)))
        .arg("argc", std::to_string(argc))
        .arg("index", index != nullptr ? std::to_string(*index) : "null")
        .arg_text("option", option)
        .arg_text("value", value);
    trace_program_words(t, context);
    if (!t.lives("handle_a", handle_a, handle_id(handle_a) != 0))
        t.refuse_later("no such handle");
    t.lives("context", context, known_context(context));
    RMstatus status = RM_STATUS_OK;
    if (t.ends(status))
        return status;
    if (context != handle_a->context)
        return t.refuse("not the context given to rmoutput_init_display_context");
    if (!index_ok || option == nullptr)
        return t.refuse("no option at the index");
    const int which = find_named(descriptions, option);
    if (which < 0)
        return t.refuse(std::string("unknown option ") + option);
    if (value == nullptr)
        return t.refuse(std::string(option) + " needs a value");
    int found = -1;
    uint32_t at = 0;
    switch (which) {
    case 0:
        found = find_named(kinds, value);
        at = at_kind;
        break;
    case 1:
        found = find_named(standards, value);
        at = at_standard;
        break;
    default:
        found = find_named(aspects, value);
        at = at_aspect;
        break;
    }
    if (found < 0)
        return t.refuse(std::string(option) + " does not take " + value);
    put_word(context->bytes, at, static_cast<uint32_t>(found));
    *index += 2;
    t.out("index", std::to_string(*index));
    return t.done(RM_STATUS_OK);
}

RMstatus rmoutput_apply_display_options(rmoutput_handle *handle_a, rmoutput_outputs *handle_b,
                                        rmoutput_display_context *context, rmoutput_display_settings *settings)
{
    Traced t("rmoutput_apply_display_options");
    RMstatus status = RM_STATUS_OK;
    if (!begin_on_outputs(t, handle_a, handle_b, context, settings, status))
        return status;
    if (handle_a->rua.instance == nullptr || soc_sim_instance_id(handle_a->rua.instance) == 0)
        return t.refuse("no instance: rmoutput_rua_fill_callbacks first");
    const uint8_t *c = context->bytes;
    const Kind *kind = entry(kinds, get_word(c, at_kind));
    const Standard *standard = entry(standards, get_word(c, at_standard));
    const Aspect *aspect = entry(aspects, get_word(c, at_aspect));
    if (get_word(c, at_magic) != context_magic || kind == nullptr || standard == nullptr || aspect == nullptr)
        return t.refuse("the context holds no options of rmoutput_init_display_context");
    const uint32_t source = get_word(c, at_analog_source);
    const uint32_t digital_source = get_word(c, at_digital_source);
    const uint32_t passthrough = get_word(c, at_audio_passthrough);
    const uint32_t channels = get_word(c, at_audio_channels);
    const uint32_t rate = get_word(c, at_audio_rate);
    if ((source & 0xFFFF) != module_mixer || (digital_source & 0xFFFF) != module_mixer)
        return t.refuse("the outputs' sources (words 1284 and 2064) must be mixers");
    if (passthrough > 1 || channels > 8)
        return t.refuse("audio passthrough (word 2876) must be 0 or 1, channels (word 2880) 0 to 8");
    if (rate != 32000 && rate != 44100 && rate != 48000)
        return t.refuse("audio sample rate (word 2884) must be 32000, 44100 or 48000");
    if (kind->standard_only_sd && !standard->sd)
        return t.refuse(std::string(kind->name) + " carries NTSC and PAL only, not " + standard->name);

    const socsim::StandinRua &r = handle_a->rua;
    uint32_t route[3] = {source, module_analog_out, 1};
    uint32_t signal[2] = {kind->code, 0};
    uint32_t ratio[2] = {aspect->width, aspect->height};
    if ((status = r.display(module_routing, 4051, route, sizeof route, routing_mask)) != RM_STATUS_OK ||
        (status = r.display(module_routing, 6018, nullptr, 0, routing_mask)) != RM_STATUS_OK ||
        (status = r.display_byte(module_routing, 6016, 1, routing_mask)) != RM_STATUS_OK ||
        (status = r.display(module_analog_out, 6132, signal, sizeof signal, analog_mask)) != RM_STATUS_OK ||
        (status = r.display_word(module_analog_out, 6090, standard->code, analog_mask)) != RM_STATUS_OK ||
        (status = r.display(module_analog_out, 6109, ratio, sizeof ratio, analog_mask)) != RM_STATUS_OK ||
        (status = r.display(module_analog_out, 6018, nullptr, 0, analog_mask)) != RM_STATUS_OK ||
        (status = r.display_byte(module_analog_out, 6016, 1, analog_mask)) != RM_STATUS_OK)
        return t.done(status);

    handle_b->applied = true;
    put_word(settings->bytes, at_applied, 1);
    put_word(settings->bytes, at_applied_kind, kind->code);
    put_word(settings->bytes, at_applied_standard, standard->code);
    put_word(settings->bytes, at_applied_aspect, aspect->width << 16 | aspect->height);
    t.out("output", kind->name)
        .out("standard", standard->name)
        .out("aspect", aspect->name)
        .out("source", std::to_string(source))
        .out("audio_rate", std::to_string(rate));
    return t.done(RM_STATUS_OK);
}

RMstatus rmoutput_display_update(rmoutput_handle *handle_a, rmoutput_outputs *handle_b,
                                 rmoutput_display_context *context, rmoutput_display_settings *settings)
{
    Traced t("rmoutput_display_update");
    RMstatus status = RM_STATUS_OK;
    if (!begin_on_outputs(t, handle_a, handle_b, context, settings, status))
        return status;
    if (!handle_b->applied)
        return t.refuse("nothing applied");
    // The board's analog output has nothing that changes while it plays
    // (no hot plug, no display to ask): an update only counts.
    ++handle_b->updates;
    t.out("updates", std::to_string(handle_b->updates));
    return t.done(RM_STATUS_OK);
}

RMstatus rmoutput_display_close(rmoutput_handle *handle_a, rmoutput_outputs *handle_b,
                                rmoutput_display_context *context, rmoutput_display_settings *settings)
{
    Traced t("rmoutput_display_close");
    RMstatus status = RM_STATUS_OK;
    if (!begin_on_outputs(t, handle_a, handle_b, context, settings, status))
        return status;
    // Outputs that were switched on go off, each step tried once; the
    // handles go whatever the outputs answer.
    if (handle_b->applied && soc_sim_instance_id(handle_a->rua.instance) != 0) {
        const socsim::StandinRua &r = handle_a->rua;
        const RMstatus steps[] = {
            r.display_byte(module_analog_out, 6016, 0, analog_mask),
            r.display(module_analog_out, 6018, nullptr, 0, analog_mask),
            r.display_byte(module_routing, 6016, 0, routing_mask),
            r.display(module_routing, 6018, nullptr, 0, routing_mask),
        };
        for (RMstatus s : steps)
            if (s != RM_STATUS_OK && status == RM_STATUS_OK)
                status = s;
        put_word(settings->bytes, at_applied, 0);
    }
    live_outputs.erase(handle_b);
    live_handles.erase(handle_a);
    delete handle_b;
    delete handle_a;
    return t.done(status);
}

} // extern "C"
#pragma GCC visibility pop
