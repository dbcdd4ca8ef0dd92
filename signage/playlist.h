// Which schedule items start and stop, and the list of playing items.
#ifndef SIGNAGE_PLAYLIST_H
#define SIGNAGE_PLAYLIST_H

#include "box_abi.h"

#include "schedule.h"

extern "C" {
BOX_ABI_BEGIN
finfo *get_schedule(void);
finfo *get_stop_finfo_L(void);
int add_finfo_L(finfo *item);
int del_finfo_L(finfo *entry);
int reset_finfo(void);
BOX_ABI_END
}

namespace signage {

// The same selections at a given moment.
finfo *get_schedule_at(time_t now);
finfo *get_stop_finfo_at(time_t now);

// Prints the START or STOP announcement of an item.
void announce(const finfo *item, const char *what, time_t now);

// One START step of the automatic loop: the item that is due starts if its
// file is present (announced, marked started, copied to the playing list).
// Returns the schedule item that started, or null.
finfo *start_due_item(time_t now);

// One STOP check: the first playing entry whose window has closed is
// announced and removed. Returns true when an entry stopped.
bool stop_due_item(time_t now);

} // namespace signage

#endif
