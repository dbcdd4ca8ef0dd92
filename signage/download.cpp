#include "download.h"

#include <atomic>
#include <cerrno>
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

void set_common_options(CURL *c, const char *url, const char *userpwd)
{
    curl_easy_setopt(c, CURLOPT_URL, url);
    if (userpwd != nullptr)
        curl_easy_setopt(c, CURLOPT_USERPWD, userpwd);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Two threads use libcurl: no signals for its time limits.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
}

// The probe: 0 when the server answered 200, 1 otherwise.
int probe(const char *name, const char *url, const char *userpwd)
{
    CurlHandle c(curl_easy_init());
    if (!c)
        return 0;  // no handle for the probe: go straight to the transfer
    set_common_options(c.get(), url, userpwd);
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
    set_common_options(c.get(), url, userpwd);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, download_write_callback);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, target);
    CURLcode res = curl_easy_perform(c.get());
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
    if (target->stream == nullptr) {
        char path[256];
        int n = std::snprintf(path, sizeof path, "%s/%s", target->dir, target->file_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path)
            return 0;  // the path does not fit: abort rather than write elsewhere
        std::printf("open download %s \n", path);
        target->stream = std::fopen(path, "wb");
        if (target->stream == nullptr)
            return 0;
    }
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
    download_progress_fd = ::open(progress_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    write_download_progress();

    download_target target{};
    if (!copy_field(target.file_name, name) || !copy_field(target.dir, dir)) {
        std::fprintf(stderr, "download_http: name or directory too long: %s\n", name);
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
