// Runs a sample program on the SoC stand-in with a virtual clock and
// collects what it did: exit status, output and the stand-in's trace.
#ifndef TESTS_PLAYER_RUN_H
#define TESTS_PLAYER_RUN_H

#include <map>
#include <string>
#include <vector>

#include "soc_trace.h"

namespace playerrun {

struct PlayerRun {
    int status = -1;
    std::string out;
    std::string err;
    soctrace::Trace trace;
};

// program with args; the trace goes to trace_path. env adds to (or, for
// SOC_CLOCK, overrides) the virtual clock; keys are its standard input.
PlayerRun run(const std::string &program, const std::vector<std::string> &args, const std::string &trace_path,
              std::map<std::string, std::string> env = {}, const std::string &keys = {});

// The same with a tripwire: a hold rule of the stand-in (SOC_HOLD's form,
// e.g. "RUASendData@2") that the run must never reach. A program that gets
// there (one that would go on for ever) is stopped at once and the test
// fails, at the same point on any machine.
PlayerRun run_with_tripwire(const std::string &program, const std::vector<std::string> &args,
                            const std::string &trace_path, std::map<std::string, std::string> env,
                            const std::string &tripwire);

// A file of the test data folder (BOX_SAMPLE_DATA).
std::string sample_file(const std::string &name);

// A UDP port of 127.0.0.1 that was free a moment ago.
uint32_t free_udp_port();

// The stand-in's summary of the instance (empty when there is none).
std::map<std::string, std::string> instance_summary(const soctrace::Trace &t);

} // namespace playerrun

#endif
