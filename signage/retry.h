// When a content file whose download failed is tried again: the first retry
// after kRetryFirstSeconds, each further failure doubling the wait up to
// kRetryMaxSeconds. A new schedule starts every file afresh. Time is passed
// in (seconds of a clock that does not jump), so the rules are plain
// arithmetic.
#ifndef SIGNAGE_RETRY_H
#define SIGNAGE_RETRY_H

#include <cstdint>

namespace signage {

constexpr int64_t kRetryFirstSeconds = 5;
constexpr int64_t kRetryMaxSeconds = 320;

struct RetryState {
    unsigned failures = 0;     // failed attempts in a row
    int64_t next_try = 0;      // not before this time
    unsigned generation = 0;   // the schedule generation these belong to
};

// The wait after the n-th failure in a row (n >= 1).
constexpr int64_t retry_delay(unsigned failures)
{
    int64_t delay = kRetryFirstSeconds;
    for (unsigned i = 1; i < failures && delay < kRetryMaxSeconds; ++i)
        delay *= 2;
    return delay < kRetryMaxSeconds ? delay : kRetryMaxSeconds;
}

// True when the file may be tried at `now`: never failed, failed under an
// earlier schedule, or its wait is over.
constexpr bool retry_due(const RetryState &s, int64_t now, unsigned generation)
{
    return s.generation != generation || s.failures == 0 || now >= s.next_try;
}

// The state after an attempt at `now` failed.
constexpr RetryState retry_failed(const RetryState &s, int64_t now, unsigned generation)
{
    unsigned failures = s.generation == generation ? s.failures + 1 : 1;
    return RetryState{failures, now + retry_delay(failures), generation};
}

} // namespace signage

#endif
