/*
 * Calls from the smart-card code arrive through a table of plain function pointers, so the static
 * do_ functions find their object through the one active pointer. do_open adds each descriptor it
 * opens on the device path to a set; ioctl, read and write look there and pass other descriptors
 * to the system. Faults, card states and answers set up beforehand decide the results, and each
 * write restarts the wait for the next answer on the virtual clock.
 */
#include "scard_sim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

#include "scard_device.h"

namespace scardsim {

namespace {

SimulatedReader *active = nullptr;

} // namespace

// Whatever can throw comes before active is set, because no destructor runs after a failed
// constructor and the simulator would stay marked as in use.
SimulatedReader::SimulatedReader(std::string device_path) : path_(std::move(device_path))
{
    if (active != nullptr)
        throw std::logic_error("a simulated reader is already in use");
    std::filesystem::path node(path_);
    if (node.has_parent_path())
        std::filesystem::create_directories(node.parent_path());
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path_ + ": " + std::strerror(errno));
    ::close(fd);

    // The table is passed by address, so it is static and outlives this constructor.
    static constexpr pmsc::DeviceOps ops{do_open, do_close, do_ioctl, do_read, do_write, do_sleep_ms};
    active = this;
    pmsc::set_device_ops(&ops);
}

SimulatedReader::~SimulatedReader()
{
    pmsc::set_device_ops(nullptr);
    active = nullptr;
    for (int fd : fds_)
        ::close(fd);
}

int SimulatedReader::state() const
{
    // With entries 100:1 and 500:3, time 99 gives kNoCard, 499 gives 1 and 500 gives 3.
    auto next = states_.upper_bound(now_ms_);
    return next == states_.begin() ? kNoCard : std::prev(next)->second;
}

void SimulatedReader::queue_response(std::vector<std::uint8_t> bytes, std::uint64_t ready_after_ms)
{
    responses_.push_back(Response{std::move(bytes), ready_after_ms});
}

bool SimulatedReader::take_fault(Op op)
{
    // A fault works once and sets errno itself, so the caller returns -1 without touching errno.
    auto it = faults_.find(op);
    if (it == faults_.end())
        return false;
    errno = it->second;
    faults_.erase(it);
    return true;
}

int SimulatedReader::do_open(const char *path, int flags)
{
    SimulatedReader &r = *active;
    if (path == nullptr || r.path_ != path)
        return ::open(path, flags);
    if (r.take_fault(Op::open))
        return -1;
    // The node must exist and allow the access, as on the box.
    int fd = ::open(path, flags);
    if (fd >= 0) {
        r.fds_.insert(fd);
        ++r.opens_;
    }
    return fd;
}

int SimulatedReader::do_close(int fd)
{
    SimulatedReader &r = *active;
    r.close_calls_.push_back(fd);
    // The kernel may reuse the number after close; left in the set, it would make an unrelated
    // file look like the reader.
    r.fds_.erase(fd);
    return ::close(fd);
}

int SimulatedReader::do_ioctl(int fd, unsigned long request, unsigned long arg)
{
    SimulatedReader &r = *active;
    if (!r.owns(fd))
        return ::ioctl(fd, request, arg);
    // Logged before the fault and the request check, so failed requests show up in requests() too.
    r.requests_.push_back(request);
    if (r.take_fault(Op::ioctl))
        return -1;
    if (request != kStateRequest) {
        errno = ENOTTY;
        return -1;
    }
    return r.state();
}

ssize_t SimulatedReader::do_read(int fd, void *buffer, std::size_t count)
{
    SimulatedReader &r = *active;
    if (!r.owns(fd))
        return ::read(fd, buffer, count);
    auto result = [&](ssize_t n, int error) {
        r.reads_.push_back(ReadCall{r.now_ms_, count, n});
        // Set after the push_back, which may allocate and change errno.
        if (n < 0)
            errno = error;
        return n;
    };
    if (r.take_fault(Op::read))
        return result(-1, errno);
    if (buffer == nullptr)
        return result(-1, EFAULT);
    if (r.responses_.empty())
        return result(-1, ETIMEDOUT);   // the card did not answer
    const Response &next = r.responses_.front();
    // After a write at 200 with a delay of 50, reads fail up to 249 and succeed from 250.
    if (r.now_ms_ < r.last_write_ms_ + next.ready_after_ms)
        return result(-1, EAGAIN);      // not ready yet; stays queued
    std::size_t n = std::min(count, next.bytes.size());
    std::memcpy(buffer, next.bytes.data(), n);
    r.responses_.pop_front();
    return result(static_cast<ssize_t>(n), 0);
}

ssize_t SimulatedReader::do_write(int fd, const void *data, std::size_t count)
{
    SimulatedReader &r = *active;
    if (!r.owns(fd))
        return ::write(fd, data, count);
    if (r.take_fault(Op::write))
        return -1;
    if (data == nullptr && count > 0) {
        errno = EFAULT;
        return -1;
    }
    std::size_t taken = std::min(count, r.short_write_);
    // The limit holds for one write; SIZE_MAX means no limit.
    r.short_write_ = SIZE_MAX;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    r.written_.push_back(WrittenBlock{r.now_ms_, std::vector<std::uint8_t>(bytes, bytes + taken)});
    r.last_write_ms_ = r.now_ms_;
    return static_cast<ssize_t>(taken);
}

void SimulatedReader::do_sleep_ms(unsigned ms)
{
    SimulatedReader &r = *active;
    r.pauses_.push_back(ms);
    r.now_ms_ += ms;
}

} // namespace scardsim
