/*
 * Starts lighttpd on a loopback port for a test and sends HTTP requests through libcurl. The
 * WebServer constructor does the setup: it fills a temporary CGI directory, writes a small
 * configuration that includes the project's, and tries up to five ports. Problems are kept as text
 * in failure_, so a test looks at installed() and failure() before it uses url(). The request
 * functions do not depend on the object and need only an address.
 */
#include "web_server.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webtest {

namespace {

// A port the kernel has just handed out on 127.0.0.1.
int free_port()
{
    // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back.
    // After close the port is free for anyone again, which is why the constructor retries. The
    // result is 0 when bind or getsockname fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string env_or(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

size_t collect(char *data, size_t size, size_t n, void *out)
{
    // libcurl may deliver a body in several pieces without terminators, and it aborts the transfer
    // when the returned size differs from the piece's.
    static_cast<std::string *>(out)->append(data, size * n);
    return size * n;
}

HttpReply perform(const std::string &url, const std::string *post_body)
{
    HttpReply r;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 60000L);
    // Ignores proxy settings in the environment, so loopback requests go straight to the server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (post_body != nullptr) {
        // libcurl keeps only the pointer, so the body has to outlive curl_easy_perform. The
        // explicit size lets it hold NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
    }
    const CURLcode rc = curl_easy_perform(curl);
    // An HTTP status such as 404 is not an error here: error is set only when the transfer itself
    // failed, and status stays 0 if no response arrived.
    if (rc != CURLE_OK)
        r.error = curl_easy_strerror(rc);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(curl);
    return r;
}

} // namespace

WebServer::WebServer(const std::map<std::string, std::string> &programs)
{
    const std::string lighttpd = env_or("BOX_LIGHTTPD", "/usr/sbin/lighttpd");
    const std::string conf = env_or("BOX_LIGHTTPD_CONF", "");
    if (access(lighttpd.c_str(), X_OK) != 0) {
        failure_ = "lighttpd is not installed (" + lighttpd + "; Debian package lighttpd)";
        return;
    }
    // Set before the configuration check, so a missing configuration counts as a failure and not
    // as a reason to skip.
    installed_ = true;
    if (conf.empty()) {
        failure_ = "no configuration given (BOX_LIGHTTPD_CONF)";
        return;
    }
    boxtest::make_dirs(dir_ / "htdocs");
    boxtest::make_dirs(dir_ / "cgi-bin");
    const auto emulator = boxtest::emulator_prefix();
    for (const auto &[name, path] : programs) {
        const std::string cgi = dir_ / ("cgi-bin/" + name);
        if (emulator.empty()) {
            if (symlink(path.c_str(), cgi.c_str()) != 0)
                failure_ = "cannot link " + cgi;
            continue;
        }
        // The web server runs on the build machine; the program is the
        // target's: start it under the emulator.
        std::string script = "#!/bin/sh\nexec";
        for (const auto &word : emulator)
            script += " '" + word + "'";
        script += " '" + path + "' \"$@\"\n";
        boxtest::write_file(cgi, script);
        chmod(cgi.c_str(), 0755);
    }
    const char *tag = std::getenv("BOX_IPC_TAG");
    for (int attempt = 0; attempt < 5 && failure_.empty(); ++attempt) {
        port_ = free_port();
        boxtest::write_file(dir_ / "lighttpd.conf",
                            "var.box_port = " + std::to_string(port_) + "\n" +
                                "var.box_root = \"" + dir_.path() + "\"\n" +
                                "var.box_cgi_dir = \"" + (dir_ / "cgi-bin") + "\"\n" +
                                "var.box_ipc_tag = \"" + (tag != nullptr ? tag : "") + "\"\n" +
                                "include \"" + conf + "\"\n");
        boxtest::Process::Options options;
        options.native = true;
        options.stdin_pipe = false;
        server_ = std::make_unique<boxtest::Process>(
            std::vector<std::string>{lighttpd, "-D", "-f", dir_ / "lighttpd.conf"}, options);
        // The wait ends when the port accepts or the server has exited. The second running() check
        // matters when another process holds the port: the connection then succeeds although our
        // lighttpd is gone.
        if (boxtest::wait_until([&] { return accepts(port_) || !server_->running(); }) &&
            server_->running())
            return;
        server_->terminate();
        // Another process may have taken the port in between: try another.
        if (attempt == 4)
            failure_ = "lighttpd did not start: " + server_->err() +
                       boxtest::read_file(dir_ / "error.log");
    }
}

WebServer::~WebServer()
{
    // There is no server when the constructor returned early.
    if (server_)
        server_->terminate();
}

std::string WebServer::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

HttpReply http_get(const std::string &url)
{
    return perform(url, nullptr);
}

HttpReply http_post(const std::string &url, const std::string &body)
{
    return perform(url, &body);
}

} // namespace webtest
