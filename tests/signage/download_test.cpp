#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "download.h"
#include "signage_server.h"
#include "test_support.h"

namespace {

using boxtest::file_exists;
using boxtest::read_file;

// Byte i depends on its position, so lost or repeated data shows up: a missing 25000-byte piece
// would shift what follows by 14 letters (25000 % 26).
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// The amount received that rewrites the progress file.
constexpr size_t kStep = 256 * 1024;

// A body whose bytes differ along its whole length, so that a piece that is
// lost, doubled or moved shows in the contents and not only in the size.
std::string body(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((static_cast<uint32_t>(i) * 2654435761u) >> 24 ^ (i >> 12));
    return s;
}

// Where two texts first differ (the shorter one's length when one is the
// other's start), for a message that says more than "not equal".
size_t first_difference(const std::string &a, const std::string &b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

long long file_size(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The figures of the ">>>" lines printed for each progress rewrite, in order.
std::vector<std::pair<long long, long long>> progress_lines(const std::string &out)
{
    std::vector<std::pair<long long, long long>> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        int len = 0;
        long long received = 0, size = 0;
        if (std::sscanf(line.c_str(), ">>>%d) %lld %lld", &len, &received, &size) == 3)
            lines.emplace_back(received, size);
    }
    return lines;
}

std::vector<long long> received_figures(const std::string &out)
{
    std::vector<long long> figures;
    for (const auto &line : progress_lines(out))
        figures.push_back(line.first);
    return figures;
}

// download_http on a thread of its own, for a test that acts while it runs.
// A wait on the download also ends when it has returned, so that one that
// ended early is told apart from one that is still on its way.
class Running {
public:
    Running(const std::string &url, const std::string &dir, const std::string &name)
        : thread_([this, url, dir, name] {
              result_ = download_http(nullptr, nullptr, name.c_str(), url.c_str(), dir.c_str());
          })
    {
    }
    ~Running()
    {
        if (thread_.joinable())
            thread_.join();
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    bool ended() const { return result_ != -1; }
    int join()
    {
        thread_.join();
        return result_;
    }

private:
    std::atomic<int> result_{-1};
    std::thread thread_;
};

// In these tests result is 0 for a completed download and 1 for a refused or failed one; out and
// err hold what was printed during the call.
struct Outcome {
    int result;
    std::string out;
    std::string err;
};

class Download : public testing::Test {
protected:
    // libcurl's global setup runs once, before a test starts a second thread, because it is not
    // guaranteed to be thread-safe in every build.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override
    {
        boxtest::make_dirs(root_ / "tmp");
        boxtest::make_dirs(root_ / "store");
        boxtest::make_dirs(root_ / "content/files");
        // Has to be set before a download: progress() looks for the progress file under this root
        // and not in the real /tmp.
        setenv("BOX_ROOT", root_.path().c_str(), 1);
        boxtest::write_file(root_ / "content/files/a.bin", pattern(100000));
        signage::Server::Config config;
        config.content_dir = root_ / "content";
        // Sets the pace of the slow fault: 100000 bytes in pieces of 1000 with 20 ms between them
        // take about 2 seconds, which leaves time to stop the transfer part way.
        config.slow_chunk = 1000;
        config.slow_pause_ms = 20;
        server_ = std::make_unique<signage::Server>(config);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(server_->start());
        // Starts without a stop flag. The tests that need one point this at a local variable, so
        // it must not stay set after they return.
        download_info = nullptr;
    }

    void TearDown() override
    {
        server_->stop();
        unsetenv("BOX_ROOT");
        signage::set_progress_hold_seconds(signage::kProgressHoldSeconds);
        signage::set_stop_grace_seconds(signage::kStopGraceSeconds);
    }

    // A new server whose gated bodies (Fault::gated) go out in pieces of
    // `bytes`.
    void serve_in_pieces(unsigned bytes)
    {
        server_->stop();
        signage::Server::Config config;
        config.content_dir = root_ / "content";
        config.slow_chunk = bytes;
        server_ = std::make_unique<signage::Server>(config);
        ASSERT_TRUE(server_->start());
    }

    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    }

    // Runs one download to its end with both streams captured. Google Test allows one capture per
    // stream at a time, so this can't be called while a test holds its own capture.
    Outcome fetch(const char *user = nullptr, const char *password = nullptr,
                  const std::string &path = "/files/a.bin", const std::string &name = "a.bin")
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int r = download_http(user, password, name.c_str(), url(path).c_str(), store().c_str());
        Outcome o{r, "", ""};
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }

    std::string store() const { return root_ / "store"; }
    std::string progress() const { return read_file(root_ / "tmp/zt_httpget_downloading"); }
    // The progress file's first figure: the bytes it says were received.
    long long progress_received() const { return std::atoll(progress().c_str()); }

    // Declared before server_ and so destroyed after it, since the server's content directory lies
    // under this path.
    boxtest::TempDir root_;
    std::unique_ptr<signage::Server> server_;
};

TEST_F(Download, FetchesFileWithSizeAndTime)
{
    Outcome o = fetch();
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(read_file(store() + "/a.bin"), pattern(100000));
    EXPECT_EQ(progress(), "100000 100000");
    EXPECT_NE(o.out.find(" quevrix_xml_parser:download_http:"), std::string::npos);
    EXPECT_NE(o.out.find("file_path : " + url("/files/a.bin") + " \n"), std::string::npos);
    EXPECT_NE(o.out.find("filesize a.bin: 100000 bytes\n"), std::string::npos);
    // Just the label is compared, as the time itself depends on when SetUp wrote the source file.
    EXPECT_NE(o.out.find("filetime a.bin: "), std::string::npos);
    EXPECT_NE(o.out.find("open download " + store() + "/a.bin \n"), std::string::npos);
    EXPECT_NE(o.out.find(">>>13) 100000 100000\n"), std::string::npos);
    EXPECT_NE(o.out.find("a.bin: download complete\n"), std::string::npos);
    EXPECT_EQ(o.err, "");

    // A probe and a transfer, nothing else.
    auto requests = server_->requests();
    // Fatal on a wrong count, because the next lines index both entries.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");
}

TEST_F(Download, NotFoundCreatesNoFile)
{
    server_->set_fault("/files/a.bin", signage::Fault::not_found);
    Outcome o = fetch();
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.out.find("HTTP RESPONSE a.bin: 404\n"), std::string::npos);
    EXPECT_FALSE(file_exists(store() + "/a.bin"));
    // The progress file is written even when the probe ends the download.
    EXPECT_EQ(progress(), "0 0");
    EXPECT_EQ(server_->requests().size(), 1u);  // no body transferred
}

TEST_F(Download, ServerWithoutSizeOrTime)
{
    // The body still arrives whole without an announced size; the size line is left out and the
    // progress file shows -1 as the total.
    server_->set_fault("/files/a.bin", signage::Fault::no_size);
    Outcome o = fetch();
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(o.out.find("filesize"), std::string::npos);
    EXPECT_EQ(progress(), "100000 -1");
    EXPECT_EQ(read_file(store() + "/a.bin").size(), 100000u);

    // Replaces the earlier fault, so the size is back and the time is what is absent.
    server_->set_fault("/files/a.bin", signage::Fault::no_mtime);
    o = fetch();
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(o.out.find("filetime"), std::string::npos);
    EXPECT_NE(o.out.find("filesize a.bin: 100000 bytes\n"), std::string::npos);
}

// A completed transfer leaves exactly what the server sent: an empty body
// gives an empty file, whatever an earlier broken attempt left there.
TEST_F(Download, EmptyBodyLeavesAnEmptyFile)
{
    server_->set_fault("/files/a.bin", signage::Fault::empty_body);
    // With no body there is no chunk to write. A download that opened its file on the first chunk
    // would leave no file in the first pass and the old text in the second.
    for (const char *before : {"", "part of an earlier attempt"}) {
        SCOPED_TRACE(before);
        std::filesystem::remove(store() + "/a.bin");
        if (*before != '\0')
            boxtest::write_file(store() + "/a.bin", before);
        Outcome o = fetch();
        EXPECT_EQ(o.result, 0) << o.err;
        EXPECT_NE(o.out.find("a.bin: download complete\n"), std::string::npos);
        // Checked apart from the content, so that the empty read below means an empty file and not
        // a missing one.
        ASSERT_TRUE(file_exists(store() + "/a.bin"));
        EXPECT_EQ(read_file(store() + "/a.bin"), "");
    }
}

// A name must name a file inside the directory: the directory itself, a
// directory below it, or a way out of it is refused before any request.
TEST_F(Download, NamesThatAreNoFileInTheDirectoryAreRefused)
{
    // Makes "sub/" and "sub/." name a directory that really exists, so they are refused for being
    // directories and not for being absent.
    boxtest::make_dirs(store() + "/sub");
    // "../a.bin" would land beside the store, which is checked after the loop, and "sub/../.."
    // steps down once and up twice, ending at the store's parent.
    for (const char *name : {".", "./", "", "sub/", "sub/.", "..", "../a.bin", "/tmp/a.bin", "sub/../.."}) {
        SCOPED_TRACE(name);
        Outcome o = fetch(nullptr, nullptr, "/files/a.bin", name);
        EXPECT_EQ(o.result, 1);
        EXPECT_NE(o.err.find("does not name a file"), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("download complete"), std::string::npos);
    }
    // Has to come before the accepted name below, which does send requests.
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_TRUE(std::filesystem::is_directory(store() + "/sub"));
    EXPECT_FALSE(file_exists(root_ / "a.bin"));

    // A leading "./" and an existing subdirectory are both allowed, because the path still ends in
    // a file below the store.
    Outcome o = fetch(nullptr, nullptr, "/files/a.bin", "./sub/a.bin");
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(read_file(store() + "/sub/a.bin"), pattern(100000));
}

// Anyone can write /tmp: a link planted at the progress file's name must
// not make the download truncate or write the file it points to.
TEST_F(Download, ProgressFileIsNotFollowedThroughALink)
{
    const std::string victim = root_ / "victim";
    boxtest::write_file(victim, "precious");
    std::filesystem::create_symlink(victim, root_ / "tmp/zt_httpget_downloading");
    Outcome o = fetch();
    EXPECT_EQ(o.result, 0) << o.err;  // the download itself goes on
    EXPECT_EQ(read_file(victim), "precious");
    // The link is neither followed nor replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(root_ / "tmp/zt_httpget_downloading"));
    EXPECT_EQ(read_file(store() + "/a.bin"), pattern(100000));
}

// The progress file is rewritten for every chunk that arrives, not only at
// the end: the server sends one piece at a time and waits until the file
// shows it.
TEST_F(Download, ProgressFileFollowsEveryChunk)
{
    ASSERT_NO_FATAL_FAILURE(serve_in_pieces(25000));
    server_->set_fault("/files/a.bin", signage::Fault::gated);

    mode_t old_mask = umask(022);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Running download(url("/files/a.bin"), store(), "a.bin");
    std::vector<std::string> seen;
    bool in_step = true;
    for (unsigned piece = 1; piece <= 4 && in_step; ++piece) {
        server_->release_pieces(1);
        const std::string want = std::to_string(piece * 25000) + " 100000";
        in_step = boxtest::wait_until([&] { return progress() == want || download.ended(); }) &&
                  progress() == want;
        seen.push_back(progress());
        struct stat st {};
        EXPECT_EQ(::stat((root_ / "tmp/zt_httpget_downloading").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    if (!in_step)
        server_->release_pieces(4);  // let the transfer end either way
    const int result = download.join();
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    umask(old_mask);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"25000 100000", "50000 100000", "75000 100000",
                                              "100000 100000"}));
    EXPECT_EQ(read_file(store() + "/a.bin"), pattern(100000));
    EXPECT_NE(out.find(">>>3) 0 0\n"), std::string::npos);
}

// A server that stops answering makes the transfer fail once nothing has
// arrived for the stall time (shortened here), in the probe or mid-body.
TEST_F(Download, StalledServerFails)
{
    // Applies to the whole process and is restored after the loop. The checks in between are
    // non-fatal, so a failed one still reaches that restore.
    signage::set_stall_seconds(2);
    for (signage::Fault fault : {signage::Fault::stall, signage::Fault::stall_body}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // Clears the last pass's file, so the size checked at the end comes from the stall in the
        // body alone.
        std::filesystem::remove(store() + "/a.bin");
        server_->set_fault("/files/a.bin", fault);
        Outcome o = fetch();
        EXPECT_EQ(o.result, 1);
        EXPECT_NE(o.err.find("curl told us 28\n"), std::string::npos) << o.err;  // timed out
        EXPECT_EQ(o.out.find("download complete"), std::string::npos);
    }
    signage::set_stall_seconds(signage::kStallSeconds);
    EXPECT_EQ(read_file(store() + "/a.bin").size(), 50000u);  // the part that came
}

// `stop` ends a transfer that receives nothing: aborted from libcurl's
// progress function (code 42), long before the stall time would end it.
TEST_F(Download, StopEndsAStalledTransfer)
{
    download_info_t info{};
    download_info = &info;
    for (signage::Fault fault : {signage::Fault::stall, signage::Fault::stall_body}) {
        SCOPED_TRACE(static_cast<int>(fault));
        info.stop = 0;
        size_t before = server_->requests().size();
        server_->set_fault("/files/a.bin", fault);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Running download(url("/files/a.bin"), store(), "a.bin");
        // Stalled in the probe, or after the half of the body that came.
        auto stalled = [&] {
            return fault == signage::Fault::stall ? server_->requests().size() > before
                                                  : progress() == "50000 100000";
        };
        const bool asked = boxtest::wait_until([&] { return stalled() || download.ended(); }) &&
                           !download.ended();
        signage::request_stop(&info);
        const int result = download.join();
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(asked) << "the download ended before it stalled\n" << err << out;
        EXPECT_EQ(result, 1);
        // In the probe nothing ever comes: the progress function ends it.
        // Mid-body the stop can still meet the last chunk's write (23);
        // the stall time (28) must not be what ended it.
        const bool by_progress = err.find("curl told us 42\n") != std::string::npos;
        if (fault == signage::Fault::stall)
            EXPECT_TRUE(by_progress) << err << out;
        else
            EXPECT_TRUE(by_progress || err.find("curl told us 23\n") != std::string::npos)
                << err << out;
    }
    download_info = nullptr;
}

TEST_F(Download, BrokenTransfersFail)
{
    server_->set_fault("/files/a.bin", signage::Fault::drop);
    Outcome o = fetch();
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.err.find("curl told us 18\n"), std::string::npos) << o.err;  // partial file
    EXPECT_EQ(read_file(store() + "/a.bin").size(), 50000u);
    EXPECT_EQ(o.out.find("download complete"), std::string::npos);

    // Nobody listening: the probe fails and nothing is created.
    unsigned short port = server_->port();
    // The port is read first and the server stopped afterwards, which leaves an address that
    // refuses connections.
    server_->stop();
    // The dropped transfer left 50000 bytes here, which would make the check for no file fail.
    std::filesystem::remove(store() + "/a.bin");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string dead = "http://127.0.0.1:" + std::to_string(port) + "/files/a.bin";
    int r = download_http(nullptr, nullptr, "a.bin", dead.c_str(), store().c_str());
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 1);
    // Compares the whole of stderr, so a failed connection (7) has to give this one line and
    // nothing more.
    EXPECT_EQ(err, "curl told us 7\n");
    EXPECT_FALSE(file_exists(store() + "/a.bin"));
    EXPECT_EQ(progress(), "0 0");
}

// A file that cannot take the body (a full stick: here a link to
// /dev/full) fails the download, saying why.
TEST_F(Download, AFullStorageFailsAndSaysWhy)
{
    std::filesystem::create_symlink("/dev/full", store() + "/a.bin");
    Outcome o = fetch();
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.err.find("cannot write " + store() + "/a.bin: No space left on device\n"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("curl told us 23\n"), std::string::npos) << o.err;  // write error
    EXPECT_EQ(o.out.find("download complete"), std::string::npos);
}

TEST_F(Download, StopAbortsAtTheNextChunkAndKeepsThePart)
{
    // The body goes out in pieces the test releases, so the stop falls
    // between two of them on any machine.
    ASSERT_NO_FATAL_FAILURE(serve_in_pieces(3000));
    server_->set_fault("/files/a.bin", signage::Fault::gated);
    signage::set_stop_grace_seconds(3600);   // only a piece meeting `stop` ends it
    download_info_t info{};
    download_info = &info;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Running download(url("/files/a.bin"), store(), "a.bin");
    server_->release_pieces(2);
    const bool partial = boxtest::wait_until([&] {
        return read_file(store() + "/a.bin").size() >= 6000 || download.ended();
    }) && !download.ended();
    signage::request_stop(&info);
    server_->release_pieces(partial ? 1 : 40);   // the piece that meets `stop`; or the rest
    const int result = download.join();
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    download_info = nullptr;
    ASSERT_TRUE(partial) << "the download ended before 6000 bytes were stored\n" << err;
    EXPECT_EQ(result, 1);
    EXPECT_NE(err.find("curl told us 23\n"), std::string::npos) << err;  // write error
    EXPECT_EQ(read_file(store() + "/a.bin").size(), 6000u);
    EXPECT_EQ(progress(), "6000 100000");  // what the file holds
}

// Bodies on either side of the progress file's 256 KiB step arrive whole,
// and the progress received grows to the length. With the hold time out of
// the way, the file is rewritten at each 256 KiB exactly and at the end.
TEST_F(Download, BodiesAroundTheProgressStepArriveWhole)
{
    const size_t lengths[] = {0, 100, kStep - 1, kStep, kStep + 1, 3 * kStep + 12345};
    for (bool held : {false, true}) {
        signage::set_progress_hold_seconds(held ? 3600 : signage::kProgressHoldSeconds);
        for (size_t len : lengths) {
            SCOPED_TRACE(std::to_string(len) + (held ? " bytes, hold time out of the way" : " bytes"));
            const std::string want = body(len);
            boxtest::write_file(root_ / "content/files/t.bin", want);
            Outcome o = fetch(nullptr, nullptr, "/files/t.bin", "t.bin");
            ASSERT_EQ(o.result, 0) << o.err;
            const std::string got = read_file(store() + "/t.bin");
            EXPECT_EQ(got.size(), len);
            EXPECT_TRUE(got == want) << "first difference at byte " << first_difference(got, want);
            const std::string total = std::to_string(len);
            EXPECT_EQ(progress(), total + " " + total);

            const auto lines = progress_lines(o.out);
            ASSERT_FALSE(lines.empty()) << o.out;
            EXPECT_EQ(lines.front(), (std::pair<long long, long long>{0, 0}));  // before the probe
            for (size_t i = 1; i < lines.size(); ++i) {
                EXPECT_GT(lines[i].first, lines[i - 1].first) << "line " << i << " of\n" << o.out;
                EXPECT_EQ(lines[i].second, static_cast<long long>(len)) << "line " << i;
            }
            EXPECT_EQ(lines.back().first, static_cast<long long>(len));
            if (held) {
                std::vector<long long> steps{0};
                for (size_t at = kStep; at <= len; at += kStep)
                    steps.push_back(static_cast<long long>(at));
                if (len % kStep != 0)
                    steps.push_back(static_cast<long long>(len));
                EXPECT_EQ(received_figures(o.out), steps);
            }
        }
    }
}

// `stop` between two progress steps: the piece that meets it is neither
// stored nor counted, and the progress file ends up counting every byte
// stored, no fewer (the last rewrite) and no more.
TEST_F(Download, StopBetweenProgressStepsCountsWhatTheFileHolds)
{
    const std::string want = body(3 * kStep + 12345);
    boxtest::write_file(root_ / "content/files/t.bin", want);
    ASSERT_NO_FATAL_FAILURE(serve_in_pieces(100000));
    server_->set_fault("/files/t.bin", signage::Fault::gated);
    signage::set_progress_hold_seconds(3600);  // rewrites by amount and at the end only
    signage::set_stop_grace_seconds(3600);     // only a piece meeting `stop` ends it
    download_info_t info{};
    download_info = &info;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Running download(url("/files/t.bin"), store(), "t.bin");
    // Four pieces: past the first step and 137856 bytes into the second.
    server_->release_pieces(4);
    const bool stored = boxtest::wait_until([&] {
        return file_size(store() + "/t.bin") == 400000 || download.ended();
    }) && !download.ended();
    signage::request_stop(&info);
    server_->release_pieces(stored ? 1 : 4);  // the piece that meets `stop`; or the rest
    const int result = download.join();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    download_info = nullptr;
    ASSERT_TRUE(stored) << "the file never held the 400000 bytes sent before the stop (it holds "
                        << file_size(store() + "/t.bin") << ")\n" << err << out;
    EXPECT_EQ(result, 1);
    EXPECT_NE(err.find("curl told us 23\n"), std::string::npos) << err;
    const std::string kept = read_file(store() + "/t.bin");
    EXPECT_EQ(kept.size(), 400000u);
    EXPECT_TRUE(kept == want.substr(0, kept.size())) << "first difference at byte "
                                                     << first_difference(kept, want);
    EXPECT_EQ(progress(), "400000 798777");
    EXPECT_EQ(received_figures(out), (std::vector<long long>{0, 262144, 400000}));
}

// `stop` already set when the first piece comes: the file is still opened
// first, so an older attempt's longer file is emptied and agrees with the
// progress file's count of nothing.
TEST_F(Download, StopAtTheFirstPieceEmptiesAnOlderFile)
{
    boxtest::write_file(store() + "/a.bin", std::string(70000, 'x'));
    signage::set_stop_grace_seconds(3600);  // the probe runs; the first piece ends it
    download_info_t info{};
    signage::request_stop(&info);
    download_info = &info;
    Outcome o = fetch();
    download_info = nullptr;
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.err.find("curl told us 23\n"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("open download " + store() + "/a.bin \n"), std::string::npos) << o.out;
    EXPECT_EQ(file_size(store() + "/a.bin"), 0);
    EXPECT_EQ(progress_received(), 0) << progress();
    EXPECT_EQ(o.out.find("download complete"), std::string::npos);
}

// The write function as another caller uses it: each piece is stored and
// counted, in the file at once; a piece that meets `stop` is neither, and
// the first call opens (empties) the file even then.
TEST_F(Download, WriteFunctionCountsOnlyWhatItStores)
{
    const std::string path = store() + "/w.bin";
    boxtest::write_file(path, "an older and longer attempt");
    const std::string progress_path = root_ / "tmp/zt_httpget_downloading";
    download_progress_fd = ::open(progress_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(download_progress_fd, 0);
    download_received = 0;
    download_size = 30;
    download_target target{};
    std::snprintf(target.file_name, sizeof target.file_name, "w.bin");
    std::snprintf(target.dir, sizeof target.dir, "%s", store().c_str());
    download_info_t info{};
    download_info = &info;

    struct Step {
        bool stop;
        const char *piece;
        size_t returned;
        const char *file;
        const char *progress;
    } steps[] = {
        {true, "abc", 0, "", ""},        // opened and emptied, nothing counted
        {false, "abc", 3, "abc", "3 30"},
        {false, "defg", 4, "abcdefg", "7 30"},
        {true, "hij", 0, "abcdefg", "7 30"},
    };
    testing::internal::CaptureStdout();
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.piece) + (step.stop ? " with stop" : ""));
        info.stop = step.stop ? 1 : 0;
        std::string piece = step.piece;
        EXPECT_EQ(download_write_callback(piece.data(), 1, piece.size(), &target), step.returned);
        EXPECT_EQ(read_file(path), step.file);
        EXPECT_EQ(read_file(progress_path), step.progress);
        EXPECT_EQ(static_cast<long long>(download_received), std::atoll(step.progress));
    }
    // A stream the caller opened itself, buffered as streams are: what is
    // counted is in the file all the same.
    if (target.stream != nullptr)
        std::fclose(target.stream);
    target.stream = std::fopen(path.c_str(), "ab");
    ASSERT_NE(target.stream, nullptr);
    info.stop = 0;
    std::string piece = "klm";
    EXPECT_EQ(download_write_callback(piece.data(), 1, piece.size(), &target), 3u);
    EXPECT_EQ(read_file(path), "abcdefgklm");
    EXPECT_EQ(read_file(progress_path), "10 30");

    std::string out = testing::internal::GetCapturedStdout();
    download_info = nullptr;
    std::fclose(target.stream);
    ::close(download_progress_fd);
    download_progress_fd = -1;
    EXPECT_NE(out.find("open download " + path + " \n"), std::string::npos);
    EXPECT_EQ(received_figures(out), (std::vector<long long>{3, 7, 10}));
}

// A process killed in a transfer has lost nothing it received: each piece
// is in the file as soon as it came, though the progress file is rewritten
// only every 256 KiB, and the file holds at least what that counts.
TEST_F(Download, KilledTransferKeepsEveryByteReceived)
{
    const std::string want = body(3 * kStep + 12345);
    boxtest::write_file(root_ / "content/files/t.bin", want);
    ASSERT_NO_FATAL_FAILURE(serve_in_pieces(100000));
    server_->set_fault("/files/t.bin", signage::Fault::gated);
    signage::set_progress_hold_seconds(3600);  // the child inherits it
    const std::string from = url("/files/t.bin");
    const std::string into = store();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::_exit(download_http(nullptr, nullptr, "t.bin", from.c_str(), into.c_str()));
    }
    server_->release_pieces(3);
    int status = 0;
    bool ended = false;
    const bool counted = boxtest::wait_until([&] {
        if (::waitpid(child, &status, WNOHANG) == child)
            return ended = true;
        return progress() == "262144 798777" && file_size(store() + "/t.bin") == 300000;
    });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_FALSE(ended) << "the download ended by itself, status " << status;
    ASSERT_TRUE(counted) << "the progress file never counted 262144 bytes with the 300000 sent "
                            "in the file: progress \"" << progress() << "\", file "
                         << file_size(store() + "/t.bin") << " bytes";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::string kept = read_file(store() + "/t.bin");
    EXPECT_EQ(kept.size(), 300000u);
    EXPECT_TRUE(kept == want.substr(0, kept.size())) << "first difference at byte "
                                                     << first_difference(kept, want);
    EXPECT_GE(static_cast<long long>(kept.size()), progress_received());
}

TEST_F(Download, CredentialsOnlyWhenBothAreGiven)
{
    struct Case {
        const char *user;
        const char *password;
        // For the pair that is sent, this is the Base64 of user, colon and password, as HTTP Basic
        // authentication defines it.
        const char *authorization;  // nullptr: no header
    } cases[] = {
        {"box", "s3cret", "Basic Ym94OnMzY3JldA=="},
        {"box", nullptr, nullptr},
        {nullptr, "s3cret", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user ? c.user : "(null)");
        size_t before = server_->requests().size();
        Outcome o = fetch(c.user, c.password);
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.out.find("s3cret"), std::string::npos);  // never printed
        auto requests = server_->requests();
        // Two more than before: the probe and the transfer. The loop below looks at both, so
        // credentials missing from or leaking into either one are noticed.
        ASSERT_EQ(requests.size(), before + 2);
        for (size_t i = before; i < requests.size(); ++i) {
            auto it = requests[i].headers.find("authorization");
            if (c.authorization == nullptr)
                EXPECT_EQ(it, requests[i].headers.end());
            else {
                ASSERT_NE(it, requests[i].headers.end());
                EXPECT_EQ(it->second, c.authorization);
            }
        }
    }
}

TEST_F(Download, OverlongNamesAreRefused)
{
    // 300 characters don't fit the name field, so the refusal comes before a request is made.
    std::string long_name(300, 'n');
    Outcome o = fetch(nullptr, nullptr, "/files/a.bin", long_name);
    EXPECT_EQ(o.result, 1);
    EXPECT_TRUE(server_->requests().empty());

    // Fits the name field, but not the joined path: the transfer is aborted
    // rather than written under a cut path.
    std::string name(255 - 4, 'm');
    // At 251 characters the name alone is accepted. It becomes too long once the store path and a
    // slash are put in front, and that shows as a write error (23) when the body arrives.
    o = fetch(nullptr, nullptr, "/files/a.bin", name);
    EXPECT_EQ(o.result, 1);
    EXPECT_NE(o.err.find("curl told us 23\n"), std::string::npos);

    // With the colon between them these make 141 characters of credentials, and the download has
    // to fail.
    std::string user(100, 'u'), password(40, 'p');
    o = fetch(user.c_str(), password.c_str());
    EXPECT_EQ(o.result, 1);
}

} // namespace
