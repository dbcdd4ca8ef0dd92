// Processor time of another process, for the benchmarks that measure what
// a program costs while it waits.
#ifndef BENCH_PROCESS_CPU_H
#define BENCH_PROCESS_CPU_H

#include <fstream>
#include <string>

#include <sys/types.h>

namespace benchcpu {

// Processor time of a process so far, in seconds (the scheduler's count,
// in nanoseconds); -1 when the system does not give it.
inline double cpu_seconds(pid_t pid)
{
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (sched >> ns)
        return static_cast<double>(ns) / 1e9;
    return -1;
}

} // namespace benchcpu

#endif
