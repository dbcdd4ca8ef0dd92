// Where the file player's bytes come from: a local file (a path or a
// file:// URL) or an HTTP server (http://), read in order from the start.
// An HTTP body is streamed: never more than a bounded amount of it is held
// in memory, whatever the size of the file.
#ifndef RMFP_SOURCE_H
#define RMFP_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rmfp {

class Source {
public:
    virtual ~Source() = default;
    // Up to size bytes; 0 at the end. An input that breaks off (a read
    // error, a connection the server dropped) ends like the end of the
    // stream; broken() then says so and why() says why.
    virtual std::size_t read(uint8_t *buffer, std::size_t size) = 0;
    bool broken() const { return !why_.empty(); }
    const std::string &why() const { return why_; }

protected:
    std::string why_;
};

// Null, with the reason in why, when the URL cannot be opened: an unknown
// scheme, a file that is missing or not a regular file, a server that
// cannot be reached or answers with an HTTP error.
std::unique_ptr<Source> open_source(const std::string &url, std::string &why);

// The path of a file:// URL (empty host or "localhost", %XX decoded);
// false when the URL is not one.
bool file_url_path(const std::string &url, std::string &path);

} // namespace rmfp

#endif
