// The SoC's memory: blocks handed out by RUAMalloc (and what holds each
// one, so that the trace shows what a program left behind), and the
// regions of modules 25 and 27.
#include <cstring>

#include "memory.h"

using namespace socsim;

namespace {
// Hands out blocks of a simulated address range and lets two modules claim such blocks as working
// regions. A program asks how much a module needs, allocates a block and sets it as the region,
// which is checked against the block table and recorded with its holder. Setting {0, 0} gives the
// region back but leaves the block allocated.
constexpr uint32_t dram_base = 0x10000000;
constexpr uint32_t dram_end = 0x20000000;
constexpr uint32_t dram_align = 4096;
} // namespace

uint32_t Memory::alloc(uint32_t size)
{
    // Returns 0 on failure. Limiting the size first also keeps the rounding below from
    // overflowing.
    if (size == 0 || size > dram_end - dram_base)
        return 0;
    const uint32_t rounded = (size + dram_align - 1) & ~(dram_align - 1);
    uint32_t at = dram_base;
    // First fit: the map is sorted by address, so at moves past each block until the gap before
    // the next is wide enough. After a 5000 byte block at 0x10000000 it stands at 0x10002000.
    for (const auto &[address, block] : dram) {
        if (address - at >= rounded)
            break;
        at = address + ((block + dram_align - 1) & ~(dram_align - 1));
    }
    if (at > dram_end - rounded)
        return 0;
    // Keeps the size asked for, not the rounded one, so holds() refuses a region that reaches into
    // the padding.
    dram[at] = size;
    return at;
}

bool Memory::holds(uint32_t address, uint32_t size) const
{
    // The address must be the start of a block; one inside a block is not found.
    auto it = dram.find(address);
    return it != dram.end() && it->second >= size;
}

void Memory::attach(uint32_t address, const std::string &holder)
{
    attached[address] = holder;
}

void Memory::detach(uint32_t address)
{
    attached.erase(address);
}

RMstatus Memory::set_region(const PropertySet &p, uint32_t needed)
{
    if (!p.sized())
        return p.bad_size();
    std::vector<uint8_t> &cur = regions_[static_cast<uint32_t>(property_key(p.module, p.property))];
    const auto region = p.record<soc::Region>();
    const uint32_t address = region.address;
    const uint32_t length = region.size;
    if (address == 0 && length == 0) {
        // A full record marks a region as set; its address is needed for the detach, so this comes
        // before the clear. Giving back an unset region succeeds.
        if (cur.size() == sizeof(soc::Region))
            detach(word(cur.data(), 0));
        cur.clear();
        return RM_STATUS_OK;
    }
    // A region can't be replaced directly; it has to be given back first.
    if (cur.size() == sizeof(soc::Region))
        return p.refuse("a region is already set");
    if (length < needed || !holds(address, length))
        return p.refuse("region is not an allocated block of the size needed");
    cur.assign(p.v, p.v + p.size);
    attach(address, "module " + std::to_string(p.module));
    return RM_STATUS_OK;
}

bool Memory::has_region(uint32_t property)
{
    // The lookup adds an empty entry for an unknown property, which reads as not set.
    return regions_[property].size() == sizeof(soc::Region);
}

RMstatus Memory::set(const PropertySet &p)
{
    // Stores the bytes unchecked, so size and value have to be tested before the call.
    auto store = [&] {
        stored_[property_key(p.module, p.property)].assign(p.v, p.v + p.size);
        return RM_STATUS_OK;
    };
    if (p.module == SOC_MODULE_MEMORY_A) {
        if (p.property == SOC_PROP_MEMORY_A_REGION)
            return set_region(p, module25_needed_);
        if (p.property == SOC_PROP_MEMORY_A_EXTRA)
            return set_region(p, module25_4101_needed);
        return p.refuse("unknown property");
    }
    switch (p.property) {
    case SOC_PROP_AUDIO_ENGINE_REGION: return set_region(p, module27_needed_);
    case SOC_PROP_AUDIO_ENGINE_FLAG: return p.sized() || p.sized() ? store() : p.bad_size();
    case SOC_PROP_AUDIO_ENGINE_SAMPLE_RATE:
        // The size is checked before word() reads the value.
        if (!p.sized())
            return p.bad_size();
        if (word(p.v, 0) == 0)
            return p.refuse("sample rate 0");
        return store();
    case SOC_PROP_AUDIO_ENGINE_OUTPUT: return p.sized() ? store() : p.bad_size();
    default: return p.refuse("unknown property");
    }
}

RMstatus Memory::get(const PropertyGet &p)
{
    if ((p.module == SOC_MODULE_MEMORY_A && p.property != SOC_PROP_MEMORY_A_REGION &&
         p.property != SOC_PROP_MEMORY_A_EXTRA) ||
        (p.module == SOC_MODULE_AUDIO_ENGINE && p.property != SOC_PROP_AUDIO_ENGINE_REGION))
        return p.refuse("unknown property");
    if (!p.sized())
        return p.bad_size();
    const auto it = regions_.find(static_cast<uint32_t>(property_key(p.module, p.property)));
    // An entry may exist but be empty, after a release or a has_region call, so the size is tested
    // as well.
    if (it != regions_.end() && it->second.size() == sizeof(soc::Region)) {
        std::memcpy(p.v, it->second.data(), p.size);
    } else {
        // What is free to ask for; only module 25's main region names a size.
        const uint32_t needed =
            p.module == SOC_MODULE_MEMORY_A && p.property == SOC_PROP_MEMORY_A_REGION ? module25_needed_ : 0;
        // Address 0 tells the caller that no region is set: module 25's main region then reads {0,
        // 0x100000}.
        put_words(p.v, p.size, {0, needed});
    }
    return RM_STATUS_OK;
}

RMstatus Memory::exchange(const PropertyExchange &p)
{
    if (p.module == SOC_MODULE_AUDIO_ENGINE && p.property == SOC_PROP_AUDIO_ENGINE_MEMORY_QUERY) {
        if (!p.sized())
            return p.bad_size();
        // The same figure set() demands for module 27's region, so a block of 0x20000 bytes is
        // just enough.
        put_words(p.out, p.out_size, {module27_needed_});
        return RM_STATUS_OK;
    }
    return p.refuse("unknown property");
}
