// How ix_sleep splits a pause into sleep and usleep, with the two calls
// given as arguments so that the split can be checked without pausing.
#ifndef IX_SLEEP_SPLIT_H
#define IX_SLEEP_SPLIT_H

namespace ixnet {

struct SleepCalls {
    unsigned (*whole_seconds)(unsigned seconds);  // sleep
    int (*microseconds)(unsigned usec);           // usleep
};

int sleep_ms(int ms, const SleepCalls &calls);

} // namespace ixnet

#endif
