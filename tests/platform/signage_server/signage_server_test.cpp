// The demo signage server as a program: options, schedule, content, faults
// and its request log.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <string>

#include "test_support.h"

namespace {

// Starts the signage server as a child process, sends it HTTP requests through libcurl and
// compares status, headers and body with the files the test wrote. The server gets port 0 and so
// picks a free one; base_url reads it from the server's output, which is why each test first waits
// for the "listening" line. request fills a Reply, whose code stays 0 when no answer came. The
// last test only runs the program with bad options and looks at how it exits.
struct Reply {
    long code = 0;
    std::string headers;
    std::string body;
};

// The libcurl callback for both body and headers. The data comes in pieces without a closing null,
// so each piece is appended by its length. Returning anything but the full length would make
// libcurl abort the transfer.
size_t append(char *data, size_t size, size_t count, void *out)
{
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// `limit_ms`: give up after that long (0: no limit).
Reply request(const std::string &url, bool head = false, long limit_ms = 0)
{
    Reply r;
    CURL *c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Turns the request into a HEAD. The value is passed as a long because curl_easy_setopt is
    // variadic and reads a long here.
    curl_easy_setopt(c, CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(c, CURLOPT_REFERER, "tester");
    // Without this libcurl would resolve "/../" itself, and the server would never see the path
    // the test wants to send.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit_ms);
    // A transfer cut off by the time limit keeps what had arrived in r; StallingFaults checks just
    // that.
    curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.code);
    curl_easy_cleanup(c);
    return r;
}

// The server's address from the line it prints once it listens.
std::string base_url(boxtest::Process &server)
{
    const std::string out = server.out();
    const std::string port = out.substr(out.find("127.0.0.1:") + 10);
    return "http://127.0.0.1:" + port.substr(0, port.find('\n'));
}

TEST(SignageServerProgram, ServesScheduleContentAndFaults)
{
    boxtest::TempDir dir;
    boxtest::write_file(dir / "schedule.xml", "<root>v1</root>");
    boxtest::make_dirs(dir / "content/contents");
    boxtest::write_file(dir / "content/contents/a.txt", "hello");
    // The file exists, so a 404 for it can come only from the fault given with -f.
    boxtest::write_file(dir / "content/contents/gone.txt", "hidden");

    boxtest::Process server({boxtest::program_path("signage_server"), "-p", "0", "-s",
                             dir / "schedule.xml", "-c", dir / "content", "-f",
                             "/contents/gone.txt=404", "-l", dir / "log"});
    ASSERT_TRUE(server.wait_for_out("listening on 127.0.0.1:"));
    const std::string base = base_url(server);

    Reply r = request(base + "/Transfer/display_xml?clientId=vqe0002");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "<root>v1</root>");
    // Read on every request: a new schedule is served at once.
    boxtest::write_file(dir / "schedule.xml", "<root>v2</root>");
    EXPECT_EQ(request(base + "/Transfer/display_xml").body, "<root>v2</root>");

    // The doubled slash still finds the file. A HEAD states the length of "hello", 5, but brings
    // no body.
    r = request(base + "//contents/a.txt", true);
    EXPECT_EQ(r.code, 200);
    EXPECT_NE(r.headers.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_NE(r.headers.find("Last-Modified: "), std::string::npos);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(request(base + "/contents/gone.txt").code, 404);
    // Seen from the content directory this path leads to the schedule file, which does exist; the
    // 404 shows that the server does not leave its content directory.
    EXPECT_EQ(request(base + "/contents/../../schedule.xml").code, 404);

    // The log is read after the server has ended. It holds the paths as they were sent, with query
    // and doubled slash.
    EXPECT_EQ(server.terminate(), 0);
    std::string log = boxtest::read_file(dir / "log");
    EXPECT_NE(log.find("GET /Transfer/display_xml?clientId=vqe0002 referer=tester\n"), std::string::npos);
    EXPECT_NE(log.find("HEAD //contents/a.txt referer=tester\n"), std::string::npos);
}

// A fault file is read on every request: faults change while the server runs,
// and its entries win over those of the command line.
TEST(SignageServerProgram, FaultFileSwitchesFaultsWhileRunning)
{
    boxtest::TempDir dir;
    boxtest::write_file(dir / "schedule.xml", "<root/>");
    boxtest::make_dirs(dir / "content/contents");
    boxtest::write_file(dir / "content/contents/a.txt", "hello");
    boxtest::write_file(dir / "faults", "");

    boxtest::Process server({boxtest::program_path("signage_server"), "-p", "0", "-s",
                             dir / "schedule.xml", "-c", dir / "content", "-f",
                             "/Transfer/display_xml=404", "-F", dir / "faults"});
    ASSERT_TRUE(server.wait_for_out("listening on 127.0.0.1:"));
    const std::string base = base_url(server);

    EXPECT_EQ(request(base + "/contents/a.txt").body, "hello");
    EXPECT_EQ(request(base + "/Transfer/display_xml").code, 404);
    // The line without a fault is passed over, the entry with two slashes matches the request with
    // one, and nomtime takes the place of the command line's 404.
    boxtest::write_file(dir / "faults", "garbage line\n//contents/a.txt=empty\n/Transfer/display_xml=nomtime\n");
    Reply r = request(base + "/contents/a.txt");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "");
    r = request(base + "/Transfer/display_xml");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.headers.find("Last-Modified: "), std::string::npos);
    // The file no longer names the schedule, so the 404 from the command line applies again.
    boxtest::write_file(dir / "faults", "/contents/a.txt=404\n");
    EXPECT_EQ(request(base + "/contents/a.txt").code, 404);
    EXPECT_EQ(request(base + "/Transfer/display_xml").code, 404);
    EXPECT_EQ(server.terminate(), 0);
}

// The stalling faults answer nothing, or half a body, and then hold the
// connection: a client with a time limit gets only that.
TEST(SignageServerProgram, StallingFaults)
{
    boxtest::TempDir dir;
    boxtest::write_file(dir / "schedule.xml", "<root>v1</root>");
    boxtest::make_dirs(dir / "content/contents");
    boxtest::write_file(dir / "content/contents/a.txt", "hello");
    boxtest::Process server({boxtest::program_path("signage_server"), "-p", "0", "-s",
                             dir / "schedule.xml", "-c", dir / "content", "-f",
                             "/contents/a.txt=stallbody", "-f", "/Transfer/display_xml=stall"});
    ASSERT_TRUE(server.wait_for_out("listening on 127.0.0.1:"));
    const std::string base = base_url(server);

    // The headers promise 5 bytes but only "he" comes, 5 / 2 = 2 bytes, until the 500 ms are over.
    Reply r = request(base + "/contents/a.txt", false, 500);
    EXPECT_EQ(r.code, 200);
    EXPECT_NE(r.headers.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_EQ(r.body, "he");
    r = request(base + "/Transfer/display_xml", false, 500);
    EXPECT_EQ(r.code, 0);  // no answer at all
    EXPECT_EQ(r.headers, "");
    EXPECT_EQ(server.terminate(), 0);
}

TEST(SignageServerProgram, RejectsBadOptions)
{
    const std::string prog = boxtest::program_path("signage_server");
    // In turn: no options at all, a port that is no number, and a fault of an unknown kind. Each
    // has to end with status 2 and a message on the error output.
    for (std::vector<std::string> argv : {std::vector<std::string>{prog},
                                          std::vector<std::string>{prog, "-p", "x", "-s", "f"},
                                          std::vector<std::string>{prog, "-p", "0", "-s", "f", "-f", "/a=odd"}}) {
        auto r = boxtest::run(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
    }
}

} // namespace
