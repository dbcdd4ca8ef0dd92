/*
 * One thread accepts connections and gives each its own worker thread, which answers a single
 * request and closes. A worker reads and parses the head, records the request, looks up the fault
 * for the normalised path, then loads the body and sends it in the way the fault asks for. mutex_
 * guards the worker list, the faults set by callers, the schedule text and the recorded requests,
 * while atomics carry the stop flag and the piece counters. stop() ends the acceptor first and
 * then waits for the workers.
 */
#include "signage_server.h"


#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hex_digit.h"

namespace signage {

namespace {

constexpr const char *kSchedulePath = "/Transfer/display_xml";
// Checked before each recv, so a head can grow to 16384 + 2048 = 18432 bytes before it is refused.
constexpr size_t kMaxRequestHead = 16 * 1024;

// send may take only part of the data, so the loop continues from where it stopped. MSG_NOSIGNAL
// turns a closed connection into an error return instead of SIGPIPE, which would end a process
// that does not ignore it.
bool send_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool send_all(int fd, const std::string &s) { return send_all(fd, s.data(), s.size()); }

// The names come from fixed tables because strftime would follow the locale, and HTTP wants
// English. Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(int64_t t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

std::string percent_decode(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // "%2F" becomes 2 * 16 + 15 = 47, a slash. A '%' without two hex digits after it, as in
        // "%4" or "%zz", is copied as it stands.
        if (s[i] == '%' && i + 2 < s.size() && box::hex_digit_value(s[i + 1]) >= 0 &&
            box::hex_digit_value(s[i + 2]) >= 0) {
            out += static_cast<char>(box::hex_digit_value(s[i + 1]) * 16 + box::hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Reads the request head (up to the blank line). False on error or EOF.
bool read_head(int fd, std::string &head)
{
    char buf[2048];
    // The whole head is searched each time because the blank line may be split between two recv
    // calls.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxRequestHead)
            return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        head.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Needs a head that read_head accepted, so that a line end is sure to be found. Fails only if the
// first line lacks two spaces; header lines without a colon are skipped.
bool parse_request(const std::string &head, Request &req)
{
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' ');
    size_t sp2 = first.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return false;
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        // An empty line, where end equals pos, closes the headers; bytes after it are not looked
        // at.
        if (end == std::string::npos || end == pos)
            break;
        std::string line = head.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto &c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t v = colon + 1;
            while (v < line.size() && (line[v] == ' ' || line[v] == '\t'))
                ++v;
            // A repeated header keeps its last value.
            req.headers[name] = line.substr(v);
        }
        pos = end + 2;
    }
    return true;
}

} // namespace

// Leaves fault unchanged when the name is unknown.
bool parse_fault(const std::string &text, Fault &fault)
{
    static const std::map<std::string, Fault> names = {
        {"none", Fault::none},        {"404", Fault::not_found}, {"nosize", Fault::no_size},
        {"nomtime", Fault::no_mtime}, {"empty", Fault::empty_body}, {"slow", Fault::slow},
        {"drop", Fault::drop},        {"stall", Fault::stall},   {"stallbody", Fault::stall_body},
    };
    auto it = names.find(text);
    if (it == names.end())
        return false;
    fault = it->second;
    return true;
}

// An empty target becomes "/" and "a" becomes "/a". Percent escapes stay encoded, so a fault for a
// file with a space must be set on "/a%20b", not "/a b".
std::string normalise_path(const std::string &target)
{
    std::string path = target.substr(0, target.find('?'));
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    if (out.empty() || out[0] != '/')
        out.insert(out.begin(), '/');
    return out;
}

Server::Server(Config config) : config_(std::move(config)) {}

// Calling stop() again after an explicit stop does nothing, as listen_fd_ is then -1.
Server::~Server() { stop(); }

bool Server::start()
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return false;
    int one = 1;
    // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(config_.port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        // close may change errno, which the caller needs to report the failure.
        int e = errno;
        ::close(listen_fd_);
        listen_fd_ = -1;
        errno = e;
        return false;
    }
    // With port 0 the kernel has chosen by now, so the real number is read back for port().
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (pipe2(wake_pipe_, O_CLOEXEC) != 0)
        return false;
    // Started last, because the thread uses the listening socket and the pipe at once.
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void Server::stop()
{
    if (listen_fd_ < 0)
        return;
    stopping_ = true;
    // The acceptor polls without a timeout, so setting the flag alone would not wake it.
    if (wake_pipe_[1] >= 0) {
        char c = 0;
        (void)!::write(wake_pipe_[1], &c, 1);
    }
    if (acceptor_.joinable())
        acceptor_.join();
    // The acceptor has ended, so no worker can be added now. The list is swapped out and joined
    // without the lock, since a worker still serving may need mutex_ to finish.
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (auto &w : workers)
        w.thread.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
    for (int &fd : wake_pipe_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void Server::set_fault(const std::string &path, Fault fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored in the same form that serve() looks up, so "//a" and "/a" are one entry.
    faults_[normalise_path(path)] = fault;
}

void Server::set_schedule_text(const std::string &text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A separate flag, so that an empty text can be served as an empty schedule.
    have_schedule_text_ = true;
    schedule_text_ = text;
}

std::vector<Request> Server::requests() const
{
    // Returns a copy, as workers may append while the caller reads.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

Fault Server::fault_for(const std::string &path) const
{
    // Read on every request, so that a soak run can switch faults while the
    // server runs; lines that do not parse are ignored.
    if (!config_.fault_file.empty()) {
        std::ifstream in(config_.fault_file);
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.rfind('=');
            Fault fault;
            // The first line that matches and parses wins. A line "/a=none" therefore switches off
            // a fault that set_fault placed on "/a".
            if (eq != std::string::npos && normalise_path(line.substr(0, eq)) == path &&
                parse_fault(line.substr(eq + 1), fault))
                return fault;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = faults_.find(path);
    return it == faults_.end() ? Fault::none : it->second;
}

void Server::record(const Request &request)
{
    // Held during the file write too, so lines from parallel requests do not mix. If the log
    // cannot be opened, the request is still kept in memory.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    if (!config_.log_file.empty()) {
        FILE *f = std::fopen(config_.log_file.c_str(), "a");
        if (f != nullptr) {
            std::fprintf(f, "%s %s", request.method.c_str(), request.target.c_str());
            for (const char *h : {"referer", "authorization"}) {
                auto it = request.headers.find(h);
                if (it != request.headers.end())
                    std::fprintf(f, " %s=%s", h, it->second.c_str());
            }
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
}

void Server::accept_loop()
{
    while (!stopping_) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0 || stopping_)
            break;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // Join the connections that have ended, so a long demo does not
        // collect finished threads.
        std::erase_if(workers_, [](Worker &w) {
            // done is the last thing a worker sets, so this join is short and cannot wait for a
            // thread that needs the mutex held here.
            if (!w.done->load())
                return false;
            w.thread.join();
            return true;
        });
        // Shared by the worker and its list entry, because entries move when the vector grows or
        // is pruned and the flag must stay at one address.
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, fd, done] {
                                serve(fd);
                                ::close(fd);
                                done->store(true);
                            }),
                            done});
    }
}

// Returns false for whatever should become a 404: a refused path, a missing or unreadable file, or
// something other than a regular file.
bool Server::body_for(const std::string &path, std::string &body, int64_t &mtime)
{
    std::string file;
    if (path == kSchedulePath) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (have_schedule_text_) {
            body = schedule_text_;
            // The text has no file time, so each request gets the current time as its
            // Last-Modified.
            mtime = static_cast<int64_t>(::time(nullptr));
            return true;
        }
        file = config_.schedule_file;
    } else {
        // Decoded before the check, so "/%2e%2e/x" is seen as "/../x" and refused.
        std::string rel = percent_decode(path);
        // Never serve anything outside the content directory.
        if (rel.find("/../") != std::string::npos || rel.ends_with("/..") ||
            config_.content_dir.empty())
            return false;
        file = config_.content_dir + rel;
    }
    struct stat st;
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    FILE *f = std::fopen(file.c_str(), "rb");
    if (f == nullptr)
        return false;
    body.clear();
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        body.append(buf, n);
    std::fclose(f);
    mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

// Wakes every 10 ms to notice a stop. Incoming bytes are read and thrown away, so that the
// client's close can be seen behind them.
void Server::hang(int fd)
{
    char buf[512];
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, 10);
        if (n < 0 && errno != EINTR)
            return;
        if (n > 0) {
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r == 0 || (r < 0 && errno != EINTR))
                return;  // the client has gone
        }
    }
}

void Server::send_gated(int fd, const std::string &body)
{
    size_t sent = 0;
    while (sent < body.size() && !stopping_) {
        // Both counters belong to the server and are never reset, so they run on across
        // connections. With 3 released and 3 sent the loop waits; release_pieces(2) makes it 5 and
        // two more pieces go out.
        if (released_ <= pieces_sent_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        size_t n = std::min<size_t>(config_.slow_chunk, body.size() - sent);
        if (!send_all(fd, body.data() + sent, n))
            return;
        sent += n;
        ++pieces_sent_;
    }
}

// The caller closes fd. A head that cannot be read or parsed gets no answer and is not recorded,
// while a refused method is recorded before its 405.
void Server::serve(int fd)
{
    std::string head;
    Request req;
    if (!read_head(fd, head) || !parse_request(head, req))
        return;
    record(req);

    const std::string path = normalise_path(req.target);
    const bool head_only = req.method == "HEAD";
    if (req.method != "GET" && !head_only) {
        send_all(fd, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }

    // A stall is handled before the body is loaded, so it holds the connection even for a path
    // that does not exist.
    Fault fault = fault_for(path);
    if (fault == Fault::stall) {
        hang(fd);
        return;
    }
    std::string body;
    int64_t mtime = 0;
    if (fault == Fault::not_found || !body_for(path, body, mtime)) {
        static const std::string text = "not found\n";
        std::string resp = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
        // HEAD gets the same Content-Length of 10 as GET, but no text.
        if (!head_only)
            resp += text;
        send_all(fd, resp);
        return;
    }
    // Cleared before the headers are built, so the announced length is 0 as well.
    if (fault == Fault::empty_body)
        body.clear();

    std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (fault != Fault::no_size)
        resp += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (fault != Fault::no_mtime)
        resp += "Last-Modified: " + http_date(mtime) + "\r\n";
    resp += "Connection: close\r\n\r\n";
    // HEAD stops here, so faults that only affect the body do not show in its answer.
    if (!send_all(fd, resp) || head_only)
        return;

    if (fault == Fault::drop || fault == Fault::stall_body) {
        // Half is rounded down: of 1001 announced bytes, 500 are sent.
        if (send_all(fd, body.data(), body.size() / 2) && fault == Fault::stall_body)
            hang(fd);
        return;
    }
    if (fault == Fault::gated) {
        send_gated(fd, body);
        return;
    }
    if (fault == Fault::slow) {
        size_t sent = 0;
        while (sent < body.size() && !stopping_) {
            // A body of 1200 bytes with chunks of 512 goes out as 512, 512 and 176.
            size_t n = std::min<size_t>(config_.slow_chunk, body.size() - sent);
            if (!send_all(fd, body.data() + sent, n))
                return;
            sent += n;
            // Sleeps in steps of 10 ms so that stop() need not wait for a long pause. A pause of
            // 25 becomes three steps, about 30 ms, and it also follows the last piece.
            for (unsigned waited = 0; waited < config_.slow_pause_ms && !stopping_; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return;
    }
    send_all(fd, body);
}

} // namespace signage
