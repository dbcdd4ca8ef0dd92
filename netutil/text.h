// Owned C texts of the library's records: malloc'd, zero-terminated, so that
// every record can be released with free() field by field.
#ifndef IX_TEXT_H
#define IX_TEXT_H

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ixnet {

// A malloc'd copy of s with a terminator; null when memory runs out.
inline char *dup_text(std::string_view s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p == nullptr)
        return nullptr;
    if (!s.empty())
        std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// Replaces an owned text by a copy of s; false (text unchanged) when memory
// runs out.
inline bool replace_text(char *&field, std::string_view s)
{
    char *p = dup_text(s);
    if (p == nullptr)
        return false;
    std::free(field);
    field = p;
    return true;
}

inline char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

} // namespace ixnet

#endif
