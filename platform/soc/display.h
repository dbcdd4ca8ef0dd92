// The display modules: the main video scaler (6), the main mixer (12) and
// its inputs ((n << 16) | 12), the display routing (15) and the main analog
// output (19), and the display event source (3) that answers the display's
// questions. A set after a validate waits for the next vertical sync (7
// until then), as the hardware latches a display's settings only there.
#ifndef SOC_SIM_DISPLAY_H
#define SOC_SIM_DISPLAY_H

#include <cstdint>
#include <map>
#include <vector>

#include "events.h"
#include "property.h"
#include "values.h"
#include "viewer.h"

struct RUA;

namespace socsim {

inline constexpr uint64_t vsync_us = 20000;

// One display module: a set after a validate waits for the next vertical sync.
struct DisplayModule {
    bool busy = false;
    uint64_t busy_until = 0;
    uint32_t surface = 0;         // scaler: the surface it shows
    std::vector<uint32_t> sources; // mixer: its source list
};

class Display {
public:
    // The instance gives the time and the video decoder's surface.
    RMstatus set(RUA &rua, const PropertySet &p);
    RMstatus get(RUA &rua, const PropertyGet &p);
    RMstatus exchange(const PropertyExchange &p);
    // Module 3, the display event source.
    RMstatus events_set(RUA &rua, const PropertySet &p);
    RMstatus events_exchange(RUA &rua, const PropertyExchange &p);

    // The next vertical sync a busy module waits for (never when none is).
    uint64_t next_sync() const;
    // The vertical syncs up to now: each busy module is free again and
    // raises its mask on module 3.
    void sync(uint64_t now, Events &events);
    // Where the video goes on the television (viewer.h).
    ScreenSettings screen() const;

private:
    std::map<uint32_t, DisplayModule> modules_;
    Stored stored_;
};

} // namespace socsim

#endif
