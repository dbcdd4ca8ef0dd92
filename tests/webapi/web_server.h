// lighttpd with the project's configuration, on a free port of 127.0.0.1,
// serving a CGI directory made for the test: links to the built programs, or
// on a cross build small scripts that start each program under the target
// emulator.
#ifndef WEBAPI_WEB_SERVER_H
#define WEBAPI_WEB_SERVER_H

#include <map>
#include <memory>
#include <string>

#include "test_support.h"

namespace webtest {

class WebServer {
public:
    // `programs`: URL name -> executable. The IPC tag of this process is
    // handed to the programs.
    explicit WebServer(const std::map<std::string, std::string> &programs);
    ~WebServer();

    // False when the build machine has no lighttpd (the only reason to skip
    // a test that needs it).
    bool installed() const { return installed_; }
    // Empty when lighttpd is there and serving; otherwise why not.
    const std::string &failure() const { return failure_; }
    int port() const { return port_; }
    std::string url(const std::string &path) const;

private:
    boxtest::TempDir dir_;
    std::unique_ptr<boxtest::Process> server_;
    int port_ = 0;
    bool installed_ = false;
    std::string failure_;
};

struct HttpReply {
    long status = 0;
    std::string body;
    std::string error;
};

// One request over a fresh connection (libcurl); a POST sends `body` as
// application/x-www-form-urlencoded.
HttpReply http_get(const std::string &url);
HttpReply http_post(const std::string &url, const std::string &body);

} // namespace webtest

#endif
