// The runtime calls of the SoC library: buffered file reading, the
// microsecond clock and status texts.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "sim.h"
#include "soc_runtime.h"

using namespace socsim;

struct rm_file {
    int fd = -1;
    uint32_t id = 0;
    uint8_t *buffer = nullptr;
    uint32_t have = 0;            // bytes in the buffer
    uint32_t pos = 0;             // next byte to hand out
};

namespace {

constexpr uint32_t file_buffer_size = 256 * 1024;

// The open file a call names; null, noted in the trace, when the program
// names one it never opened or already closed.
rm_file *live_file(Call &call, RMfile file)
{
    Registry &live = call.soc().live;
    if (file != nullptr && file == live.file_in_use)
        return file;
    if (live.files.count(file) != 0) {
        live.file_in_use = file;
        return file;
    }
    call.handle_fault("file", file);
    return nullptr;
}

RMstatus refuse(Call &call, const char *why)
{
    call.note(why);
    return call.done(RM_STATUS_ERROR);
}

// read(2) until size bytes or the end of the file; -1 on an error.
ssize_t read_fully(int fd, uint8_t *to, uint32_t size)
{
    uint32_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, to + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    return got;
}

} // namespace

namespace socsim {

void release_files(Soc &soc)
{
    for (const void *p : soc.live.files) {
        auto *file = static_cast<rm_file *>(const_cast<void *>(p));
        ::close(file->fd);
        RMFree(file->buffer);
        delete file;
    }
    soc.live.files.clear();
    soc.live.file_in_use = nullptr;
}

} // namespace socsim

#pragma GCC visibility push(default)
extern "C" {

RMfile RMOpenFile(const char *name, uint32_t mode)
{
    Call call("RMOpenFile");
    Soc &soc = call.soc();
    call.arg_text("name", name).arg("mode", mode);
    if (call.fault() || name == nullptr || mode != RM_FILE_READ) {
        call.done_value("0");
        return nullptr;
    }
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        call.done_value("0");
        return nullptr;
    }
    auto *file = new rm_file;
    file->fd = fd;
    static uint32_t next_id = 1;
    file->id = next_id++;
    file->buffer = static_cast<uint8_t *>(RMMalloc(file_buffer_size));
    if (file->buffer == nullptr) {
        ::close(fd);
        delete file;
        call.done_value("0");
        return nullptr;
    }
    soc.live.files.insert(file);
    call.done_value(std::to_string(file->id));
    return file;
}

RMstatus RMReadFile(RMfile handle, void *buffer, uint32_t size, uint32_t *count)
{
    // An index pass reads a whole file one transport packet at a time. A
    // read that the file's buffer holds, in a run nobody traces or steers,
    // has nothing to record: it is served here, with the same effect on the
    // call count and the clock as a full call, at a small part of its cost.
    {
        Soc &soc = Soc::get();
        std::lock_guard<RecursiveLock> lock(soc.mutex);
        if (!soc.trace.on() && soc.faults.empty() && soc.holds.empty() && handle != nullptr &&
            handle == soc.live.file_in_use && buffer != nullptr && count != nullptr &&
            handle->have - handle->pos >= size) {
            ++soc.seq;
            soc.clock.tick();
            std::memcpy(buffer, handle->buffer + handle->pos, size);
            handle->pos += size;
            *count = size;
            return RM_STATUS_OK;
        }
    }
    Call call("RMReadFile");
    rm_file *file = live_file(call, handle);
    call.arg("file", file != nullptr ? file->id : 0).arg("size", size);
    if (auto f = call.fault())
        return call.done(*f);
    if (file == nullptr || (buffer == nullptr && size > 0) || count == nullptr)
        return refuse(call, "no such file, or no buffer");
    auto *to = static_cast<uint8_t *>(buffer);
    uint32_t got = 0;
    while (got < size) {
        if (file->pos < file->have) {
            const uint32_t n = std::min(size - got, file->have - file->pos);
            std::memcpy(to + got, file->buffer + file->pos, n);
            file->pos += n;
            got += n;
            continue;
        }
        // Large reads go straight to the caller's memory.
        const bool direct = size - got >= file_buffer_size;
        const ssize_t n = direct ? read_fully(file->fd, to + got, size - got)
                                 : read_fully(file->fd, file->buffer, file_buffer_size);
        if (n < 0) {
            *count = got;
            return refuse(call, "read error");
        }
        if (n == 0)
            break;
        if (direct) {
            got += static_cast<uint32_t>(n);
        } else {
            file->have = static_cast<uint32_t>(n);
            file->pos = 0;
        }
    }
    *count = got;
    call.out("count", got);
    return call.done(got > 0 || size == 0 ? RM_STATUS_OK : RM_STATUS_EOF);
}

RMstatus RMSeekFile(RMfile handle, int64_t position, uint32_t whence)
{
    Call call("RMSeekFile");
    rm_file *file = live_file(call, handle);
    call.arg("file", file != nullptr ? file->id : 0).arg_signed("position", position).arg("whence", whence);
    if (auto f = call.fault())
        return call.done(*f);
    if (file == nullptr || whence > RM_SEEK_END)
        return refuse(call, "no such file, or bad origin");
    off_t target = static_cast<off_t>(position);
    int how = whence == RM_SEEK_SET ? SEEK_SET : whence == RM_SEEK_CUR ? SEEK_CUR : SEEK_END;
    if (whence == RM_SEEK_CUR)
        target -= static_cast<off_t>(file->have - file->pos);  // what the buffer read ahead
    if (::lseek(file->fd, target, how) < 0)
        return refuse(call, "cannot seek there");
    file->have = 0;
    file->pos = 0;
    return call.done(RM_STATUS_OK);
}

RMstatus RMCloseFile(RMfile handle)
{
    Call call("RMCloseFile");
    Soc &soc = call.soc();
    rm_file *file = live_file(call, handle);
    call.arg("file", file != nullptr ? file->id : 0);
    if (auto f = call.fault())
        return call.done(*f);
    if (file == nullptr)
        return refuse(call, "no such file");
    ::close(file->fd);
    RMFree(file->buffer);
    soc.live.files.erase(file);
    if (soc.live.file_in_use == file)
        soc.live.file_in_use = nullptr;
    delete file;
    return call.done(RM_STATUS_OK);
}

uint64_t RMGetTimeInMicroSeconds(void)
{
    Call call("RMGetTimeInMicroSeconds");
    const uint64_t now = call.soc().clock.now();
    call.done_value(std::to_string(now));
    return now;
}

const char *RMstatusToString(RMstatus status)
{
    Call call("RMstatusToString");
    call.arg_signed("status", status);
    const char *text = "UNKNOWN_STATUS";
    switch (status) {
    case RM_STATUS_OK: text = "OK"; break;
    case RM_STATUS_PENDING: text = "PENDING"; break;
    case RM_STATUS_ERROR: text = "ERROR"; break;
    case RM_STATUS_EOF: text = "END_OF_FILE"; break;
    case RM_STATUS_FATAL: text = "FATAL"; break;
    default: break;
    }
    call.done_value(text);
    return text;
}

} // extern "C"
#pragma GCC visibility pop
