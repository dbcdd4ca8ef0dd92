#include "player_run.h"

#include "test_support.h"

namespace playerrun {

PlayerRun run(const std::string &program, const std::vector<std::string> &args, const std::string &trace_path,
              std::map<std::string, std::string> env, const std::string &keys)
{
    env["SOC_TRACE"] = trace_path;
    env.emplace("SOC_CLOCK", "virtual");
    std::vector<std::string> argv = {boxtest::program_path(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    boxtest::Process::Options options;
    options.env = env;
    const auto r = boxtest::run(argv, options, keys);
    return {r.status, r.out, r.err, soctrace::read(trace_path)};
}

std::map<std::string, std::string> instance_summary(const soctrace::Trace &t)
{
    auto s = t.summary("instance-summary");
    return s ? *s : std::map<std::string, std::string>{};
}

} // namespace playerrun
