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

    // program 256 257 STREAM more...; tag names the trace file.
    Outcome run(const std::string &program, const std::vector<std::string> &more, const std::string &fault,
                const std::string &tag)
    {
        const std::string trace = *dir_ / ("trace." + tag);
        boxtest::Process::Options options;
        options.env = {{"SOC_TRACE", trace}, {"SOC_CLOCK", "virtual"}, {"SOC_FAULT", fault}};
        options.stdin_pipe = false;
        std::vector<std::string> argv = {boxtest::program_path(program), "256", "257", stream_};
        argv.insert(argv.end(), more.begin(), more.end());
        const auto r = boxtest::run(argv, options, {}, std::chrono::seconds(60));
        Outcome o{r.status, soctrace::read(trace)};
        std::remove(trace.c_str());
        return o;
    }

    static inline boxtest::TempDir *dir_ = nullptr;
    static inline std::string stream_;
};

#endif
