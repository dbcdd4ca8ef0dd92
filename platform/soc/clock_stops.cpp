// What happens while the system time clock stands still. A player that
// pauses stops the clock and sends nothing until it resumes; the notes on
// each stop and run, and the summary, let a test see that.
#include "instance.h"

using namespace socsim;

namespace {

std::string shown_text(const RUA &rua)
{
    return "video_shown=" + std::to_string(rua.video.count.shown) +
           " audio_shown=" + std::to_string(rua.audio.count.shown);
}

} // namespace

void RUA::clock_stopped(Call &call)
{
    ClockStops &c = clock_stops;
    if (!clock_stands()) {
        c.since = sim_now;
        c.sent_at_stop = c.sent;
        c.shown_at_stop = c.shown;
    }
    stc.stop(sim_now);
    ++c.stops;
    call.note("clock-stop pts=" + std::to_string(stc.value(sim_now)) + " " + shown_text(*this));
}

void RUA::clock_runs(Call &call)
{
    ClockStops &c = clock_stops;
    const bool stood = clock_stands();
    stc.start(sim_now);
    ++c.runs;
    std::string text = "clock-run pts=" + std::to_string(stc.value(sim_now)) + " " + shown_text(*this);
    if (stood && c.since != never) {
        c.stood_us += sim_now - c.since;
        text += " stood_us=" + std::to_string(sim_now - c.since) +
                " sent_meanwhile=" + std::to_string(c.sent - c.sent_at_stop) +
                " shown_meanwhile=" + std::to_string(c.shown - c.shown_at_stop);
    }
    c.since = never;
    call.note(text);
}

std::string RUA::clock_summary() const
{
    return "clock-summary stops=" + std::to_string(clock_stops.stops) + " runs=" + std::to_string(clock_stops.runs) +
           " stood_us=" + std::to_string(clock_stops.stood_us) + " sent_while_stopped=" +
           std::to_string(clock_stops.sent) + " shown_while_stopped=" + std::to_string(clock_stops.shown);
}
