// Processor time of each decoder sample that waits for room or for the end
// of its stream, on the SoC stand-in's real clock:
//   playing: small decoder buffers (SOC_BITSTREAM_LIMIT), so that the
//            program spends its time waiting for room that comes as
//            pictures and frames are shown;
//   hung:    the decoder hangs after a second of play (SOC_HANG), so that
//            room never comes and the program waits until it gives up
//            (play_ts_pids, which feeds only the demux task until it has
//            the PMT, has every send refused with 7 instead);
//   ending:  a stream that the decoders' buffers (their full size) hold
//            whole, so that the program has sent it all at once and waits
//            for the end of the stream (the last picture on display, or
//            the decoder's end event) for as long as it plays.
// A program that waits must sleep: each figure is a small part of a core
// (a program that spun on a room event left raised, or read the display's
// time over and over, would use all of it).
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
    std::vector<std::string> ending_args;     // a stream the buffers hold (none: not measured)
    std::map<std::string, std::string> env;   // the stream source, the decoder to hang
    const char *hang;
    // The small decoder buffer while playing and hung: a few transport
    // stream blocks' worth, or a few ASF payloads' for a decoder fed
    // straight.
    const char *small_buffer = "65536";
    // How long the hung program plays before it is measured: long enough
    // for its decoder to hang and its buffers to fill.
    double hung_settle = 3.0;
    // Whether the program plays for long enough to be measured playing.
    bool plays = true;
    // In place of SOC_HANG, what makes room never come (a stand-in fault).
    const char *refuse = nullptr;
};

std::string write(const boxtest::TempDir &dir, const std::string &name, const std::string &bytes)
{
    const std::string path = dir / name;
    boxtest::write_file(path, bytes);
    return path;
}

enum class Phase { playing, hung, ending };

// Processor time of the program over `seconds`, once it has played for
// `settle` seconds; -1 when it ended before.
double measure(const Program &p, Phase phase, double settle, double seconds)
{
    boxtest::Process::Options options;
    options.env = p.env;
    options.env["SOC_CLOCK"] = "real";
    if (phase != Phase::ending)
        options.env["SOC_BITSTREAM_LIMIT"] = p.small_buffer;
    if (phase == Phase::hung && p.refuse != nullptr)
        options.env["SOC_FAULT"] = p.refuse;
    else if (phase == Phase::hung)
        options.env["SOC_HANG"] = p.hang;
    const std::vector<std::string> &args = phase == Phase::ending ? p.ending_args : p.args;
    std::vector<std::string> argv = {boxtest::program_path(p.name)};
    argv.insert(argv.end(), args.begin(), args.end());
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
    // Twenty seconds that the buffers hold whole; fifteen of ASF.
    const std::string ts_short = write(dir, "short.ts", streamfiles::mpeg(42, 2000));
    const std::string psi_short = write(dir, "short_psi.ts", streamfiles::mpeg(42, 2000, true));
    const std::string avc_short = write(dir, "short_h264.ts", streamfiles::h264(42, 2000, 500));
    const std::string wma_short = write(dir, "short_wma.asf", streamfiles::asf(0x0161, true, 750));
    const std::string wmapro_short = write(dir, "short_wmapro.asf", streamfiles::asf(0x0162, true, 750));
    const std::string wmapro_only_short = write(dir, "short_wmapro_only.asf", streamfiles::asf(0x0162, false, 375));
    // The live player's stream: the sample file, round after round, at the
    // sender's pace. While it plays, the live player waits for datagrams
    // more than for room; with its decoder hung it waits for room alone.
    const std::string sample = std::string(BENCH_SAMPLE_DATA) + "/mpeg2_mp2.ts";

    // The live player's stream has no end it could wait for.
    const std::vector<Program> programs = {
        {"play_mpeg_scan", {"256", "257", ts}, {"256", "257", ts_short}, {}, "video@25"},
        {"play_mpeg_pause", {"256", "257", ts}, {"256", "257", ts_short}, {}, "video@25"},
        {"play_h264", {"256", "257", avc}, {"256", "257", avc_short}, {}, "video@25"},
        {"play_output_lib", {"256", "257", ts}, {"256", "257", ts_short}, {}, "video@25"},
        {"play_mpeg_vcxo",
         {"256", "257", "239.255.10.1", std::to_string(playerrun::free_udp_port())},
         {},
         {{"SOC_LIVE", sample + ",loop,rounds=100"}},
         "video@25",
         "65536",
         // At the sender's pace the buffers take some seconds to fill.
         10.0},
        {"play_ts_psi", {psi}, {psi_short}, {}, "video@25"},
        // Ends once it has printed the PMT, within its first blocks.
        {"play_ts_pids", {psi}, {}, {}, nullptr, "65536", 1.0, false, "RUASendData@*=7"},
        {"play_url", {psi}, {psi_short}, {}, "video@25"},
        {"play_asf", {wma}, {wma_short}, {}, "video@25", "2000"},
        {"play_wmv_wmapro", {wmapro}, {wmapro_short}, {}, "video@25", "2000"},
        {"play_wmapro", {wmapro_only}, {wmapro_only_short}, {}, "audio@25", "2000"},
    };

    std::printf("SoC stand-in on the real clock, %.1f s per measurement; share of one core\n", seconds);
    std::printf("%-18s %12s %12s %12s\n", "program", "playing", "hung", "ending");
    bool failed = false;
    for (const Program &p : programs) {
        if (!only.empty() && std::find(only.begin(), only.end(), p.name) == only.end())
            continue;
        const double playing = p.plays ? measure(p, Phase::playing, 1.0, seconds) : 0;
        const double hung = measure(p, Phase::hung, p.hung_settle, seconds);
        const bool ends = !p.ending_args.empty();
        const double ending = ends ? measure(p, Phase::ending, 2.0, seconds) : 0;
        auto share = [&](double cpu) { return cpu < 0 ? -1.0 : cpu / seconds; };
        if (p.plays)
            std::printf("%-18s %11.3f%% ", p.name, 100 * share(playing));
        else
            std::printf("%-18s %12s ", p.name, "-");
        std::printf("%11.3f%% ", 100 * share(hung));
        if (ends)
            std::printf("%11.3f%%\n", 100 * share(ending));
        else
            std::printf("%12s\n", "-");
        if (playing < 0 || hung < 0 || ending < 0) {
            std::fprintf(stderr, "%s ended before it was measured, or gave no processor time\n", p.name);
            failed = true;
            continue;
        }
        if (p.plays)
            std::printf("RESULT cpu_playing_%s %.4f\n", p.name, share(playing));
        std::printf("RESULT cpu_hung_%s %.4f\n", p.name, share(hung));
        if (ends)
            std::printf("RESULT cpu_ending_%s %.4f\n", p.name, share(ending));
    }
    return failed ? 1 : 0;
}
