// The output-configuration stand-in's handles (handles.h).
#include "handles.h"

#include <set>

namespace rmout {

namespace {

// Keeps the register of live handle pairs and checks callers' pointers against it. make_pair
// enters both halves and let_go removes them, while the lookups search by address before following
// a pointer, so one that is not listed yields id 0 without being read.
std::set<const rmoutput_handle *> live_handles;
std::set<const rmoutput_outputs *> live_outputs;
// Starts at 1 because 0 means not live. Both kinds share the counter: the first pair gets 1 and 2,
// the next 3 and 4.
uint32_t next_id = 1;

} // namespace

Pair make_pair(rmoutput_display_context *context, rmoutput_display_settings *settings)
{
    auto *a = new rmoutput_handle;
    a->id = next_id++;
    a->context = context;
    a->settings = settings;
    auto *b = new rmoutput_outputs;
    b->id = next_id++;
    b->owner = a;
    live_handles.insert(a);
    live_outputs.insert(b);
    return {a, b};
}

void let_go(rmoutput_handle *a, rmoutput_outputs *b)
{
    // Unlisted before being freed; the records belong to the caller and stay.
    live_outputs.erase(b);
    live_handles.erase(a);
    delete b;
    delete a;
}

uint32_t handle_id(const rmoutput_handle *a)
{
    return live_handles.count(a) != 0 ? a->id : 0;
}

uint32_t outputs_id(const rmoutput_outputs *b)
{
    return live_outputs.count(b) != 0 ? b->id : 0;
}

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

std::string check_pair(const rmoutput_handle *a, const rmoutput_outputs *b, const rmoutput_display_context *context,
                       const rmoutput_display_settings *settings)
{
    // The id tests must come first, since they make b->owner readable. The owner test rejects
    // halves of different pairs, such as 1 and 4.
    if (handle_id(a) == 0 || outputs_id(b) == 0 || b->owner != a)
        return "not a pair of handles of rmoutput_init_display_context";
    if (context != a->context || settings != a->settings)
        return "not the records given to rmoutput_init_display_context";
    return {};
}

} // namespace rmout
