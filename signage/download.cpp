#include "download.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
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

// libcurl hands the body over in pieces of at most 16 KiB. Each piece goes
// to the file as it comes (the stream is unbuffered), so whatever was
// received is with the kernel and outlives a process that is killed. What
// costs is the progress file: a rewrite is a seek, a truncate, a write and
// an fsync, and prints a line, which for every 16 KiB piece cost more than
// the transfer itself. So it is rewritten each time another
// kProgressStepBytes have been stored (exactly then: a piece that crosses
// the mark is written in two parts), once a stored byte it does not show
// has waited signage::kProgressHoldSeconds (a slow or stalled server: the
// progress function, which libcurl calls at least once a second, sees to
// that), and once more when the transfer ends, however it ends. It never
// counts a byte that the file does not hold, and after the transfer it
// counts every one that it does. libcurl receives into a buffer of 256 KiB,
// which saves it reads; nothing else is kept in memory.
constexpr size_t kProgressStepBytes = 256 * 1024;
constexpr long kReceiveBufferBytes = 256 * 1024;

std::atomic<long> stall_seconds{signage::kStallSeconds};
// In milliseconds: a 64-bit atomic is no plain load and store on the box.
std::atomic<long> stop_grace_ms{std::lround(signage::kStopGraceSeconds * 1000)};
std::atomic<long> progress_hold_ms{std::lround(signage::kProgressHoldSeconds * 1000)};

double monotonic_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool stop_set()
{
    return download_info != nullptr && signage::stop_requested(download_info);
}

// Opens (creating or truncating) the local file; -1 when it cannot be. The
// stream is unbuffered: a byte written is in the file.
int open_target(download_target *target)
{
    char path[256];
    int n = std::snprintf(path, sizeof path, "%s/%s", target->dir, target->file_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return -1;  // the path does not fit: refuse rather than write elsewhere
    std::printf("open download %s \n", path);
    target->stream = std::fopen(path, "wb");
    if (target->stream == nullptr)
        return -1;
    std::setvbuf(target->stream, nullptr, _IONBF, 0);
    return 0;
}

// What every piece of a body meets first. The file is opened before
// anything else, even for a piece that then meets `stop`, so that no older
// attempt's bytes outlive a new attempt. False when the piece must not be
// stored: the file cannot be opened, or `stop` is set (and a piece that is
// not stored is not counted either).
bool ready_for_piece(download_target *target)
{
    if (target->stream == nullptr && open_target(target) != 0)
        return false;
    return !stop_set();
}

// The progress file during one transfer.
struct Progress {
    download_target *target = nullptr;
    double shown = 0;          // download_received as the file last showed it
    double waiting_since = 0;  // when the oldest byte it does not show was stored; 0: none
};

void show_progress(Progress &p)
{
    write_download_progress();
    p.shown = download_received;
    p.waiting_since = 0;
}

// libcurl's write function in a transfer: `stop` is looked at for every
// piece, so a transfer still ends at the piece after it was set.
size_t receive(char *data, size_t size, size_t count, void *user)
{
    auto &p = *static_cast<Progress *>(user);
    const size_t n = size * count;
    if (!ready_for_piece(p.target))
        return 0;
    size_t done = 0;
    while (done < n) {
        const size_t due = kProgressStepBytes - static_cast<size_t>(download_received - p.shown);
        const size_t part = std::min(n - done, due);
        const size_t written = std::fwrite(data + done, 1, part, p.target->stream);
        download_received += static_cast<double>(written);
        done += written;
        if (written != part) {
            // Ends the transfer; what was written is counted. Why it could
            // not be written (a full stick, say) is told once.
            std::fprintf(stderr, "cannot write %s/%s: %s\n", p.target->dir, p.target->file_name,
                         std::strerror(errno));
            return done;
        }
        if (part == due)
            show_progress(p);
        else if (p.waiting_since == 0)
            p.waiting_since = monotonic_seconds();
    }
    return n;
}

// What the progress function watches: the stop flag and, in a transfer,
// the progress file.
struct Watch {
    double stop_seen = 0;
    Progress *progress = nullptr;
};

// libcurl's progress function: it runs about once a second even while
// nothing arrives, so a stalled transfer still sees `stop`. A transfer whose
// data flows ends at its next piece, in the write function. Stored bytes
// that have waited long enough are shown from here.
int stop_watch(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto &w = *static_cast<Watch *>(user);
    if (w.progress != nullptr && w.progress->waiting_since != 0 &&
        monotonic_seconds() - w.progress->waiting_since >= progress_hold_ms.load() / 1000.0)
        show_progress(*w.progress);
    if (!stop_set())
        return 0;
    double now = monotonic_seconds();
    if (w.stop_seen == 0)
        w.stop_seen = now;
    return now - w.stop_seen >= stop_grace_ms.load() / 1000.0 ? 1 : 0;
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
    Progress progress;
    progress.target = target;
    progress.shown = download_received;
    Watch watch;
    watch.progress = &progress;
    set_common_options(c.get(), url, userpwd, &watch);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &progress);
    curl_easy_setopt(c.get(), CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    CURLcode res = curl_easy_perform(c.get());
    // However the transfer ended (complete, broken off, `stop`), the
    // progress file now counts every byte the file holds.
    if (download_received != progress.shown)
        show_progress(progress);
    if (res != CURLE_OK) {
        std::fprintf(stderr, "curl told us %d\n", res);
        return 1;
    }
    return 0;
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
void set_stop_grace_seconds(double seconds) { stop_grace_ms = std::lround(seconds * 1000); }
void set_progress_hold_seconds(double seconds) { progress_hold_ms = std::lround(seconds * 1000); }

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
    if (!ready_for_piece(target))
        return 0;
    const size_t items = std::fwrite(data, size, count, target->stream);
    // A stream the caller opened may buffer: a byte counted must be in the file.
    if (std::fflush(target->stream) != 0)
        return 0;
    download_received += static_cast<double>(items * size);
    write_download_progress();
    return items;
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
