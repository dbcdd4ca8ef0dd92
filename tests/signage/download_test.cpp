/*
 * Runs download_http against an HTTP server inside the test process and checks its result, its
 * printed lines, the stored file and the progress file. A test picks how the server misbehaves
 * with set_fault, then either calls fetch, which blocks until the download ends, or runs the
 * download on a second thread to act in the middle of it. Those threaded tests wait on the
 * progress file, the stored size or the request list before they go on. The download_info pointer,
 * the stall time, the umask and the output capture belong to the whole process, so a test that
 * changes one has to put it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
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
    // Two numbers, bytes received and expected size: "100000 100000" at the end of a full
    // transfer, "100000 -1" if the server gave no size, "0 0" if the probe failed.
    std::string progress() const { return read_file(root_ / "tmp/zt_httpget_downloading"); }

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
    // Starts a second server with larger pieces: 100000 bytes in pieces of 25000 give the four
    // steps of the loop. url() asks server_ for its port, so it follows the change.
    server_->stop();
    signage::Server::Config config;
    config.content_dir = root_ / "content";
    config.slow_chunk = 25000;
    server_ = std::make_unique<signage::Server>(config);
    ASSERT_TRUE(server_->start());
    server_->set_fault("/files/a.bin", signage::Fault::gated);

    // Fixes the mask so the mode check doesn't depend on the caller's environment: 0777 under 022
    // gives 0755. The mask is process-wide and is put back after the join.
    mode_t old_mask = umask(022);
    // -1 is neither success nor failure, so a download that never reported can't pass for either.
    std::atomic<int> result{-1};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::thread t([&] {
        result = download_http(nullptr, nullptr, "a.bin", url("/files/a.bin").c_str(), store().c_str());
    });
    std::vector<std::string> seen;
    bool in_step = true;
    for (unsigned piece = 1; piece <= 4 && in_step; ++piece) {
        server_->release_pieces(1);
        const std::string want = std::to_string(piece * 25000) + " 100000";
        // The next piece is released after the file shows this one, so two pieces can't merge into
        // one progress value. A missed step ends the loop.
        in_step = boxtest::wait_until([&] { return progress() == want; });
        seen.push_back(progress());
        struct stat st {};
        EXPECT_EQ(::stat((root_ / "tmp/zt_httpget_downloading").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    if (!in_step)
        server_->release_pieces(4);  // let the transfer end either way
    // Joined before the capture is read, so the output is complete and the thread no longer writes
    // to it.
    t.join();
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
    // Set before the thread starts, so the transfer can see the flag from its beginning.
    download_info = &info;
    for (signage::Fault fault : {signage::Fault::stall, signage::Fault::stall_body}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // The first pass leaves the flag set, which would end the second download before it
        // reached its stall.
        info.stop = 0;
        // Requests from the first pass stay in the server's list, so a new one is recognised by
        // growth and not by a fixed count.
        size_t before = server_->requests().size();
        server_->set_fault("/files/a.bin", fault);
        std::atomic<int> result{-1};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::thread t([&] {
            result = download_http(nullptr, nullptr, "a.bin", url("/files/a.bin").c_str(),
                                   store().c_str());
        });
        // Stalled in the probe, or after the half of the body that came.
        bool asked = boxtest::wait_until([&] {
            // The first pass ends in the probe with no body received, so "50000 100000" can't be a
            // leftover from it.
            return fault == signage::Fault::stall ? server_->requests().size() > before
                                                  : progress() == "50000 100000";
        });
        // Requested even if the wait ran out, so the join doesn't have to sit through the stall
        // time.
        signage::request_stop(&info);
        t.join();
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // Fatal checks wait until after the join: returning while the thread was still joinable
        // would terminate the process.
        ASSERT_TRUE(asked) << out;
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

TEST_F(Download, StopAbortsAtTheNextChunkAndKeepsThePart)
{
    server_->set_fault("/files/a.bin", signage::Fault::slow);
    download_info_t info{};
    download_info = &info;
    std::atomic<int> result{-1};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::thread t([&] {
        result = download_http(nullptr, nullptr, "a.bin", url("/files/a.bin").c_str(), store().c_str());
    });
    // Seeing 3000 bytes on disk shows that chunks are written as they come. About 97 pieces, close
    // to 2 seconds, are still outstanding when the stop is requested.
    bool partial = boxtest::wait_until([&] { return read_file(store() + "/a.bin").size() >= 3000; });
    signage::request_stop(&info);
    t.join();
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // Cleared ahead of the fatal check below, which could otherwise return with the pointer aimed
    // at a dead local.
    download_info = nullptr;
    ASSERT_TRUE(partial);
    EXPECT_EQ(result, 1);
    EXPECT_NE(err.find("curl told us 23\n"), std::string::npos) << err;  // write error
    size_t kept = read_file(store() + "/a.bin").size();
    EXPECT_GE(kept, 3000u);
    EXPECT_LT(kept, 100000u);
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
