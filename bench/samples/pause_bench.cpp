// Processor time of play_mpeg_pause while it plays and while it is paused,
// over the same stretch of time, on the SoC stand-in's real clock; and, for
// comparison, what polling the keyboard with a zero time-out costs over
// that time (a paused player that does not wait for the key).
//   pause_bench [seconds per measurement, default 3]
// Prints the figures and their ratios; the stream is made in $TMPDIR and
// removed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include <sys/select.h>
#include <unistd.h>

#include "process_cpu.h"
#include "test_support.h"
#include "ts_writer.h"

namespace {

using benchcpu::cpu_seconds;

char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Processor time of `pid` over the next `seconds`.
double cpu_over(pid_t pid, double seconds)
{
    const double before = cpu_seconds(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return cpu_seconds(pid) - before;
}

// A keyboard polled with a zero time-out until `seconds` have passed, on a
// pipe that never gets a byte.
double zero_timeout_polling(double seconds)
{
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    const double before = thread_cpu_seconds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fds[0], &readable);
        timeval zero{0, 0};
        select(fds[0] + 1, &readable, nullptr, nullptr, &zero);
    }
    const double used = thread_cpu_seconds() - before;
    close(fds[0]);
    close(fds[1]);
    return used;
}

void line(const char *what, double cpu, double seconds)
{
    std::printf("%-44s %10.6f s of %.1f s (%7.3f %% of a core)\n", what, cpu, seconds, 100.0 * cpu / seconds);
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    if (seconds <= 0) {
        std::fputs("usage: pause_bench [seconds per measurement]\n", stderr);
        return 2;
    }
    boxtest::TempDir dir;
    // Pictures of 4000 bytes at 25 a second, long enough for both
    // measurements and the settling before them.
    tsw::stream_plan plan;
    plan.gop = "IPBBPBBPBBPB";
    plan.gops = static_cast<unsigned>(seconds * 2 + 4) * 25 / 12 + 1;
    plan.picture_body = 4000;
    const std::string path = dir / "bench.ts";
    boxtest::write_file(path, tsw::make_stream(plan));

    // Small decoder buffers keep the player feeding at the pace of the
    // display, as on the box, rather than sending the whole file at once.
    boxtest::Process::Options options;
    options.env = {{"SOC_CLOCK", "real"}, {"SOC_BITSTREAM_LIMIT", "20000"}};
    boxtest::Process player({PAUSE_PROGRAM, "256", "257", path}, options);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const double playing = cpu_over(player.pid(), seconds);
    // The pause comes after the block being sent, which may wait for room
    // for a few pictures' time: measure once the player is asleep.
    player.write_stdin("p");
    const bool asleep = boxtest::wait_until([&] { return process_state(player.pid()) == 'S'; },
                                            std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double paused = cpu_over(player.pid(), seconds);
    player.write_stdin("r");
    const bool alive = player.running();
    player.terminate();
    const double polling = zero_timeout_polling(seconds);

    std::printf("play_mpeg_pause, %u pictures of %zu bytes, SoC stand-in on the real clock\n",
                plan.gops * static_cast<unsigned>(plan.gop.size()), plan.picture_body);
    line("playing", playing, seconds);
    line("paused (waits for the key)", paused, seconds);
    line("zero time-out polling (a pause that spins)", polling, seconds);
    std::printf("paused / playing:  %.6f\n", playing > 0 ? paused / playing : 0.0);
    std::printf("paused / spinning: %.6f\n", polling > 0 ? paused / polling : 0.0);
    if (playing < 0 || paused < 0)
        std::fputs("no processor time: /proc/PID/schedstat is missing\n", stderr);
    if (!asleep)
        std::fputs("the paused player never went to sleep\n", stderr);
    if (!alive || !asleep || playing < 0) {
        std::fputs("the player ended before the measurements were done\n", stderr);
        return 1;
    }
    return 0;
}
