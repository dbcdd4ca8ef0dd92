// A small HTTP/1.1 server standing in for the signage server: it serves the
// schedule document at /Transfer/display_xml and content files from a
// directory, on 127.0.0.1 only. Paths can be told to misbehave so that
// clients can be tried against a faulty server.
#ifndef SIGNAGE_SERVER_H
#define SIGNAGE_SERVER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace signage {

enum class Fault {
    none,
    not_found,    // 404 to HEAD and GET
    no_size,      // no Content-Length; the body ends when the connection closes
    no_mtime,     // no Last-Modified
    empty_body,   // 200 with Content-Length: 0 and no body
    slow,         // the body in small pieces with a pause between them
    drop,         // announce the full size, send part of the body, close
    stall,        // read the request and never answer (until the client leaves)
    stall_body,   // announce the full size, send part of the body, then nothing
    gated,        // the body in pieces of slow_chunk bytes, each only once
                  // released with release_pieces()
};

// Parses "404", "nosize", "nomtime", "empty", "slow", "drop", "stall",
// "stallbody"; false if unknown (a gated body needs a caller to release it).
bool parse_fault(const std::string &text, Fault &fault);

struct Request {
    std::string method;
    std::string target;                         // as sent, with the query
    std::map<std::string, std::string> headers; // names in lower case
};

class Server {
public:
    struct Config {
        std::string schedule_file;     // served at /Transfer/display_xml; read per request
        std::string content_dir;       // other paths are files below it
        uint16_t port = 0;             // 0: the kernel picks one
        unsigned slow_chunk = 512;     // bytes per piece in Fault::slow
        unsigned slow_pause_ms = 100;  // pause between pieces in Fault::slow
        std::string log_file;          // one line per request, if set
        std::string fault_file;        // lines PATH=FAULT, read per request; its
                                       // entries take precedence over set_fault
    };

    explicit Server(Config config);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds 127.0.0.1 and starts serving; false (with errno) on failure.
    bool start();
    void stop();
    uint16_t port() const { return port_; }

    // Faults by path ("/contents/a.mp4"; "/Transfer/display_xml" for the
    // schedule). Duplicate slashes in a request path do not matter.
    void set_fault(const std::string &path, Fault fault);
    void set_schedule_text(const std::string &text);  // instead of the file

    std::vector<Request> requests() const;

    // Fault::gated: lets `n` more pieces go out; how many went out so far.
    void release_pieces(unsigned n) { released_ += n; }
    unsigned pieces_sent() const { return pieces_sent_; }

private:
    void accept_loop();
    void serve(int fd);
    bool body_for(const std::string &path, std::string &body, int64_t &mtime);
    Fault fault_for(const std::string &path) const;
    void record(const Request &request);
    // Holds the connection open, sending nothing, until the client closes
    // it or the server stops.
    void hang(int fd);
    void send_gated(int fd, const std::string &body);

    Config config_;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> released_{0};
    std::atomic<unsigned> pieces_sent_{0};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
    std::map<std::string, Fault> faults_;
    bool have_schedule_text_ = false;
    std::string schedule_text_;
    std::vector<Request> requests_;
};

// Collapses duplicate slashes and strips the query: "//a//b?x" -> "/a/b".
std::string normalise_path(const std::string &target);

} // namespace signage

#endif
