#include "download.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

#include "box_path.h"
#include "schedule.h"

extern "C" {
download_info_t *download_info;
int download_progress_fd = -1;
double download_received;
double download_size;
}

namespace {

constexpr const char *kProgressFile = "/tmp/zt_httpget_downloading";
constexpr long kConnectTimeoutSeconds = 40;

// libcurl hands the body over in pieces of at most 16 KiB. Each chunk
// that reaches the write function rewrites and flushes the progress file
// and prints a line, which for 16 KiB pieces costs more than the transfer
// itself; so the pieces are gathered into chunks of this size first, and
// libcurl receives into a buffer of the same size. Together they take
// 512 KiB of memory while a file is downloaded, and nothing otherwise.
// Pieces that have waited kHoldSeconds (the data comes slowly, or has
// stopped) go on at the next call of the progress function, which libcurl
// makes after every read and at least once a second: a slow transfer still
// shows every piece in the progress file within about a second.
constexpr size_t kChunkBytes = 256 * 1024;
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr double kHoldSeconds = 0.1;

std::atomic<long> stall_seconds{signage::kStallSeconds};

double monotonic_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The body's pieces gathered into chunks for the write function.
struct Gather {
    download_target *target = nullptr;
    std::unique_ptr<char[]> chunk;
    size_t used = 0;
    double first = 0;   // when the oldest piece waiting came
};

// Hands what was gathered to the write function; false when it did not
// take all of it (a file that cannot be opened or written, or `stop`).
bool pass_on(Gather &g)
{
    if (g.used == 0)
        return true;
    const size_t n = g.used;
    g.used = 0;
    return download_write_callback(g.chunk.get(), 1, n, g.target) == n;
}

// libcurl's write function: `stop` is looked at for every piece, so a
// transfer still ends at the piece after it was set.
size_t gather(char *data, size_t size, size_t count, void *user)
{
    auto &g = *static_cast<Gather *>(user);
    const size_t n = size * count;
    if (download_info != nullptr && signage::stop_requested(download_info))
        return 0;
    if (g.used + n > kChunkBytes && !pass_on(g))
        return 0;
    if (n > kChunkBytes)   // never from libcurl; taken whole all the same
        return download_write_callback(data, 1, n, g.target);
    if (g.used == 0)
        g.first = monotonic_seconds();
    std::memcpy(g.chunk.get() + g.used, data, n);
    g.used += n;
    if (g.used == kChunkBytes && !pass_on(g))
        return 0;
    return n;
}

// What the progress function watches: the stop flag and, in a transfer,
// the pieces waiting to go on.
struct Watch {
    double stop_seen = 0;
    Gather *gather = nullptr;
};

// libcurl's progress function: it runs about once a second even while
// nothing arrives, so a stalled transfer still sees `stop`. A transfer whose
// data flows ends at its next piece, in the write function. Pieces that
// have waited long enough go on from here.
int stop_watch(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto &w = *static_cast<Watch *>(user);
    const bool stop = download_info != nullptr && signage::stop_requested(download_info);
    if (!stop && w.gather != nullptr && w.gather->used != 0 &&
        monotonic_seconds() - w.gather->first >= kHoldSeconds && !pass_on(*w.gather))
        return 1;
    if (!stop)
        return 0;
    double now = monotonic_seconds();
    if (w.stop_seen == 0)
        w.stop_seen = now;
    return now - w.stop_seen >= signage::kStopGraceSeconds ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Copies src into a fixed field; false when it does not fit.
template <size_t N> bool copy_field(char (&dst)[N], const char *src)
{
    size_t len = std::strlen(src);
    if (len >= N)
        return false;
    std::memcpy(dst, src, len + 1);
    return true;
}

// `watch` must live as long as the handle.
void set_common_options(CURL *c, const char *url, const char *userpwd, Watch *watch)
{
    curl_easy_setopt(c, CURLOPT_URL, url);
    if (userpwd != nullptr)
        curl_easy_setopt(c, CURLOPT_USERPWD, userpwd);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Two threads use libcurl: no signals for its time limits.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A server that stops answering must not hold the thread for ever.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, signage::kStallBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_seconds.load());
    watch->stop_seen = 0;
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stop_watch);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, watch);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

// The probe: 0 when the server answered 200, 1 otherwise.
int probe(const char *name, const char *url, const char *userpwd)
{
    CurlHandle c(curl_easy_init());
    if (!c)
        return 0;  // no handle for the probe: go straight to the transfer
    Watch watch;
    set_common_options(c.get(), url, userpwd, &watch);
    curl_easy_setopt(c.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c.get(), CURLOPT_FILETIME, 1L);
    curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, download_header_callback);
    curl_easy_setopt(c.get(), CURLOPT_HEADER, 0L);
    CURLcode res = curl_easy_perform(c.get());
    if (res != CURLE_OK) {
        std::fprintf(stderr, "curl told us %d\n", res);
        return 1;
    }
    int result = 0;
    long code = 0;
    if (curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 200) {
        std::printf("HTTP RESPONSE %s: %ld\n", name, code);
        result = 1;
    }
    long filetime = -1;
    if (curl_easy_getinfo(c.get(), CURLINFO_FILETIME, &filetime) == CURLE_OK && filetime >= 0) {
        char buf[64];
        std::printf("filetime %s: %s", name, signage::time_text(static_cast<time_t>(filetime), buf));
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(c.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
        download_size = static_cast<double>(length);
        if (download_size > 0)
            std::printf("filesize %s: %0.0f bytes\n", name, download_size);
    }
    return result;
}

int transfer(const char *url, const char *userpwd, download_target *target)
{
    CurlHandle c(curl_easy_init());
    if (!c) {
        // Nothing was fetched: say so rather than report success.
        std::fprintf(stderr, "curl told us %d\n", CURLE_FAILED_INIT);
        return 1;
    }
    Gather g;
    g.target = target;
    g.chunk.reset(new (std::nothrow) char[kChunkBytes]);
    if (!g.chunk) {
        std::fprintf(stderr, "curl told us %d\n", CURLE_OUT_OF_MEMORY);
        return 1;
    }
    Watch watch;
    watch.gather = &g;
    set_common_options(c.get(), url, userpwd, &watch);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, gather);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &g);
    curl_easy_setopt(c.get(), CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    CURLcode res = curl_easy_perform(c.get());
    // What came last goes on too: the rest of a complete body (whose
    // failure is a write error, as a piece libcurl could not write), or
    // what a broken-off transfer had received, so that the partial file
    // holds it (unless `stop` ended the transfer).
    if (!pass_on(g) && res == CURLE_OK)
        res = CURLE_WRITE_ERROR;
    if (res != CURLE_OK) {
        std::fprintf(stderr, "curl told us %d\n", res);
        return 1;
    }
    return 0;
}

// Opens (creating or truncating) the local file; -1 when it cannot be.
int open_target(download_target *target)
{
    char path[256];
    int n = std::snprintf(path, sizeof path, "%s/%s", target->dir, target->file_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return -1;  // the path does not fit: refuse rather than write elsewhere
    std::printf("open download %s \n", path);
    target->stream = std::fopen(path, "wb");
    return target->stream != nullptr ? 0 : -1;
}

void close_progress()
{
    if (download_progress_fd >= 0) {
        ::close(download_progress_fd);
        download_progress_fd = -1;
    }
}

} // namespace

namespace signage {

bool stop_requested(const download_info_t *info)
{
    return std::atomic_ref<const int>(info->stop).load(std::memory_order_acquire) == 1;
}

void request_stop(download_info_t *info)
{
    std::atomic_ref<int>(info->stop).store(1, std::memory_order_release);
}

void set_stall_seconds(long seconds) { stall_seconds = seconds; }

} // namespace signage

extern "C" void write_download_progress(void)
{
    if (download_progress_fd == -1)
        return;
    char text[1024];
    int len = std::snprintf(text, sizeof text, "%lld %lld", static_cast<long long>(download_received),
                            static_cast<long long>(download_size));
    std::printf(">>>%d) %s\n", len, text);
    if (len > 0) {
        if (::lseek(download_progress_fd, 0, SEEK_SET) < 0 ||
            ::ftruncate(download_progress_fd, 0) != 0 ||
            ::write(download_progress_fd, text, static_cast<size_t>(len)) != len)
            return;
        ::fsync(download_progress_fd);
    }
}

extern "C" size_t download_header_callback(void *, size_t size, size_t count, void *)
{
    return size * count;
}

extern "C" size_t download_write_callback(void *data, size_t size, size_t count, void *target_ptr)
{
    auto *target = static_cast<download_target *>(target_ptr);
    if (target->stream == nullptr && open_target(target) != 0)
        return 0;
    download_received += static_cast<double>(size * count);
    write_download_progress();
    if (download_info != nullptr && signage::stop_requested(download_info))
        return 0;
    return std::fwrite(data, size, count, target->stream);
}

extern "C" int download_http(const char *user, const char *password, const char *name,
                             const char *url, const char *dir)
{
    download_received = 0;
    download_size = 0;
    std::string progress_path = box::fixed_path(kProgressFile);
    // Anyone may write /tmp: a link planted there must not make us truncate
    // another file. Without the file, progress is simply not written.
    download_progress_fd =
        ::open(progress_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    write_download_progress();

    download_target target{};
    if (!copy_field(target.file_name, name) || !copy_field(target.dir, dir)) {
        std::fprintf(stderr, "download_http: name or directory too long: %s\n", name);
        close_progress();
        return 1;
    }
    if (!signage::is_safe_file_name(name)) {
        std::fprintf(stderr, "download_http: \"%s\" does not name a file in %s\n", name, dir);
        close_progress();
        return 1;
    }

    std::printf(" %s:%s:%d \n", "quevrix_xml_parser", "download_http", __LINE__);
    char userpwd[130];
    const char *credentials = nullptr;
    if (user != nullptr && password != nullptr) {
        int n = std::snprintf(userpwd, sizeof userpwd, "%s:%s", user, password);
        if (n < 0 || static_cast<size_t>(n) >= sizeof userpwd) {
            std::fprintf(stderr, "download_http: credentials too long\n");
            close_progress();
            return 1;
        }
        credentials = userpwd;
    }
    std::printf("file_path : %s \n", url);

    int result = probe(name, url, credentials);
    if (result == 0) {
        result = transfer(url, credentials, &target);
        // An empty body never reaches the write function; the file must
        // still hold exactly what was sent, not what an earlier attempt left.
        if (result == 0 && target.stream == nullptr && open_target(&target) != 0) {
            std::perror(name);
            result = 1;
        }
        // A file that cannot be completed on the storage is not a download.
        if (target.stream != nullptr && std::fclose(target.stream) != 0 && result == 0) {
            std::perror(name);
            result = 1;
        }
        if (result == 0)
            std::printf("%s: download complete\n", name);
    }
    close_progress();
    return result;
}
