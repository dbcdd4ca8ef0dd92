// System V IPC wrappers of the box's utility library.
//
// The web API programs link this file, so it stays free of anything that
// needs the C++ runtime: every CGI start pays for each shared library it
// loads.
#include "box_util.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

// The kernel's message: a positive type, then the record. Every message of
// the web API has the same type; the queues are plain FIFOs.
struct queue_message {
    long mtype;
    unsigned char record[G_MSQ_RECORD_SIZE];
};

constexpr long message_type = 1;

std::uint32_t fnv1a(std::uint32_t hash, const char *text, bool with_end)
{
    for (const char *p = text; *p != '\0'; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 16777619u;
    }
    if (with_end)
        hash *= 16777619u;   // a 0 byte between tag and name
    return hash;
}

void sleep_ms(long ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int semaphore_op(int semid, short delta, short flags)
{
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = flags;
    while (semop(semid, &op, 1) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

// How long a waiting receive may block, in milliseconds; 0 for no limit.
// On the box nothing sets it; tests set BOX_MSQ_WAIT_MS to see what a program
// does when no reply ever comes.
long receive_limit_ms()
{
    const char *text = std::getenv("BOX_MSQ_WAIT_MS");
    if (text == nullptr || *text == '\0')
        return 0;
    long ms = std::strtol(text, nullptr, 10);
    return ms > 0 ? ms : 0;
}

} // namespace

extern "C" {

// The key is a 32-bit FNV-1a hash of the name. When BOX_IPC_TAG is set (tests,
// several stand-ins on one PC) the tag is hashed in before the name, so each
// tag has its own set of objects; on the box it is unset.
key_t g_make_ipc_key(const char *name)
{
    if (name == nullptr || *name == '\0')
        return 0;
    std::uint32_t hash = 2166136261u;
    const char *tag = std::getenv("BOX_IPC_TAG");
    if (tag != nullptr && *tag != '\0')
        hash = fnv1a(hash, tag, true);
    hash = fnv1a(hash, name, false);
    if (hash == 0 || static_cast<key_t>(hash) == IPC_PRIVATE)
        hash = 1;
    return static_cast<key_t>(hash);
}

int g_sema_init(key_t key, int perm)
{
    perm &= 0777;
    // Normally the main application made it long ago: one call finds it.
    int id = semget(key, 1, 0);
    if (id >= 0)
        return id;
    id = semget(key, 1, IPC_CREAT | IPC_EXCL | perm);
    if (id >= 0) {
        // A new set starts at 0 and with no operation time. The first
        // operation makes it free and tells the processes that found it
        // (below) that it is ready; it is not undone when the creator ends.
        return semaphore_op(id, 1, 0) == 0 ? id : -1;
    }
    if (errno != EEXIST)
        return -1;
    id = semget(key, 1, 0);
    if (id < 0)
        return -1;
    // Another process created it a moment ago: wait until it has made it free.
    for (int i = 0; i < 1000; ++i) {
        semid_ds ds{};
        if (semctl(id, 0, IPC_STAT, &ds) != 0)
            return -1;
        if (ds.sem_otime != 0)
            return id;
        sleep_ms(1);
    }
    return id;
}

// Both directions carry SEM_UNDO: a CGI killed while it reads the result
// area gives the lock back as it dies instead of stopping every later one.
int g_sema_p(int semid)
{
    return semaphore_op(semid, -1, SEM_UNDO);
}

int g_sema_v(int semid)
{
    return semaphore_op(semid, 1, SEM_UNDO);
}

int g_sema_remove(int semid)
{
    return semctl(semid, 0, IPC_RMID) == 0 ? 0 : -1;
}

int g_shm_create(key_t key, int size, int perm)
{
    if (size <= 0)
        return -1;
    // An existing area smaller than `size` is refused by the kernel, so a
    // successful call always gives at least `size` bytes.
    int id = shmget(key, static_cast<size_t>(size), IPC_CREAT | (perm & 0777));
    return id >= 0 ? id : -1;
}

void *g_shm_attach(int shmid)
{
    void *addr = shmat(shmid, nullptr, 0);
    return addr == reinterpret_cast<void *>(-1) ? nullptr : addr;
}

int g_shm_detach(const void *addr)
{
    if (addr == nullptr)
        return -1;
    return shmdt(addr) == 0 ? 0 : -1;
}

int g_shm_remove(int shmid)
{
    return shmctl(shmid, IPC_RMID, nullptr) == 0 ? 0 : -1;
}

int g_msq_create(key_t key, int flags)
{
    int id = msgget(key, flags);
    return id >= 0 ? id : -1;
}

int g_msq_send(int msqid, const void *record)
{
    if (record == nullptr)
        return -1;
    queue_message msg;
    msg.mtype = message_type;
    std::memcpy(msg.record, record, sizeof msg.record);
    while (msgsnd(msqid, &msg, sizeof msg.record, 0) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

int g_msq_receive(int msqid, void *record, int wait)
{
    if (record == nullptr)
        return -1;
    queue_message msg;
    const long limit = wait != 0 ? receive_limit_ms() : 0;
    const int flags = MSG_NOERROR | (wait == 0 || limit > 0 ? IPC_NOWAIT : 0);
    long waited = 0;
    ssize_t n;
    for (;;) {
        // MSG_NOERROR: a longer message is cut to one record instead of
        // staying at the head of the queue for ever.
        n = msgrcv(msqid, &msg, sizeof msg.record, 0, flags);
        if (n >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != ENOMSG)
            return -1;
        if (limit == 0 || waited >= limit)
            return 0;
        sleep_ms(1);
        ++waited;
    }
    const size_t got = static_cast<size_t>(n);
    std::memcpy(record, msg.record, got);
    std::memset(static_cast<unsigned char *>(record) + got, 0, sizeof msg.record - got);
    return got > 0 ? static_cast<int>(got) : 0;
}

int g_msq_remove(int msqid)
{
    return msgctl(msqid, IPC_RMID, nullptr) == 0 ? 0 : -1;
}

} // extern "C"
