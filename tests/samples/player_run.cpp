/*
 * Runs a sample program as a child process and gathers its result in a PlayerRun. Both runners
 * build the environment and argument list first, let the child end, and only then read the trace
 * from the path they put in SOC_TRACE. The plain runner leaves the waiting to boxtest::run, while
 * the tripwire one watches the process itself. The small helpers at the end supply inputs for such
 * runs and pick the summary out of a trace.
 */
#include "player_run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "test_support.h"

namespace playerrun {

PlayerRun run(const std::string &program, const std::vector<std::string> &args, const std::string &trace_path,
              std::map<std::string, std::string> env, const std::string &keys)
{
    env["SOC_TRACE"] = trace_path;
    // Unlike the assignment above, emplace leaves a SOC_CLOCK from the caller in place.
    env.emplace("SOC_CLOCK", "virtual");
    std::vector<std::string> argv = {boxtest::program_path(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    boxtest::Process::Options options;
    options.env = env;
    const auto r = boxtest::run(argv, options, keys);
    return {r.status, r.out, r.err, soctrace::read(trace_path)};
}

PlayerRun run_with_tripwire(const std::string &program, const std::vector<std::string> &args,
                            const std::string &trace_path, std::map<std::string, std::string> env,
                            const std::string &tripwire)
{
    const std::string hold = trace_path + ".hold";
    boxtest::make_dirs(hold);
    env["SOC_TRACE"] = trace_path;
    env.emplace("SOC_CLOCK", "virtual");
    env["SOC_HOLD"] = tripwire;
    env["SOC_HOLD_DIR"] = hold;
    std::vector<std::string> argv = {boxtest::program_path(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    boxtest::Process::Options options;
    options.env = env;
    options.stdin_pipe = false;
    boxtest::Process p(argv, options);
    const std::string tripped = hold + "/held.1";
    // Ends on whichever comes first, the child's exit or the hold file, so a program that would
    // loop for ever can't block the test.
    boxtest::wait_until([&] { return !p.running() || boxtest::file_exists(tripped); });
    PlayerRun r;
    // The file decides, not the process state: once held.1 exists the run counts as failed, even
    // if the child has ended since.
    if (boxtest::file_exists(tripped)) {
        ADD_FAILURE() << program << " got to " << tripwire << ", where it must have ended";
        r.status = p.terminate();
    } else {
        const auto status = p.wait();
        r.status = status ? *status : p.terminate();
    }
    r.out = p.out();
    r.err = p.err();
    r.trace = soctrace::read(trace_path);
    return r;
}

std::string sample_file(const std::string &name)
{
    const char *dir = std::getenv("BOX_SAMPLE_DATA");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

uint32_t free_udp_port()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which lets the kernel choose a free one; getsockname
    // then tells which.
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::map<std::string, std::string> instance_summary(const soctrace::Trace &t)
{
    auto s = t.summary("instance-summary");
    return s ? *s : std::map<std::string, std::string>{};
}

} // namespace playerrun
