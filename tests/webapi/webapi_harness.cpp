#include "webapi_harness.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include "box_util.h"

namespace webtest {

namespace {

std::atomic<int> tag_counter{0};

// remove_all goes by position: the semaphore set first, the shared memory second, then the two
// message queues.
const char *const object_names[] = {"WWW_SEMA_KEY", "WWW_SHM_KEY", "ORVANIX_SEND_MSG",
                                    "WWW_SEND_MSG"};

} // namespace

IpcTag::IpcTag()
{
    if (const char *old = std::getenv("BOX_IPC_TAG")) {
        saved_ = old;
        had_saved_ = true;
    }
    // The process id separates test processes running at the same time, and the counter separates
    // tags made within one process.
    tag_ = "webtest-" + std::to_string(getpid()) + "-" + std::to_string(tag_counter++) + "-" +
           std::to_string(std::rand());
    setenv("BOX_IPC_TAG", tag_.c_str(), 1);
}

IpcTag::~IpcTag()
{
    // Has to come before the variable is restored, since the objects are looked up under this tag.
    remove_all();
    if (had_saved_)
        setenv("BOX_IPC_TAG", saved_.c_str(), 1);
    else
        unsetenv("BOX_IPC_TAG");
}

void IpcTag::remove_all()
{
    const key_t sem = g_make_ipc_key(object_names[0]);
    const key_t shm = g_make_ipc_key(object_names[1]);
    // Size 0 without IPC_CREAT only looks up an existing object. When there is none the id is -1
    // and the removal is skipped, as for the other objects below.
    int id = semget(sem, 0, 0);
    if (id >= 0)
        semctl(id, 0, IPC_RMID);
    id = shmget(shm, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    for (int i = 2; i < 4; ++i) {
        id = msgget(g_make_ipc_key(object_names[i]), 0);
        if (id >= 0)
            msgctl(id, IPC_RMID, nullptr);
    }
}

long IpcTag::pending_requests()
{
    const int id = msgget(g_make_ipc_key("WWW_SEND_MSG"), 0);
    if (id < 0)
        return -1;
    msqid_ds ds{};
    if (msgctl(id, IPC_STAT, &ds) != 0)
        return -1;
    return static_cast<long>(ds.msg_qnum);
}

Peer::Peer(const nlohmann::json &fixture)
{
    // The fixture file has to be in place before the application is started with its path.
    set_fixture(fixture);
    app_ = std::make_unique<boxtest::Process>(std::vector<std::string>{
        boxtest::program_path("mainapp"), "-f", dir_ / "fixture.json", "-r", dir_ / "requests.bin"});
    if (!app_->wait_for_out("mainapp: ready"))
        ADD_FAILURE() << "mainapp did not start: " << app_->err();
}

Peer::~Peer()
{
    stop();
}

int Peer::stop()
{
    // A second call does nothing, so a test may stop the application itself before the destructor
    // does.
    if (!app_ || !app_->running())
        return -1;
    const int status = app_->terminate();
    EXPECT_NE(app_->out().find("mainapp: stopped"), std::string::npos) << app_->err();
    return status;
}

void Peer::set_fixture(const nlohmann::json &fixture)
{
    // Written aside and renamed: the application reads it at any moment.
    boxtest::write_file(dir_ / "fixture.tmp", fixture.dump(1));
    std::rename((dir_ / "fixture.tmp").c_str(), (dir_ / "fixture.json").c_str());
}

std::vector<www_msg> Peer::requests() const
{
    const std::string bytes = boxtest::read_file(dir_ / "requests.bin");
    // The division drops a record that is only partly in the file: two and a half records give 2.
    std::vector<www_msg> out(bytes.size() / sizeof(www_msg));
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(www_msg));
    return out;
}

std::size_t Peer::handled() const
{
    // mainapp prints one line per request once it has written the area and
    // just before it replies (or does not).
    const std::string out = app_->out();
    const std::string line = "mainapp: command ";
    std::size_t n = 0;
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        ++n;
    return n;
}

boxtest::RunResult run_cgi(const std::string &program, const Request &request)
{
    boxtest::Process::Options options;
    options.unset_env = {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH"};
    options.env["REQUEST_METHOD"] = request.post ? "POST" : "GET";
    if (request.post) {
        options.env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        options.env["CONTENT_LENGTH"] = std::to_string(request.query.size());
    } else {
        options.env["QUERY_STRING"] = request.query;
    }
    // Applied last, so a test can replace the values set above, for example with a wrong
    // CONTENT_LENGTH.
    for (const auto &[k, v] : request.env)
        options.env[k] = v;
    return boxtest::run({boxtest::program_path(program)}, options,
                        request.post ? request.query : std::string{});
}

std::string body_of(const boxtest::RunResult &r)
{
    const std::string h = header;
    if (r.out.compare(0, h.size(), h) != 0) {
        ADD_FAILURE() << "no response header in: " << r.out << "\nstderr: " << r.err;
        return {};
    }
    return r.out.substr(h.size());
}

nlohmann::json parse_json(const std::string &text)
{
    try {
        return nlohmann::json::parse(text);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not a JSON document (" << e.what() << "):\n" << text;
        return {};
    }
}

bool params_zero_from(const www_msg &m, std::size_t from)
{
    for (std::size_t i = from; i < sizeof m.param; ++i)
        if (m.param[i] != 0)
            return false;
    return true;
}

void ProgramTest::serve(const nlohmann::json &fixture)
{
    if (!peer)
        peer.emplace(fixture);
    else
        peer->set_fixture(fixture);
}

std::string ProgramTest::document(const std::string &program, const nlohmann::json &fixture,
                                  const Request &request)
{
    serve(fixture);
    const auto r = run_cgi(program, request);
    // These programs exit with 1 when they have run normally, not with 0.
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string body = body_of(r);
    EXPECT_FALSE(body.empty()) << "no document from " << program << " " << request.query;
    // An empty body has already been reported; parsing it would only add a second failure.
    if (!body.empty())
        parse_json(body);
    return body;
}

void ProgramTest::expect_refused(const std::string &program, const Request &request, int status)
{
    if (!peer)
        serve(nlohmann::json::object());
    // The application may have served earlier requests, so its log is compared with the length
    // before this run. The queue must be empty as well, which catches a request that was sent but
    // not yet picked up.
    const std::size_t before = peer->requests().size();
    const auto r = run_cgi(program, request);
    EXPECT_EQ(r.status, status) << request.query;
    EXPECT_EQ(r.out, header) << request.query;
    EXPECT_EQ(peer->requests().size(), before) << request.query;
    EXPECT_EQ(IpcTag::pending_requests(), 0) << request.query;
}

www_msg ProgramTest::last_request()
{
    // serve() or document() must have run first, because peer is empty until then.
    const auto reqs = peer->requests();
    if (reqs.empty()) {
        ADD_FAILURE() << "the application received no request";
        return www_msg{};
    }
    return reqs.back();
}

} // namespace webtest
