/*
 * Checks the circular, doubly linked intrusive list: items are linked through a node they contain,
 * and a separate head closes the ring. The tests walk it forwards and backwards, because a wrong
 * prev link would not show in a forward walk.
 */
#include <gtest/gtest.h>

#include <vector>

#include "box_util.h"

namespace {

// The link must stay the first member: the walkers cast a node's address straight to Item.
struct Item {
    struct list_head link;
    int value;
};

std::vector<int> values(struct list_head *head)
{
    std::vector<int> out;
    // The walk ends on returning to the head, which is no Item and must not be cast; an empty list
    // yields nothing.
    for (struct list_head *l = head->next; l != head; l = l->next)
        out.push_back(reinterpret_cast<Item *>(l)->value);
    return out;
}

std::vector<int> values_backwards(struct list_head *head)
{
    std::vector<int> out;
    for (struct list_head *l = head->prev; l != head; l = l->prev)
        out.push_back(reinterpret_cast<Item *>(l)->value);
    return out;
}

TEST(IntrusiveList, AppendKeepsOrderAndLinksBothWays)
{
    struct list_head head;
    INIT_LIST_HEAD(&head);
    EXPECT_TRUE(list_empty(&head));
    Item a{{}, 1}, b{{}, 2}, c{{}, 3};
    list_add_tail(&a.link, &head);
    list_add_tail(&b.link, &head);
    list_add_tail(&c.link, &head);
    EXPECT_EQ(values(&head), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(values_backwards(&head), (std::vector<int>{3, 2, 1}));
}

TEST(IntrusiveList, DeleteUnlinksAndSelfPoints)
{
    struct list_head head;
    INIT_LIST_HEAD(&head);
    Item a{{}, 1}, b{{}, 2}, c{{}, 3};
    for (Item *i : {&a, &b, &c})
        list_add_tail(&i->link, &head);

    // Taking out the middle item joins 1 and 3 in both directions, and the item then points to
    // itself.
    list_del_init(&b.link);
    EXPECT_EQ(b.link.next, &b.link);
    EXPECT_EQ(b.link.prev, &b.link);
    EXPECT_EQ(values(&head), (std::vector<int>{1, 3}));
    EXPECT_EQ(values_backwards(&head), (std::vector<int>{3, 1}));

    list_del_init(&a.link);
    list_del_init(&c.link);
    EXPECT_TRUE(list_empty(&head));
    EXPECT_EQ(head.prev, &head);
}

} // namespace
