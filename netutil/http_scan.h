// The header part of an HTTP response: where it ends and where its lines
// after the status line lie. Internal to the network library; the fuzz
// target checks the quick walk against the plain search on any input.
#ifndef IX_HTTP_SCAN_H
#define IX_HTTP_SCAN_H

#include <cstddef>
#include <memory>
#include <string_view>

namespace ixnet {

// The end of the header part: the empty line's first byte and how many
// bytes end the header ("\n\n": 2, "\r\n\r\n": 4). pos is npos when none.
struct HeaderEnd {
    size_t pos = std::string_view::npos;
    size_t length = 0;
};

struct LineSpan {
    size_t at;
    size_t length;
};

// The lines found, in a table on the stack that moves to the heap only for
// a header of many lines. Its storage is not cleared: every span is
// written before it is read.
class SpanTable {
public:
    SpanTable() = default;
    SpanTable(const SpanTable &) = delete;
    SpanTable &operator=(const SpanTable &) = delete;

    // False when the table cannot grow (no memory).
    bool push(size_t at, size_t length);
    void clear() { count_ = 0; }
    size_t size() const { return count_; }
    const LineSpan *data() const { return spans_; }
    const LineSpan &operator[](size_t i) const { return spans_[i]; }

private:
    static constexpr size_t kOnStack = 32;
    LineSpan on_stack_[kOnStack];
    std::unique_ptr<LineSpan[]> heap_;
    LineSpan *spans_ = on_stack_;
    size_t room_ = kOnStack;
    size_t count_ = 0;
};

struct HeaderScan {
    enum Result { found, no_end, no_memory } result;
    HeaderEnd end;
};

// The end is the earlier of the first "\r\n\r\n" and the first "\n\n"; the
// lines start after the first "\n" and run to the next "\r" or "\n" (one
// that ends in "\r" is taken to end in "\r\n"), up to the end.
// scan_header walks the lines once where the header is plain (every line
// ends in "\r\n" or "\n") and falls back on scan_header_reference, the
// plain two-step search, for anything else; both give the same result for
// every input.
HeaderScan scan_header(std::string_view raw, SpanTable &lines);
HeaderScan scan_header_reference(std::string_view raw, SpanTable &lines);

} // namespace ixnet

#endif
