// How the smart-card code reaches the reader device.
//
// Every access to the device goes through one table of operations. By
// default the table holds the system calls (open, close, ioctl, read, write)
// and a real sleep; that is the only table used on the box. A simulated
// reader can put its own table in place, so the code above it runs
// unchanged on a PC without a reader driver and without root rights.
#ifndef SCARD_DEVICE_H
#define SCARD_DEVICE_H

#include <cstddef>
#include <sys/types.h>

namespace pmsc {

struct DeviceOps {
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    // A request that takes a plain integer argument (the state request
    // passes 0).
    int (*ioctl)(int fd, unsigned long request, unsigned long arg);
    ssize_t (*read)(int fd, void *buffer, std::size_t count);
    ssize_t (*write)(int fd, const void *data, std::size_t count);
    // Waits `ms` milliseconds; the pause before a read goes through here.
    void (*sleep_ms)(unsigned ms);
};

// The system calls and a real sleep.
const DeviceOps &system_device_ops();

// The table in use.
const DeviceOps &device_ops();

// Puts `ops` in use (it must outlive its use); nullptr restores the system
// table.
void set_device_ops(const DeviceOps *ops);

} // namespace pmsc

#endif
