/*
 * Assembles sections from packet payloads and tests finished ones against byte masks. feed()
 * checks continuity, finishes the section carried over from earlier packets, then starts new ones
 * until the payload runs out. It relies on take(), which copies only as many bytes as wanted()
 * asks for, so a section never swallows the start of the next. buf_ and in_section_ carry an
 * unfinished section from one call to the next, so the packets must arrive in stream order.
 */
#include "sections.h"

#include <algorithm>

namespace socsim {

bool SectionFilter::matches(std::span<const uint8_t> section) const
{
    bool any_differ_bits = false;
    bool differs = false;
    for (std::size_t i = 0; i < filter_depth; ++i) {
        if (mask[i] == 0)
            continue;
        // Index 1 reads byte 3, so the two bytes that hold the length can never be filtered on.
        const std::size_t at = i == 0 ? 0 : i + 2;
        // A byte the section does not have cannot be as the filter wants.
        if (at >= section.size())
            return false;
        const uint8_t got = section[at] & mask[i];
        const uint8_t want = value[i] & mask[i];
        if (mode[i] == filter_mode_differ) {
            any_differ_bits = true;
            differs = differs || got != want;
        } else if (got != want) {
            return false;
        }
    }
    // Differ bytes whose mask is 0 were skipped above, so they do not demand a difference.
    return !any_differ_bits || differs;
}

void SectionAssembler::reset()
{
    buf_.clear();
    in_section_ = false;
    invalid_ = false;
    last_cc_.reset();
}

void SectionAssembler::drop_partial()
{
    if (in_section_)
        ++count_.broken;
    in_section_ = false;
    buf_.clear();
}

std::size_t SectionAssembler::wanted() const
{
    if (buf_.size() < section_header_size)
        return section_header_size - buf_.size();
    // Bytes B0 0D give a length of 13, so 16 bytes in all.
    const std::size_t length = ((buf_[1] & 0x0F) << 8) | buf_[2];
    return section_header_size + length - buf_.size();
}

bool SectionAssembler::take(const uint8_t *&p, std::size_t &n)
{
    while (n > 0) {
        const std::size_t k = std::min(wanted(), n);
        buf_.insert(buf_.end(), p, p + k);
        p += k;
        n -= k;
        // wanted() stops at the header first, so this size is always met and the length is checked
        // before any body byte is stored.
        if (buf_.size() == section_header_size) {
            const uint32_t length = ((buf_[1] & 0x0F) << 8) | buf_[2];
            if (length > max_section_length) {
                ++count_.invalid;
                in_section_ = false;
                invalid_ = true;
                buf_.clear();
                return false;
            }
        }
        if (buf_.size() >= section_header_size && wanted() == 0)
            return true;
    }
    return false;
}

void SectionAssembler::feed(const uint8_t *payload, std::size_t size, bool unit_start, uint8_t continuity,
                            const Sink &sink)
{
    const uint8_t cc = continuity & 0x0F;
    if (last_cc_ && cc == *last_cc_)
        return;  // the same packet again
    // The counter has four bits: 0 is the right successor of 15.
    if (last_cc_ && cc != ((*last_cc_ + 1) & 0x0F))
        drop_partial();
    last_cc_ = cc;

    const uint8_t *p = payload;
    std::size_t n = size;
    auto complete = [&] {
        ++count_.sections;
        // The span points into buf_, which is cleared next, so the sink must copy what it wants to
        // keep.
        sink(std::span<const uint8_t>(buf_.data(), buf_.size()));
        buf_.clear();
        in_section_ = false;
    };

    if (unit_start) {
        if (n == 0)
            return;
        const std::size_t pointer = p[0];
        ++p;
        --n;
        if (pointer > n) {
            drop_partial();
            invalid_ = true;
            return;
        }
        // The bytes before the pointer end the section of earlier packets.
        const uint8_t *tail = p;
        std::size_t tail_n = pointer;
        if (in_section_ && take(tail, tail_n))
            complete();
        // After complete() this does nothing; a section still open here is counted as broken.
        drop_partial();
        invalid_ = false;
        p += pointer;
        n -= pointer;
    } else if (!in_section_) {
        return;  // the middle of a section whose start was not seen
    }

    while (n > 0 && !invalid_) {
        if (!in_section_) {
            if (p[0] == 0xFF)
                return;  // stuffing up to the end of the packet
            in_section_ = true;
        }
        if (take(p, n))
            complete();
    }
}

} // namespace socsim
