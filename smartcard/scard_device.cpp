/*
 * Holds the pointer that decides which operation table serves the module. It starts at a constant
 * table of thin wrappers around the system calls and never becomes null.
 */
#include "scard_device.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pmsc {

namespace {

// open and ioctl are variadic in the C library, so their addresses do not fit the table's fixed
// signatures.
int system_open(const char *path, int flags) { return ::open(path, flags); }
int system_close(int fd) { return ::close(fd); }
int system_ioctl(int fd, unsigned long request, unsigned long arg) { return ::ioctl(fd, request, arg); }
ssize_t system_read(int fd, void *buffer, std::size_t count) { return ::read(fd, buffer, count); }
ssize_t system_write(int fd, const void *data, std::size_t count) { return ::write(fd, data, count); }

void system_sleep_ms(unsigned ms)
{
    // 1500 ms becomes 1 s and 500000000 ns, which keeps tv_nsec below one billion.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal must not cut the reader's time to answer short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

constexpr DeviceOps kSystemOps{system_open, system_close, system_ioctl,
                               system_read, system_write, system_sleep_ms};

const DeviceOps *current_ops = &kSystemOps;

} // namespace

const DeviceOps &system_device_ops() { return kSystemOps; }

const DeviceOps &device_ops() { return *current_ops; }

void set_device_ops(const DeviceOps *ops) { current_ops = ops != nullptr ? ops : &kSystemOps; }

} // namespace pmsc
