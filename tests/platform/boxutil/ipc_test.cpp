// The System V IPC wrappers on the real kernel objects.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "box_util.h"

namespace {

// Every test works under a tag of its own and removes what it made.
class Ipc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart and the test name keeps the tests of one run
        // apart, since these objects are visible to the whole system.
        tag_ = "ipctest-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        setenv("BOX_IPC_TAG", tag_.c_str(), 1);
    }
    // System V objects outlive the process that made them, so they have to be removed by id. The
    // results are ignored: an id listed twice fails on its second removal.
    void TearDown() override
    {
        for (int id : sems_)
            semctl(id, 0, IPC_RMID);
        for (int id : shms_)
            shmctl(id, IPC_RMID, nullptr);
        for (int id : queues_)
            msgctl(id, IPC_RMID, nullptr);
        unsetenv("BOX_IPC_TAG");
    }
    // Only a valid id is noted for removal. Asking for the same name again notes the same id once
    // more.
    int sema(const char *name)
    {
        int id = g_sema_init(g_make_ipc_key(name), 0600);
        if (id >= 0)
            sems_.push_back(id);
        return id;
    }
    int queue(const char *name)
    {
        int id = g_msq_create(g_make_ipc_key(name), IPC_CREAT | 0600);
        if (id >= 0)
            queues_.push_back(id);
        return id;
    }
    std::string tag_;
    // The helpers fill sems_ and queues_; a test that creates shared memory has to add the id to
    // shms_ itself.
    std::vector<int> sems_, shms_, queues_;
};

TEST_F(Ipc, KeysAreStablePerNameAndTag)
{
    const key_t a = g_make_ipc_key("WWW_SHM_KEY");
    EXPECT_NE(a, 0);
    // IPC_PRIVATE would make a new object at every call, and two processes would never meet under
    // one name.
    EXPECT_NE(a, IPC_PRIVATE);
    EXPECT_EQ(g_make_ipc_key("WWW_SHM_KEY"), a);
    EXPECT_NE(g_make_ipc_key("WWW_SEMA_KEY"), a);
    EXPECT_EQ(g_make_ipc_key(""), 0);
    EXPECT_EQ(g_make_ipc_key(nullptr), 0);
    setenv("BOX_IPC_TAG", "another", 1);
    EXPECT_NE(g_make_ipc_key("WWW_SHM_KEY"), a);
    unsetenv("BOX_IPC_TAG");
    const key_t untagged = g_make_ipc_key("WWW_SHM_KEY");
    setenv("BOX_IPC_TAG", "", 1);
    EXPECT_EQ(g_make_ipc_key("WWW_SHM_KEY"), untagged);
}

TEST_F(Ipc, SemaphoreIsALockSharedByName)
{
    const int id = sema("S");
    ASSERT_GE(id, 0);
    // A value of 1 means free. g_sema_p takes it to 0 and g_sema_v brings it back to 1.
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    EXPECT_EQ(sema("S"), id);               // found, not made again
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    EXPECT_EQ(g_sema_p(id), 0);
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);
    EXPECT_EQ(g_sema_v(id), 0);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    EXPECT_EQ(g_sema_p(-1), -1);
}

TEST_F(Ipc, SemaphoreHeldByADeadProcessIsFreedAgain)
{
    const int id = sema("S");
    ASSERT_GE(id, 0);
    const pid_t child = fork();
    // _exit ends the child at once, without running the rest of the test or the exit handlers
    // copied from the parent.
    if (child == 0)
        _exit(g_sema_p(id) == 0 ? 0 : 1);   // dies holding it
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Without a child that really took the semaphore, the 1 below would prove nothing.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The child never called g_sema_v: the kernel gave its decrement back when it exited, which it
    // does for operations made with SEM_UNDO.
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
}

TEST_F(Ipc, SemaphoreMadeByAnotherProcessStaysFree)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(g_sema_init(g_make_ipc_key("S"), 0600) >= 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Finds the child's semaphore and notes it for removal. The starting value must not be undone
    // when its maker exits, or the semaphore would be left at 0 and the first user would wait on
    // it.
    const int id = sema("S");
    ASSERT_GE(id, 0);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
}

TEST_F(Ipc, SharedMemoryIsOneAreaPerName)
{
    const key_t key = g_make_ipc_key("M");
    const int id = g_shm_create(key, 276020, 0600);
    ASSERT_GE(id, 0);
    shms_.push_back(id);
    EXPECT_EQ(g_shm_create(key, 1000, 0600), id);   // smaller is fine
    EXPECT_EQ(g_shm_create(key, 300000, 0600), -1); // larger than it is: refused
    EXPECT_EQ(g_shm_create(key, 0, 0600), -1);
    auto *a = static_cast<unsigned char *>(g_shm_attach(id));
    auto *b = static_cast<unsigned char *>(g_shm_attach(id));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The last of the 276020 bytes: the kernel hands out new segments zeroed. Writing it through
    // one attachment and reading it through the other shows both map the same memory.
    EXPECT_EQ(a[276019], 0);
    a[276019] = 0x5a;
    EXPECT_EQ(b[276019], 0x5a);
    EXPECT_EQ(g_shm_detach(a), 0);
    EXPECT_EQ(g_shm_detach(b), 0);
    EXPECT_EQ(g_shm_detach(nullptr), -1);
    EXPECT_EQ(g_shm_attach(-1), nullptr);
    EXPECT_EQ(g_shm_remove(id), 0);
    // Already removed, so TearDown must not try the id again.
    shms_.clear();
}

TEST_F(Ipc, QueuesCarryWholeRecordsInOrder)
{
    EXPECT_EQ(g_msq_create(g_make_ipc_key("Q"), 0), -1);   // opening does not create
    const int id = queue("Q");
    ASSERT_GE(id, 0);
    EXPECT_EQ(g_msq_create(g_make_ipc_key("Q"), 0), id);
    unsigned char out[G_MSQ_RECORD_SIZE];
    // A varied byte pattern makes a shifted or shortened record visible. Its first byte is 0,
    // which the second record changes to 99 so that the order of arrival can be told.
    for (std::size_t i = 0; i < sizeof out; ++i)
        out[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(g_msq_send(id, out), 0);
    out[0] = 99;
    ASSERT_EQ(g_msq_send(id, out), 0);
    unsigned char in[G_MSQ_RECORD_SIZE] = {};
    // The last argument is 1 to wait for a record and 0 to return 0 at once when the queue is
    // empty.
    EXPECT_EQ(g_msq_receive(id, in, 1), G_MSQ_RECORD_SIZE);
    EXPECT_EQ(in[0], 0);
    EXPECT_EQ(std::memcmp(in + 1, out + 1, sizeof in - 1), 0);
    EXPECT_EQ(g_msq_receive(id, in, 1), G_MSQ_RECORD_SIZE);
    EXPECT_EQ(in[0], 99);
    EXPECT_EQ(g_msq_receive(id, in, 0), 0);                // nothing waiting
}

TEST_F(Ipc, ReceiveEndsOnLimitRemovalOrBadQueue)
{
    const int id = queue("Q");
    ASSERT_GE(id, 0);
    unsigned char rec[G_MSQ_RECORD_SIZE];
    // Limits a waiting receive to 50 ms; it then returns 0, the same answer as an empty queue
    // without waiting. A bad or removed queue gives -1 instead.
    setenv("BOX_MSQ_WAIT_MS", "50", 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(g_msq_receive(id, rec, 1), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    unsetenv("BOX_MSQ_WAIT_MS");
    EXPECT_EQ(g_msq_receive(-1, rec, 1), -1);
    EXPECT_EQ(g_msq_send(-1, rec), -1);
    EXPECT_EQ(g_msq_remove(id), 0);
    queues_.clear();
    EXPECT_EQ(g_msq_receive(id, rec, 1), -1);
}

TEST_F(Ipc, ShortAndLongMessagesBecomeOneRecord)
{
    const int id = queue("Q");
    ASSERT_GE(id, 0);
    // msgsnd wants a long in front of the data, and it must be greater than zero. The size passed
    // to it leaves that long out.
    struct {
        long type;
        unsigned char data[G_MSQ_RECORD_SIZE + 100];
    } msg{};
    msg.type = 1;
    std::memset(msg.data, 0x11, sizeof msg.data);
    ASSERT_EQ(msgsnd(id, &msg, 10, 0), 0);
    // This one is 100 bytes longer than a record. A plain msgrcv would fail with E2BIG and leave
    // it at the head of the queue, blocking what follows; cutting it needs MSG_NOERROR.
    ASSERT_EQ(msgsnd(id, &msg, sizeof msg.data, 0), 0);
    unsigned char rec[G_MSQ_RECORD_SIZE];
    // Filled with 0x77 so that the bytes after the tenth are seen to be cleared by the receive.
    std::memset(rec, 0x77, sizeof rec);
    EXPECT_EQ(g_msq_receive(id, rec, 1), 10);
    EXPECT_EQ(rec[9], 0x11);
    EXPECT_EQ(rec[10], 0);                      // the rest is cleared
    EXPECT_EQ(rec[G_MSQ_RECORD_SIZE - 1], 0);
    EXPECT_EQ(g_msq_receive(id, rec, 1), G_MSQ_RECORD_SIZE);   // cut, not stuck
    // The cut 100 bytes are gone and do not come back as a second message.
    EXPECT_EQ(g_msq_receive(id, rec, 0), 0);
}

} // namespace
