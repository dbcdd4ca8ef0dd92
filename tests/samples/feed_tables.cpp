/*
 * Builds the call tables for feeding data from a file and for two clock calls. A block goes
 * through get buffer, read, send and release, and the rows are tied together by captured
 * variables: the statuses steer the repeats, the byte count goes from the read to the send, and
 * the buffer address from the send to the release.
 */
#include "feed_tables.h"

#include <charconv>

namespace tstables {

using namespace calltable;

// The status is stored before it is judged, so later conditions can read it. The whole text must
// be a decimal number: "0x10" parses as 0, stops at the x and is rejected.
Expect status_as(const std::string &name, const std::string &text, std::function<bool(uint64_t)> ok)
{
    return {text + " (?" + name + ")", [name, ok](const std::string &actual, Vars &vars, std::string &why) {
                uint64_t v = 0;
                const char *end = actual.c_str() + actual.size();
                const auto [p, ec] = std::from_chars(actual.c_str(), end, v);
                if (ec != std::errc() || p != end) {
                    why = "not a status: " + actual;
                    return false;
                }
                vars[name] = v;
                if (ok(v))
                    return true;
                why = "status " + actual;
                return false;
            }};
}

namespace {

// Accepting 7 as success keeps stop mode from ending the table there, so the surrounding repeat
// can ask again.
Row get_buffer()
{
    Row r = call("RUAGetBuffer", {{"module", dec(44)}, {"timeout", dec(10000)}});
    r.result = status_as("pool_status", "6 or 7", [](uint64_t v) { return v == 6 || v == 7; });
    return r;
}

Row read_file(uint32_t size)
{
    return call("RMReadFile", {{"file", dec(any)}, {"size", dec(size)}});
}

Row release_buffer(Num buffer)
{
    return call("RUAReleaseBuffer", {{"module", dec(44)}, {"buffer", dec(std::move(buffer))}}).status_ignored();
}

} // namespace

Table feed_block(uint32_t size)
{
    // The size must equal the count the read returned, so a short read of the file demands an
    // equally short send.
    Row send = call("RUASendData", {{"module", dec(44)}, {"size", dec(var("read"))}, {"buffer", dec(cap("buf"))}});
    // 7 ("not yet"): the block is sent again after a wait for room and a
    // reset of the room event. Any other refusal ends the feeding.
    send.result = status_as("send_status", "6 or 7", [](uint64_t v) { return v == 6 || v == 7; });
    const auto refused = [](const Vars &v) { return v.at("send_status") == 7; };
    Row wait = wait_event(44, 0x20000, 10000, false).status_ignored();
    wait.only_if("$send_status == 7", refused);
    Row reset = reset_event(44, 0x20000);
    reset.only_if("$send_status == 7", refused);
    Row again = send;
    again.only_if("$send_status == 7", refused);
    // A repeat runs its body at least once, so the three resend rows carry their own condition.
    // After a first send of 6 they are all skipped and no call is consumed; after 7 then 6, one
    // wait, reset and send are.
    return {
        repeat({get_buffer()}, "$pool_status == 7", [](const Vars &v) { return v.at("pool_status") == 7; }),
        read_file(size).out("count", dec(cap("read"))),
        send,
        repeat({wait, reset, again}, "$send_status == 7", refused),
        release_buffer(var("buf")),
    };
}

Table end_of_file(uint32_t size)
{
    // Here 49 is the row's success, so the release after it is still required. No send captured an
    // address, hence any buffer is accepted.
    Row read = read_file(size);
    read.result = dec(49);
    return {
        repeat({get_buffer()}, "$pool_status == 7", [](const Vars &v) { return v.at("pool_status") == 7; }),
        read,
        release_buffer(any),
    };
}

Table clock_stop()
{
    return {set(42, 4398, none())};
}

Table clock_run()
{
    return {set(42, 4397, none())};
}

} // namespace tstables
