// Shared pieces of the web API tests: a private set of IPC objects per test,
// the stand-in main application with a fixture, running the CGI programs
// with a request, and checking their documents.
#ifndef WEBAPI_HARNESS_H
#define WEBAPI_HARNESS_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"
#include "www_records.h"

namespace webtest {

inline constexpr const char *header = "Content-type: text/html\r\n\r\n";

// Gives this process (and every child it starts) a BOX_IPC_TAG of its own;
// on destruction removes whatever objects still exist under the tag.
class IpcTag {
public:
    IpcTag();
    ~IpcTag();
    IpcTag(const IpcTag &) = delete;
    IpcTag &operator=(const IpcTag &) = delete;
    const std::string &tag() const { return tag_; }
    // Number of messages waiting on the request queue (-1: no queue).
    static long pending_requests();
    static void remove_all();

private:
    std::string tag_;
    std::string saved_;
    bool had_saved_ = false;
};

// The stand-in main application, started with a fixture that tests can
// change between requests.
class Peer {
public:
    explicit Peer(const nlohmann::json &fixture = nlohmann::json::object());
    ~Peer();
    void set_fixture(const nlohmann::json &fixture);
    // Every request record received so far, in order.
    std::vector<www_msg> requests() const;
    // How many requests the application has finished with (answered, or
    // decided to leave without a reply).
    std::size_t handled() const;
    const boxtest::TempDir &dir() const { return dir_; }
    // Ends the application (SIGTERM; SIGKILL when it does not end within
    // seconds); its exit status, -1 when it was not running.
    int stop();

private:
    boxtest::TempDir dir_;
    std::unique_ptr<boxtest::Process> app_;
};

struct Request {
    Request(std::string q = {}, bool p = false, std::map<std::string, std::string> e = {})
        : query(std::move(q)), post(p), env(std::move(e))
    {
    }
    std::string query;                  // GET query string, or the POST body
    bool post = false;
    std::map<std::string, std::string> env;
};

// Runs CGI `program` (a build target name) with `request`.
boxtest::RunResult run_cgi(const std::string &program, const Request &request = {});

// The document after the response header (which must be exactly the
// expected one); fails the test when the header is missing.
std::string body_of(const boxtest::RunResult &r);

// Parses `text` with a real JSON parser; fails the test (with the text) when
// it is not one JSON document.
nlohmann::json parse_json(const std::string &text);

// The parameter block of a request as a T.
template <typename T>
T param_of(const www_msg &m)
{
    T value{};
    std::memcpy(&value, m.param, sizeof(T));
    return value;
}

// True when the bytes of `m`'s parameters from `from` on are all zero.
bool params_zero_from(const www_msg &m, std::size_t from);

// A test with its own IPC objects and a stand-in main application.
class ProgramTest : public ::testing::Test {
protected:
    IpcTag tag;
    std::optional<Peer> peer;

    // Starts the application with `fixture`, or gives it the new one.
    void serve(const nlohmann::json &fixture);
    // Serves `fixture`, runs `program` with `request` and returns its
    // document; expects exit status 1 and a valid JSON document.
    std::string document(const std::string &program, const nlohmann::json &fixture,
                         const Request &request = {});
    // Runs `program` and expects the header alone, exit status `status` and
    // no request to the application.
    void expect_refused(const std::string &program, const Request &request, int status);
    // The last request the application received.
    www_msg last_request();
};

} // namespace webtest

#endif
