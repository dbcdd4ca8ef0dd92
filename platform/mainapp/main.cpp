// mainapp: the box's main application as the web API's peer, on a PC.
//
// Owns the four IPC objects, takes each command record from the request
// queue, writes the answer from a fixture (JSON, read again for every
// request) into the result area under the semaphore and replies. Every
// request record is appended, as its 8016 raw bytes, to the request log.
#include <atomic>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "answers.h"
#include "box_util.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
volatile int request_queue = -1;
volatile int reply_queue = -1;

void on_stop(int)
{
    stop_requested = 1;
    // Removing the request queue ends the wait for the next request, and
    // removing the reply queue a send that waits for room there (replies
    // that no program took fill it).
    if (request_queue >= 0)
        msgctl(request_queue, IPC_RMID, nullptr);
    if (reply_queue >= 0)
        msgctl(reply_queue, IPC_RMID, nullptr);
}

void usage()
{
    std::cerr << "usage: mainapp [-f FIXTURE.json] [-r REQUEST_LOG] [-q]\n"
                 "  -f  answers, read again for every request (none: every answer is empty)\n"
                 "  -r  append each request record (8016 raw bytes) to this file\n"
                 "  -q  do not print a line per request\n"
                 "  Objects are found by g_make_ipc_key; set BOX_IPC_TAG to keep a private set.\n";
}

// The fixture, parsed again only when the file has changed: the answer
// should take the application's time, not the parser's.
class Fixture {
public:
    explicit Fixture(std::string path) : path_(std::move(path)) {}

    const nlohmann::json &get()
    {
        if (path_.empty())
            return json_;
        struct stat st {};
        if (stat(path_.c_str(), &st) != 0)
            throw std::runtime_error("cannot read " + path_);
        if (loaded_ && st.st_mtim.tv_sec == stamp_.st_mtim.tv_sec &&
            st.st_mtim.tv_nsec == stamp_.st_mtim.tv_nsec && st.st_size == stamp_.st_size &&
            st.st_ino == stamp_.st_ino)
            return json_;
        loaded_ = false;
        std::ifstream in(path_);
        if (!in)
            throw std::runtime_error("cannot read " + path_);
        json_ = nlohmann::json::parse(in);
        stamp_ = st;
        loaded_ = true;
        return json_;
    }

private:
    std::string path_;
    nlohmann::json json_ = nlohmann::json::object();
    struct stat stamp_ {};
    bool loaded_ = false;
};

void log_request(const std::string &path, const www_msg &rec)
{
    if (path.empty())
        return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        return;
    }
    if (write(fd, &rec, sizeof rec) != static_cast<ssize_t>(sizeof rec))
        std::perror(path.c_str());
    close(fd);
}

struct Objects {
    int sema = -1;
    int shm = -1;
    unsigned char *area = nullptr;
    int requests = -1;
    int replies = -1;

    ~Objects()
    {
        if (area != nullptr)
            g_shm_detach(area);
        if (shm >= 0)
            g_shm_remove(shm);
        if (sema >= 0)
            g_sema_remove(sema);
        if (requests >= 0)
            g_msq_remove(requests);
        if (replies >= 0)
            g_msq_remove(replies);
    }
};

void serve(const Objects &o, Fixture &fixture, const www_msg &request, bool quiet)
{
    static mainapp::Answer answer;
    try {
        mainapp::build_answer(fixture.get(), request, answer);
    } catch (const std::exception &e) {
        std::cerr << "mainapp: fixture: " << e.what() << " (replying with status 0)\n";
        answer.reply = true;
        answer.status = 0;
        answer.reply_code = request.cmd;
        answer.write_area = false;
    }
    if (answer.write_area) {
        // Beyond what this answer and the one before it wrote, the area is
        // still zero.
        static std::size_t area_used = box::web::payload_size;
        const std::size_t clear = std::max(area_used, answer.payload_used);
        unsigned char *payload = o.area + offsetof(www_shm, payload);
        g_sema_p(o.sema);
        std::memcpy(o.area, &request, sizeof request);
        std::memcpy(o.area + offsetof(www_shm, cmd), &answer.area_code, sizeof answer.area_code);
        std::memcpy(payload, answer.payload.data(), answer.payload_used);
        std::memset(payload + answer.payload_used, 0, clear - answer.payload_used);
        g_sema_v(o.sema);
        area_used = answer.payload_used;
    }
    if (!quiet)
        std::cout << "mainapp: command " << request.cmd << ": "
                  << (answer.reply ? "reply status " + std::to_string(answer.status) : "no reply")
                  << std::endl;
    if (answer.reply) {
        www_msg reply = request;
        reply.status = answer.status;
        reply.cmd = answer.reply_code;
        g_msq_send(o.replies, &reply);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string fixture_path;
    std::string log_path;
    bool quiet = false;
    int opt;
    while ((opt = getopt(argc, argv, "f:r:qh")) != -1) {
        switch (opt) {
        case 'f': fixture_path = optarg; break;
        case 'r': log_path = optarg; break;
        case 'q': quiet = true; break;
        default: usage(); return opt == 'h' ? 0 : 2;
        }
    }

    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    constexpr int perm = 0664;
    Objects o;
    o.sema = g_sema_init(g_make_ipc_key("WWW_SEMA_KEY"), perm);
    o.shm = g_shm_create(g_make_ipc_key("WWW_SHM_KEY"), box::web::area_size, perm);
    if (o.shm >= 0)
        o.area = static_cast<unsigned char *>(g_shm_attach(o.shm));
    o.replies = g_msq_create(g_make_ipc_key("ORVANIX_SEND_MSG"), IPC_CREAT | perm);
    o.requests = g_msq_create(g_make_ipc_key("WWW_SEND_MSG"), IPC_CREAT | perm);
    if (o.sema < 0 || o.area == nullptr || o.replies < 0 || o.requests < 0) {
        std::perror("mainapp: IPC objects");
        return 1;
    }
    request_queue = o.requests;
    reply_queue = o.replies;
    // Left-overs of an earlier run would be taken for new requests.
    www_msg rec{};
    while (g_msq_receive(o.requests, &rec, 0) > 0) {
    }
    while (g_msq_receive(o.replies, &rec, 0) > 0) {
    }
    Fixture fixture(fixture_path);
    std::cout << "mainapp: ready" << std::endl;

    while (!stop_requested) {
        // "serve": {"batch": N, "order": "reverse", "pause_ms": M} collects
        // N requests before answering any, to show what waiting CGIs do
        // when replies cross.
        std::size_t batch = 1;
        bool reverse = false;
        long pause_ms = 0;
        try {
            const nlohmann::json &f = fixture.get();
            if (f.contains("serve")) {
                const auto &s = f.at("serve");
                batch = std::max<std::size_t>(1, s.value("batch", std::size_t{1}));
                reverse = s.value("order", std::string("forward")) == "reverse";
                pause_ms = s.value("pause_ms", 0L);
            }
        } catch (const std::exception &e) {
            std::cerr << "mainapp: fixture: " << e.what() << "\n";
        }
        std::vector<www_msg> requests;
        while (requests.size() < batch && !stop_requested) {
            if (g_msq_receive(o.requests, &rec, 1) <= 0) {
                stop_requested = 1;
                break;
            }
            log_request(log_path, rec);
            requests.push_back(rec);
        }
        if (reverse)
            std::reverse(requests.begin(), requests.end());
        for (const www_msg &r : requests) {
            if (stop_requested)
                break;
            serve(o, fixture, r, quiet);
            if (pause_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        }
    }
    std::cout << "mainapp: stopped" << std::endl;
    return 0;
}
