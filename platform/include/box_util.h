/* The box's in-house utility library, as this project uses it: intrusive
 * lists, the per-module verbosity table and (later) the IPC wrappers.
 * On the box the real library provides these; on a PC platform/boxutil does. */
#ifndef BOX_UTIL_H
#define BOX_UTIL_H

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

#ifdef __cplusplus
}
#endif

#endif
