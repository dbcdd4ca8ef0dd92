/*
 * Circular doubly linked list operations; an empty head must already point to itself.
 */
#include "box_util.h"

extern "C" void list_add_tail(struct list_head *node, struct list_head *head)
{
    struct list_head *last = head->prev;
    node->next = head;
    node->prev = last;
    last->next = node;
    head->prev = node;
}

extern "C" void list_del_init(struct list_head *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // Linked to itself, the node can be removed again without touching any list.
    node->next = node;
    node->prev = node;
}
