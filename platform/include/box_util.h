/* The box's in-house utility library, as this project uses it: intrusive
 * lists, the per-module verbosity table and the System V IPC wrappers.
 * On the box the real library provides these; on a PC platform/boxutil does. */
#ifndef BOX_UTIL_H
#define BOX_UTIL_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Link of a circular, doubly linked intrusive list. An empty head, and an
 * unlinked node, point to themselves in both directions. */
struct list_head {
    struct list_head *next;
    struct list_head *prev;
};

#define LIST_HEAD_INIT(name) { &(name), &(name) }

static inline void INIT_LIST_HEAD(struct list_head *l)
{
    l->next = l;
    l->prev = l;
}

static inline int list_empty(const struct list_head *head)
{
    return head->next == head;
}

/* Append node at the tail of the list headed by head. */
void list_add_tail(struct list_head *node, struct list_head *head);

/* Unlink node from its list and make it point to itself. */
void list_del_init(struct list_head *node);

/* Number of entries of the verbosity table. */
#define VERBOSITY_MAP_SIZE 16

/* Signed per-module diagnostic levels: entry 0 the bus access layer,
 * entry 6 the chip drivers. */
extern int verbosity_map[VERBOSITY_MAP_SIZE];

/* System V IPC wrappers, shared by the web API programs and the main
 * application. Every identifier is the kernel's; every call returns -1 (or a
 * null address) on failure. */

/* The key for a fixed object name; the same name gives the same key in every
 * process. 0 when there is none (no name). */
key_t g_make_ipc_key(const char *name);

/* The semaphore of `key`, created with `perm` and the value 1 (free) when it
 * does not exist yet. */
int g_sema_init(key_t key, int perm);
/* Waits for the semaphore and takes it; gives it back. Both are undone by the
 * kernel when the process ends while holding it. 0 on success. */
int g_sema_p(int semid);
int g_sema_v(int semid);
/* Removes the semaphore (the owner's clean-up). 0 on success. */
int g_sema_remove(int semid);

/* The shared-memory area of `key` with at least `size` bytes, created with
 * `perm` (zero-filled) when it does not exist yet. */
int g_shm_create(key_t key, int size, int perm);
/* Maps the area; the address, or a null pointer. */
void *g_shm_attach(int shmid);
/* Unmaps an area mapped by g_shm_attach. 0 on success. */
int g_shm_detach(const void *addr);
/* Marks the area for removal once the last process has unmapped it. */
int g_shm_remove(int shmid);

/* Length of every message on the queues: one command record. */
#define G_MSQ_RECORD_SIZE 8016

/* The queue of `key`. `flags` 0 opens an existing queue only; otherwise they
 * are msgget's flags (IPC_CREAT and permissions) for the owner. */
int g_msq_create(key_t key, int flags);
/* Sends the G_MSQ_RECORD_SIZE bytes at `record`. 0 on success. */
int g_msq_send(int msqid, const void *record);
/* Takes the next message of the queue into the G_MSQ_RECORD_SIZE bytes at
 * `record` (a shorter message is followed by zero bytes). With `wait`
 * non-zero it waits for one; with 0 it returns at once. The number of bytes
 * received (greater than 0), 0 when nothing came, -1 on failure. */
int g_msq_receive(int msqid, void *record, int wait);
/* Removes the queue. 0 on success. */
int g_msq_remove(int msqid);

#ifdef __cplusplus
}
#endif

#endif
