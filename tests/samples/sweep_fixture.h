// The fixture of a sample's fault sweep: a stream of a few packets made
// once for the suite (so that hundreds of runs stay fast under the target
// emulator too), and runs of the program on it with one fault rule, each
// giving its exit status and trace. The parameter is the shard.
#ifndef TESTS_SWEEP_FIXTURE_H
#define TESTS_SWEEP_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "soc_trace.h"
#include "test_support.h"
#include "ts_writer.h"

class SampleSweep : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new boxtest::TempDir;
        tsw::stream_plan plan;
        plan.gop = "IPB";
        plan.gops = 2;
        plan.picture_body = 50;
        stream_ = *dir_ / "tiny.ts";
        boxtest::write_file(stream_, tsw::make_stream(plan));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    struct Outcome {
        int status;
        soctrace::Trace trace;
    };

    // program 256 257 STREAM more...; tag names the trace file. `keys` are
    // typed while the first block is read (the stand-in holds the program
    // there until they are), so that every run sees them at the same point;
    // a run that fails before never gets there.
    Outcome run(const std::string &program, const std::vector<std::string> &more, const std::string &fault,
                const std::string &tag, const std::string &keys = {})
    {
        std::vector<std::string> args = {"256", "257", stream_};
        args.insert(args.end(), more.begin(), more.end());
        return run_args(program, args, fault, tag, keys);
    }

    // The same with the program's whole argument list.
    Outcome run_args(const std::string &program, const std::vector<std::string> &args, const std::string &fault,
                     const std::string &tag, const std::string &keys = {})
    {
        const std::string trace = *dir_ / ("trace." + tag);
        boxtest::Process::Options options;
        options.env = {{"SOC_TRACE", trace}, {"SOC_CLOCK", "virtual"}, {"SOC_FAULT", fault}};
        options.stdin_pipe = !keys.empty();
        const std::string hold = *dir_ / ("hold." + tag);
        if (!keys.empty()) {
            boxtest::make_dirs(hold);
            options.env["SOC_HOLD"] = "RMReadFile@1";
            options.env["SOC_HOLD_DIR"] = hold;
        }
        std::vector<std::string> argv = {boxtest::program_path(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        boxtest::Process p(argv, options);
        if (!keys.empty()) {
            boxtest::wait_until([&] { return boxtest::file_exists(hold + "/held.1") || !p.running(); },
                                boxtest::patience);
            p.write_stdin(keys);
            boxtest::write_file(hold + "/go.1", "");
            p.close_stdin();
        }
        const auto status = p.wait(boxtest::patience);
        EXPECT_TRUE(status.has_value()) << program << " did not end with the fault " << fault;
        Outcome o{status ? *status : p.terminate(), soctrace::read(trace)};
        std::remove(trace.c_str());
        std::remove((hold + "/held.1").c_str());
        std::remove((hold + "/go.1").c_str());
        return o;
    }

    static inline boxtest::TempDir *dir_ = nullptr;
    static inline std::string stream_;
};

#endif
