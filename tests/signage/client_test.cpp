// signage_client as a whole, started as its user starts it, against a real
// HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "schedule_doc.h"
#include "signage_server.h"
#include "test_support.h"

using schedtest::Document;
using schedtest::FileEntry;
using schedtest::Object;
using schedtest::count;

namespace {

// The save path does two jobs: it is the path requested from the server, and what follows
// "/contents/" is the name stored on the box. "/contents/a.txt" thus ends up as a.txt under
// usb1/sda.
FileEntry item(const std::string &name, const std::string &save_path)
{
    return FileEntry{{{"contentName", name}, {"saveFileName", save_path}}, ""};
}

// Gives each test its own directory with two trees: content/, which an HTTP server inside the test
// process serves, and box/, which the client gets as its root. Tests set the schedule and the
// faults on the server, start the client as a child process, and judge it by its output, its files
// and the requests the server recorded. server_ is declared after root_ and so is destroyed before
// it.
class Client : public testing::Test {
protected:
    void SetUp() override
    {
        boxtest::make_dirs(root_ / "box/usb1/sda");
        boxtest::make_dirs(root_ / "box/tmp");
        boxtest::make_dirs(root_ / "content/contents");
        boxtest::write_file(root_ / "content/contents/a.txt", "first item\n");
        boxtest::write_file(root_ / "content/contents/b.txt", "second item\n");
        // Lies one level above contents/, so "/contents/../escape.txt" names a file that really
        // exists; its absence on the box cannot be put down to a missing source.
        boxtest::write_file(root_ / "content/escape.txt", "must never be stored\n");
        boxtest::write_file(root_ / "content/contents/big.bin", std::string(200000, 'x'));
        signage::Server::Config config;
        config.content_dir = root_ / "content";
        // Used by the slow fault: big.bin goes out as 200 pieces of 1000 bytes with 50 ms between
        // them, about 10 s in all, which leaves ample time to quit in the middle.
        config.slow_chunk = 1000;
        config.slow_pause_ms = 50;
        server_ = std::make_unique<signage::Server>(config);
        ASSERT_TRUE(server_->start());
    }

    void TearDown() override { server_->stop(); }

    // Needs a running server, because the port is read from it at the call. A test that replaces
    // the server must do so before it starts a client.
    std::unique_ptr<boxtest::Process> start(const std::string &mode)
    {
        boxtest::Process::Options options;
        options.env["BOX_ROOT"] = root_ / "box";
        return std::make_unique<boxtest::Process>(
            std::vector<std::string>{boxtest::program_path("signage_client"), "127.0.0.1",
                                     std::to_string(server_->port()), mode},
            options);
    }

    // Counts exact matches of path and query over the server's whole record, so a test that starts
    // several clients has to compare with an earlier count.
    size_t schedule_requests() const
    {
        size_t n = 0;
        for (const auto &r : server_->requests())
            n += r.target == "/Transfer/display_xml?clientId=vqe0002";
        return n;
    }

    std::string stored(const std::string &name) const { return root_ / ("box/usb1/sda/" + name); }

    // Key q: the program joins its download thread and ends with status 0
    // within `limit`.
    static void quit(boxtest::Process &client,
                     std::chrono::milliseconds limit = boxtest::patience)
    {
        // The key is sent without a newline. A failed ASSERT in this function returns from quit()
        // only; the calling test goes on with its next line.
        client.write_stdin("q");
        auto status = client.wait(limit);
        ASSERT_TRUE(status) << client.out();
        EXPECT_EQ(*status, 0);
        // The download thread may still print while it is joined.
        const std::string out = client.out();
        // The second search starts where the first line was found, so the end of the join must
        // come after its beginning, with other output allowed between them.
        const size_t joining = out.find("main: pthread join +\n");
        ASSERT_NE(joining, std::string::npos) << out;
        EXPECT_NE(out.find("main: pthread join -\n", joining), std::string::npos) << out;
    }

    boxtest::TempDir root_;
    std::unique_ptr<signage::Server> server_;
};

// Too few arguments count as a request for help and end with status 0, whereas an argument that is
// too long is an error with status 1 and a message on stderr.
TEST_F(Client, FewerThanThreeArgumentsPrintUsage)
{
    const std::string prog = boxtest::program_path("signage_client");
    for (std::vector<std::string> argv : {std::vector<std::string>{prog},
                                          std::vector<std::string>{prog, "127.0.0.1", "80"}}) {
        auto r = boxtest::run(argv);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "usage : " + prog + " <TARGET_IP> <TARGET_PORT> <auto | cmd>\n");
    }
    // 128 characters are already too many for the address.
    auto r = boxtest::run({prog, std::string(128, '1'), "80", "auto"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("argument too long"), std::string::npos);
}

TEST_F(Client, AutomaticModeDownloadsAndStarts)
{
    Document d;
    // The refused entry stands between two good ones, so the test also shows that a refusal does
    // not stop the rest of the schedule.
    d.objects = {Object{{}, {item("A", "/contents/a.txt"), item("Escape", "/contents/../escape.txt")}},
                 Object{{}, {item("B", "/contents/b.txt")}}};
    server_->set_schedule_text(schedtest::document_xml(d));

    auto client = start("auto");
    // B is the last entry. Once it has started, A and the refused entry have been dealt with, and
    // the checks below for things that did not happen have a meaning.
    ASSERT_TRUE(client->wait_for_out("finfo contentName : B \n")) << client->out();
    std::string out = client->out();

    // Polled at once, with the server address as Referer.
    auto requests = server_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/Transfer/display_xml?clientId=vqe0002");
    EXPECT_EQ(requests[0].headers["referer"], "127.0.0.1");
    EXPECT_NE(out.find("Everything is OK.\n"), std::string::npos);

    EXPECT_EQ(boxtest::read_file(stored("a.txt")), "first item\n");
    EXPECT_EQ(boxtest::read_file(stored("b.txt")), "second item\n");
    // Two starts for three entries: the refused one adds none.
    EXPECT_EQ(count(out, " START \n"), 2u);
    EXPECT_LT(out.find("finfo contentName : A \n"), out.find("finfo contentName : B \n"));

    // The escaping name is refused: never fetched, never stored, never started.
    EXPECT_EQ(count(out, "refusing to store \"../escape.txt\""), 1u);
    EXPECT_FALSE(boxtest::file_exists(root_ / "box/usb1/escape.txt"));
    // Looks at requests of every method, so even a HEAD probe for the refused name would fail the
    // test.
    for (const auto &r : server_->requests())
        EXPECT_EQ(r.target.find("escape"), std::string::npos) << r.target;
    EXPECT_EQ(out.find("finfo contentName : Escape"), std::string::npos);

    // Automatic mode goes on running after the items have started, so the client is ended from
    // outside.
    EXPECT_TRUE(client->running());
    client->terminate();
}

TEST_F(Client, OnlyCmdSelectsCommandMode)
{
    // An empty schedule is enough, as only the request for it matters here.
    server_->set_schedule_text(schedtest::document_xml({}));
    for (const char *mode : {"auto", "AUTO", "x"}) {
        SCOPED_TRACE(mode);
        // The record also holds the requests of the earlier modes in this loop, so only a rise
        // above this count proves that the present client polled without a key.
        size_t before = schedule_requests();
        auto client = start(mode);
        EXPECT_TRUE(boxtest::wait_until([&] { return schedule_requests() > before; }));
        client->terminate();
    }
}

TEST_F(Client, CommandModeKeys)
{
    Document d;
    d.objects = {Object{{}, {item("A", "/contents/a.txt")}}};
    server_->set_schedule_text(schedtest::document_xml(d));
    auto client = start("cmd");
    client->write_stdin("h");
    ASSERT_TRUE(client->wait_for_out(" c : get commend\n"));
    EXPECT_NE(client->out().find(" h : help \n q : quit\n s : get schedule\n c : get commend\n"),
              std::string::npos);
    EXPECT_EQ(schedule_requests(), 0u);  // nothing happens by itself

    // The unknown key z is passed over and the s behind it still works; the count of 1 below shows
    // that z requested nothing.
    client->write_stdin("zs");
    ASSERT_TRUE(client->wait_for_out("Everything is OK.\n"));
    EXPECT_EQ(schedule_requests(), 1u);
    // The reply is reported before the file is necessarily there, so the file is waited for
    // separately.
    ASSERT_TRUE(boxtest::wait_until([&] { return boxtest::file_exists(stored("a.txt")); }));

    client->write_stdin("cp");
    ASSERT_TRUE(client->wait_for_out(" \tfinfo->contentName: A \n"));
    quit(*client);
    std::string out = client->out();
    // Stricter than quit(): with no download left to print anything, the two lines must be
    // adjacent.
    EXPECT_NE(out.find("main: pthread join +\nmain: pthread join -\n"), std::string::npos);
    EXPECT_EQ(out.find(" START "), std::string::npos);  // command mode starts nothing
}

// A reply that outgrows the 1 MiB document buffer is refused as a whole.
// The server sends all but the last few bytes, pauses, then the rest, so
// the request is cut off short of the buffer's size; what arrived before
// the cut is a complete document and must still not be read.
TEST_F(Client, OversizeScheduleReplyIsIgnoredWhereverItIsCut)
{
    constexpr size_t kBuffer = 1024 * 1024;
    Document d;
    d.objects = {Object{{}, {item("A", "/contents/a.txt")}}};
    const std::string doc = schedtest::document_xml(d);
    // The document is padded with spaces, which XML allows after the root element, to 1048586
    // bytes, 10 more than the buffer holds.
    std::string oversize = doc + std::string(kBuffer + 10 - doc.size(), ' ');

    server_->stop();
    signage::Server::Config config;
    config.content_dir = root_ / "content";
    // The first piece is 1048566 bytes, 10 short of the buffer, and holds the whole document; the
    // remaining 20 bytes follow after the pause and carry the reply past the limit.
    config.slow_chunk = static_cast<unsigned>(kBuffer - 10);
    config.slow_pause_ms = 100;
    // The piece size is part of the configuration a server is built with, so the fixture's server
    // is stopped and replaced. TearDown() then stops this one.
    server_ = std::make_unique<signage::Server>(config);
    ASSERT_TRUE(server_->start());
    server_->set_schedule_text(oversize);
    server_->set_fault("/Transfer/display_xml", signage::Fault::slow);

    auto client = start("cmd");
    client->write_stdin("s");
    ASSERT_TRUE(client->wait_for_err("schedule reply too large")) << client->err();
    // The parser prints this line when it reads a document, so its absence shows that the cut
    // reply never got that far.
    EXPECT_EQ(client->out().find("TEST XML Parser"), std::string::npos) << client->out();

    // The next reply that fits is read as usual.
    server_->set_fault("/Transfer/display_xml", signage::Fault::none);
    server_->set_schedule_text(doc);
    client->write_stdin("s");
    ASSERT_TRUE(client->wait_for_out("Everything is OK.\n"));
    ASSERT_TRUE(client->wait_for_out("TEST XML Parser\n"));
    // p prints the list the client now holds, which shows that the refused reply left it able to
    // take a new schedule.
    client->write_stdin("p");
    ASSERT_TRUE(client->wait_for_out(" \tfinfo->contentName: A \n"));
    quit(*client);
}

// A closed standard input has the same effect as the key q: the download thread is joined and the
// status is 0.
TEST_F(Client, EndOfInputEndsCommandMode)
{
    auto client = start("cmd");
    client->close_stdin();
    auto status = client->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_NE(client->out().find("main: pthread join -\n"), std::string::npos);
}

TEST_F(Client, QuitDuringADownloadAbortsIt)
{
    Document d;
    d.objects = {Object{{}, {item("Big", "/contents/big.bin")}}};
    server_->set_schedule_text(schedtest::document_xml(d));
    server_->set_fault("/contents/big.bin", signage::Fault::slow);
    auto client = start("cmd");
    client->write_stdin("s");
    // 2000 bytes on disk are two pieces of the slow transfer, so the download is certainly under
    // way, with some 198 pieces still to come.
    ASSERT_TRUE(boxtest::wait_until(
        [&] { return boxtest::read_file(stored("big.bin")).size() >= 2000; }));
    quit(*client);
    // A complete file would mean that quitting had waited for the transfer to finish.
    EXPECT_LT(boxtest::read_file(stored("big.bin")).size(), 200000u);
    // 23 is libcurl's write error, the result when the write callback accepts fewer bytes than it
    // was handed.
    EXPECT_NE(client->err().find("curl told us 23\n"), std::string::npos);
}

// `q` ends the program while the server holds a transfer open and sends
// nothing, whether it never answers the probe or stops in the middle of
// the body: the download is aborted without waiting for the stall limit.
TEST_F(Client, QuitWhileTheServerStalls)
{
    for (signage::Fault fault : {signage::Fault::stall, signage::Fault::stall_body}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // Clears what the previous pass left on the box, so that each fault starts from an empty
        // directory.
        std::filesystem::remove_all(root_ / "box/usb1/sda");
        boxtest::make_dirs(root_ / "box/usb1/sda");
        Document d;
        d.objects = {Object{{}, {item("Big", "/contents/big.bin")}}};
        server_->set_schedule_text(schedtest::document_xml(d));
        server_->set_fault("/contents/big.bin", fault);
        auto client = start("cmd");
        client->write_stdin("s");
        if (fault == signage::Fault::stall)
            ASSERT_TRUE(boxtest::wait_until([&] {
                // Under this fault no body reaches the box, so the only sign that the client is
                // waiting is its HEAD probe in the server's record.
                for (const auto &r : server_->requests())
                    if (r.method == "HEAD" && r.target.find("big.bin") != std::string::npos)
                        return true;
                return false;
            }));
        else
            ASSERT_TRUE(boxtest::wait_until([&] {
                // The progress file holds the bytes received and the total. Half of 200000 has
                // arrived when the server falls silent, and the exact text shows that the client
                // has taken in all of it.
                return boxtest::read_file(root_ / "box/tmp/zt_httpget_downloading") == "100000 200000";
            }));
        quit(*client);
        // Ended by the stop, not by the stall limit (30 s) running out.
        EXPECT_NE(client->err().find("curl told us 42\n"), std::string::npos) << client->err();
        // 42 is libcurl's code for an abort by a callback and 28 the one for a timeout; accepting
        // the first and excluding the second tells a prompt stop from an expired limit.
        EXPECT_EQ(client->err().find("curl told us 28\n"), std::string::npos) << client->err();
    }
}

// A SIGPIPE is reported by the handler and does not end the program.
TEST_F(Client, SurvivesSigpipe)
{
    Document d;
    d.objects = {Object{{}, {item("A", "/contents/a.txt")}}};
    server_->set_schedule_text(schedtest::document_xml(d));
    auto client = start("cmd");
    client->write_stdin("s");
    // The download thread has installed its handler before it downloads.
    ASSERT_TRUE(client->wait_for_out("a.txt: download complete\n"));
    // The wait above matters: by default SIGPIPE ends a process, so a signal sent before the
    // handler is in place would kill the client.
    client->signal(SIGPIPE);
    const std::string line = "================================================\n";
    ASSERT_TRUE(client->wait_for_out("\n\n\n" + line + "catch SIGPIPE at download pthread(pid = " +
                                     std::to_string(client->pid()) + ")\n" + line + "\n\n\n"))
        << client->out();
    EXPECT_TRUE(client->running());
    // A running process is not proof enough; the answer to h shows that the command loop still
    // reads keys, and quit() that the download thread can still be joined.
    client->write_stdin("h");
    ASSERT_TRUE(client->wait_for_out(" c : get commend\n"));
    quit(*client);
}

} // namespace
