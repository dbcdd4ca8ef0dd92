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

void SystemTimeClock::stopped(RUA &rua, Call &call)
{
    ClockStops &c = stops;
    if (!stands()) {
        c.since = rua.sim_now;
        c.sent_at_stop = c.sent;
        c.shown_at_stop = c.shown;
    }
    stop(rua.sim_now);
    ++c.stops;
    call.note("clock-stop pts=" + std::to_string(value(rua.sim_now)) + " " + shown_text(rua));
}

void SystemTimeClock::runs(RUA &rua, Call &call)
{
    ClockStops &c = stops;
    const bool stood = stands();
    start(rua.sim_now);
    ++c.runs;
    std::string text = "clock-run pts=" + std::to_string(value(rua.sim_now)) + " " + shown_text(rua);
    if (stood && c.since != never) {
        c.stood_us += rua.sim_now - c.since;
        text += " stood_us=" + std::to_string(rua.sim_now - c.since) +
                " sent_meanwhile=" + std::to_string(c.sent - c.sent_at_stop) +
                " shown_meanwhile=" + std::to_string(c.shown - c.shown_at_stop);
    }
    c.since = never;
    call.note(text);
}

std::string SystemTimeClock::summary() const
{
    return "clock-summary stops=" + std::to_string(stops.stops) + " runs=" + std::to_string(stops.runs) +
           " stood_us=" + std::to_string(stops.stood_us) + " sent_while_stopped=" +
           std::to_string(stops.sent) + " shown_while_stopped=" + std::to_string(stops.shown);
}
