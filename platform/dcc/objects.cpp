// The decoder-control stand-in's registry of what it opened.
#include "objects.h"

namespace dcc {

std::map<const void *, Object *> &live()
{
    static std::map<const void *, Object *> objects;
    return objects;
}

uint32_t next_id()
{
    static uint32_t next = 1;
    return next++;
}

uint32_t id_of(const void *p)
{
    const auto it = live().find(p);
    return it == live().end() ? 0 : it->second->id;
}

} // namespace dcc
