// Stand-in for the SoC's output-configuration library (rmoutput_*): a
// small set of display options for the board's one display output (the
// main analog output, module 19, routed by module 15), parsed from the
// command line, applied through the resource-access calls the program
// hands over, and switched off at the end. Its calls are traced by the SoC
// stand-in (soc_sim.h). This file holds the entry points: each decodes its
// arguments, traces them and hands the work to the file of its concern
// (README.md has the file map, the options and the words of the display
// context a program sets).
#include <string>

#include "context.h"
#include "handles.h"
#include "options.h"
#include "outputs.h"
#include "rmoutput.h"
#include "soc_sim_traced.h"

using namespace rmout;

namespace {

// One traced call of the library.
class Traced : public socsim::TracedCall {
public:
    explicit Traced(const char *name) : TracedCall(name, "rmoutput") {}
};

std::string id_text(uint32_t id)
{
    return std::to_string(id);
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
    *list = descriptions();
    *count = description_count();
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
    init_records(*context, *settings);
    const Pair made = make_pair(context, settings);
    *handle_a = made.a;
    *handle_b = made.b;
    t.out("handle_a", id_text(made.a->id)).out("handle_b", id_text(made.b->id));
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
    const std::string wrong = set_option(*context, option, value);
    if (!wrong.empty())
        return t.refuse(wrong);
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
    const Chosen options = chosen(*context);
    if (options.kind == nullptr)
        return t.refuse("the context holds no options of rmoutput_init_display_context");
    const std::string wrong = check_program_words(*context);
    if (!wrong.empty())
        return t.refuse(wrong);
    if (options.kind->standard_only_sd && !options.standard->sd)
        return t.refuse(std::string(options.kind->name) + " carries NTSC and PAL only, not " +
                        options.standard->name);
    const uint32_t source = get_word(context->bytes, at_analog_source);
    if ((status = apply(*handle_a, *handle_b, options, source)) != RM_STATUS_OK)
        return t.done(status);
    t.out("output", options.kind->name)
        .out("standard", options.standard->name)
        .out("aspect", options.aspect->name)
        .out("source", std::to_string(source))
        .out("audio_rate", std::to_string(get_word(context->bytes, at_audio_rate)));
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
    // Outputs that were switched on go off; the handles go whatever the
    // outputs answer.
    status = switch_off(*handle_a, *handle_b);
    let_go(handle_a, handle_b);
    return t.done(status);
}

} // extern "C"
#pragma GCC visibility pop
