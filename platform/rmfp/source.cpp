#include "source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hex_digit.h"

namespace rmfp {

namespace {

class FileSource : public Source {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    std::size_t read(uint8_t *buffer, std::size_t size) override
    {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno == EINTR)
                continue;
            why_ = std::string("read: ") + std::strerror(errno);
            return 0;
        }
    }

private:
    int fd_;
};

std::unique_ptr<Source> open_file(const std::string &path, std::string &why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = path + ": not a regular file";
        return nullptr;
    }
    return std::make_unique<FileSource>(fd);
}

// libcurl is set up once per process, the first time a URL is opened.
bool curl_ready()
{
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// The body of an HTTP GET, pulled as it is read. The transfer is driven
// by the multi interface from read(); once the bytes waiting here reach
// the bound the transfer is paused until the player has taken half of
// them, so a large file never sits in memory.
class HttpSource : public Source {
public:
    static constexpr std::size_t bound = 256 * 1024;
    static constexpr long connect_limit_s = 10;
    // A server that sends nothing for this long is taken as gone.
    static constexpr long stall_limit_s = 30;
    static constexpr int poll_ms = 1000;

    HttpSource() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}
    ~HttpSource() override
    {
        if (multi_ != nullptr && easy_ != nullptr)
            curl_multi_remove_handle(multi_, easy_);
        if (easy_ != nullptr)
            curl_easy_cleanup(easy_);
        if (multi_ != nullptr)
            curl_multi_cleanup(multi_);
    }
    HttpSource(const HttpSource &) = delete;
    HttpSource &operator=(const HttpSource &) = delete;

    bool start(const std::string &url, std::string &why)
    {
        if (multi_ == nullptr || easy_ == nullptr) {
            why = "libcurl handles";
            return false;
        }
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, connect_limit_s);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, stall_limit_s);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpSource::take);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
        curl_multi_add_handle(multi_, easy_);
        // Opened once the first bytes of the body are here, or the whole
        // (empty) body: a refused connection or an HTTP error fails now.
        // A body that breaks off after its first bytes is opened: it ends
        // there.
        while (waiting_.empty() && !finished_)
            step();
        if (broken() && waiting_.empty()) {
            why = why_;
            return false;
        }
        return true;
    }

    std::size_t read(uint8_t *buffer, std::size_t size) override
    {
        while (waiting_.empty() && !finished_)
            step();
        const std::size_t n = std::min(size, waiting_.size());
        std::copy_n(waiting_.begin(), n, buffer);
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
        if (paused_ && waiting_.size() <= bound / 2) {
            paused_ = false;
            curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
        return n;
    }

private:
    static size_t take(char *data, size_t size, size_t count, void *self)
    {
        auto *s = static_cast<HttpSource *>(self);
        const std::size_t n = size * count;
        if (s->waiting_.size() + n > bound && !s->waiting_.empty()) {
            s->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        s->waiting_.insert(s->waiting_.end(), data, data + n);
        return n;
    }

    // One round of the transfer: waits for the socket, moves what came.
    void step()
    {
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            finish("libcurl multi interface failed");
            return;
        }
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi_, &left)) {
            if (m->msg != CURLMSG_DONE)
                continue;
            const CURLcode code = m->data.result;
            finish(code == CURLE_OK ? std::string() : std::string(error_[0] != 0 ? error_ : curl_easy_strerror(code)));
            return;
        }
        if (running == 0) {
            finish({});
            return;
        }
        curl_multi_poll(multi_, nullptr, 0, poll_ms, nullptr);
    }

    void finish(const std::string &why)
    {
        finished_ = true;
        why_ = why;
    }

    CURLM *multi_;
    CURL *easy_;
    std::deque<uint8_t> waiting_;
    bool paused_ = false;
    bool finished_ = false;
    char error_[CURL_ERROR_SIZE] = {};
};

bool starts_with(const std::string &s, const char *prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

bool file_url_path(const std::string &url, std::string &path)
{
    if (!starts_with(url, "file://"))
        return false;
    const std::string rest = url.substr(7);
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return false;
    path.clear();
    for (std::size_t i = slash; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const int hi = i + 2 < rest.size() ? box::hex_digit_value(rest[i + 1]) : -1;
        const int lo = hi >= 0 ? box::hex_digit_value(rest[i + 2]) : -1;
        // A zero byte would cut the path short: not a path of this file.
        if (lo < 0 || (hi == 0 && lo == 0))
            return false;
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::unique_ptr<Source> open_source(const std::string &url, std::string &why)
{
    if (url.empty()) {
        why = "empty URL";
        return nullptr;
    }
    if (starts_with(url, "http://")) {
        if (!curl_ready()) {
            why = "libcurl cannot be initialised";
            return nullptr;
        }
        auto source = std::make_unique<HttpSource>();
        if (!source->start(url, why))
            return nullptr;
        return source;
    }
    if (starts_with(url, "file:")) {
        std::string path;
        if (!file_url_path(url, path)) {
            why = "not a file URL of this machine";
            return nullptr;
        }
        return open_file(path, why);
    }
    if (url.find("://") != std::string::npos) {
        why = "scheme not supported (local path, file:// or http:// only)";
        return nullptr;
    }
    return open_file(url, why);
}

} // namespace rmfp
