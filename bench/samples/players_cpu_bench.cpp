// Processor time of each decoder sample that waits for room, while its
// decoder is full, on the SoC stand-in's real clock:
//   playing: small decoder buffers (SOC_BITSTREAM_LIMIT), so that the
//            program spends its time waiting for room that comes as
//            pictures and frames are shown;
//   hung:    the decoder hangs after a second of play (SOC_HANG), so that
//            room never comes and the program waits until it gives up.
// A program that waits must sleep: either figure is a small part of a core
// (a program that spun on a room event left raised would use all of it).
//   players_cpu_bench [seconds per measurement, default 2] [program...]
// Prints a table and a RESULT line per program and phase (the share of one
// core) for scripts/bench; the streams are made in $TMPDIR and removed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "player_run.h"
#include "process_cpu.h"
#include "stream_files.h"
#include "test_support.h"

namespace {

using benchcpu::cpu_seconds;

struct Program {
    const char *name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;   // the stream source, the decoder to hang
    const char *hang;
    // How long the hung program plays before it is measured: long enough
    // for its decoder to hang and its buffers to fill.
    double hung_settle = 3.0;
};

std::string write(const boxtest::TempDir &dir, const std::string &name, const std::string &bytes)
{
    const std::string path = dir / name;
    boxtest::write_file(path, bytes);
    return path;
}

// Processor time of the program over `seconds`, once it has played for
// `settle` seconds; -1 when it ended before.
double measure(const Program &p, bool hung, double settle, double seconds)
{
    boxtest::Process::Options options;
    options.env = p.env;
    options.env["SOC_CLOCK"] = "real";
    options.env["SOC_BITSTREAM_LIMIT"] = std::string(p.name).find("asf") != std::string::npos ||
                                                 std::string(p.name).find("wma") != std::string::npos
                                             ? "2000"
                                             : "65536";
    if (hung)
        options.env["SOC_HANG"] = p.hang;
    std::vector<std::string> argv = {boxtest::program_path(p.name)};
    argv.insert(argv.end(), p.args.begin(), p.args.end());
    boxtest::Process player(argv, options);
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const double before = cpu_seconds(player.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double after = cpu_seconds(player.pid());
    const bool alive = player.running();
    player.terminate();
    return alive && before >= 0 && after >= 0 ? after - before : -1;
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (seconds <= 0 || seconds > 10) {
        std::fputs("usage: players_cpu_bench [seconds per measurement, at most 10] [program...]\n", stderr);
        return 2;
    }
    const std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
    boxtest::TempDir dir;
    // Forty seconds of 25 pictures a second, with audio; thirty seconds of
    // ASF payloads 40 ms apart in each stream.
    const std::string ts = write(dir, "a.ts", streamfiles::mpeg(84, 3000));
    const std::string psi = write(dir, "psi.ts", streamfiles::mpeg(84, 3000, true));
    const std::string avc = write(dir, "h264.ts", streamfiles::h264(84, 3000, 1000));
    const std::string wma = write(dir, "wma.asf", streamfiles::asf(0x0161, true, 1500));
    const std::string wmapro = write(dir, "wmapro.asf", streamfiles::asf(0x0162, true, 1500));
    const std::string wmapro_only = write(dir, "wmapro_only.asf", streamfiles::asf(0x0162, false, 750));
    // The live player's stream: the sample file, round after round, at the
    // sender's pace. While it plays, the live player waits for datagrams
    // more than for room; with its decoder hung it waits for room alone.
    const std::string sample = std::string(BENCH_SAMPLE_DATA) + "/mpeg2_mp2.ts";

    const std::vector<Program> programs = {
        {"play_mpeg_scan", {"256", "257", ts}, {}, "video@25"},
        {"play_mpeg_pause", {"256", "257", ts}, {}, "video@25"},
        {"play_h264", {"256", "257", avc}, {}, "video@25"},
        {"play_output_lib", {"256", "257", ts}, {}, "video@25"},
        {"play_mpeg_vcxo",
         {"256", "257", "239.255.10.1", std::to_string(playerrun::free_udp_port())},
         {{"SOC_LIVE", sample + ",loop,rounds=100"}},
         "video@25",
         // At the sender's pace the buffers take some seconds to fill.
         10.0},
        {"play_ts_psi", {psi}, {}, "video@25"},
        {"play_url", {psi}, {}, "video@25"},
        {"play_asf", {wma}, {}, "video@25"},
        {"play_wmv_wmapro", {wmapro}, {}, "video@25"},
        {"play_wmapro", {wmapro_only}, {}, "audio@25"},
    };

    std::printf("SoC stand-in on the real clock, %.1f s per measurement; share of one core\n", seconds);
    std::printf("%-18s %12s %12s\n", "program", "playing", "hung");
    bool failed = false;
    for (const Program &p : programs) {
        if (!only.empty() && std::find(only.begin(), only.end(), p.name) == only.end())
            continue;
        const double playing = measure(p, false, 1.0, seconds);
        const double hung = measure(p, true, p.hung_settle, seconds);
        auto share = [&](double cpu) { return cpu < 0 ? -1.0 : cpu / seconds; };
        std::printf("%-18s %11.3f%% %11.3f%%\n", p.name, 100 * share(playing), 100 * share(hung));
        if (playing < 0 || hung < 0) {
            std::fprintf(stderr, "%s ended before it was measured, or gave no processor time\n", p.name);
            failed = true;
            continue;
        }
        std::printf("RESULT cpu_playing_%s %.4f\n", p.name, share(playing));
        std::printf("RESULT cpu_hung_%s %.4f\n", p.name, share(hung));
    }
    return failed ? 1 : 0;
}
