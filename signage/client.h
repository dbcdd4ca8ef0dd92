// The signage client: schedule polling, the download thread and the loops.
#ifndef SIGNAGE_CLIENT_H
#define SIGNAGE_CLIENT_H

#include "box_abi.h"

#include <cstddef>
#include <sys/types.h>

extern "C" {

typedef struct reply_buffer_t {
    char *data;
    size_t size;
} reply_buffer_t;

extern reply_buffer_t reply_buffer;
extern pid_t download_thread_pid;

BOX_ABI_BEGIN
int server_check_schedule(const char *ip, const char *port);
int server_check_commend(const char *ip, const char *port);
void *download_thread(void *arg);
void sigpipe_handler(int sig);
BOX_ABI_END

}

#include <cstdint>
#include <ctime>
#include <functional>

#include "download.h"

namespace signage {

// The whole program; returns its exit status.
int client_main(int argc, char **argv);

// The automatic loop's time marks: the next schedule poll and the next STOP
// check are due once the clock has passed them.
constexpr int64_t kSchedulePeriod = 60;
constexpr int64_t kStopCheckPeriod = 10;
struct LoopMarks {
    int64_t schedule_mark = 0;
    int64_t stop_mark = 0;
};
struct LoopActions {
    std::function<void()> poll;             // one schedule request
    std::function<void(time_t)> start;      // one START step
    std::function<void(time_t)> stop;       // one STOP check
};
// One pass of the automatic loop; `clock` is read whenever the loop looks
// at the time.
void automatic_pass(LoopMarks &marks, const std::function<time_t()> &clock,
                    const LoopActions &actions);

// One walk of the download thread over the schedule: every file not yet
// present is fetched into `storage`, except files still waiting after a
// failure (see retry.h); `clock` gives seconds of a steady clock. The walk
// ends early when `stop` is set.
void download_walk(download_info_t *info, const char *storage,
                   const std::function<int64_t()> &clock);

} // namespace signage

#endif
