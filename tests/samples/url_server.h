// The project's signage server as the HTTP server of play_url's tests: it
// serves the files of a content directory on 127.0.0.1 (a port the kernel
// gave), with faults for some paths (404, drop: half the body, then the
// connection is closed).
#ifndef TESTS_URL_SERVER_H
#define TESTS_URL_SERVER_H

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace urltest {

class ContentServer {
public:
    // faults: "PATH=FAULT" as the server's -f option takes them.
    ContentServer(const std::string &content_dir, const std::vector<std::string> &faults = {})
    {
        boxtest::write_file(content_dir + "/.schedule.xml", "<root/>");
        std::vector<std::string> argv = {boxtest::program_path("signage_server"), "-p", "0", "-s",
                                         content_dir + "/.schedule.xml", "-c", content_dir};
        for (const std::string &f : faults) {
            argv.push_back("-f");
            argv.push_back(f);
        }
        server_ = std::make_unique<boxtest::Process>(argv);
        if (server_->wait_for_out("listening on 127.0.0.1:")) {
            const std::string out = server_->out();
            const std::string port = out.substr(out.find("127.0.0.1:") + 10);
            base_ = "http://127.0.0.1:" + port.substr(0, port.find('\n'));
        }
    }
    ~ContentServer() { server_->terminate(); }
    ContentServer(const ContentServer &) = delete;
    ContentServer &operator=(const ContentServer &) = delete;

    bool up() const { return !base_.empty(); }
    // The URL of a path under the content directory ("/clip.ts").
    std::string url(const std::string &path) const { return base_ + path; }

private:
    std::unique_ptr<boxtest::Process> server_;
    std::string base_;
};

} // namespace urltest

#endif
