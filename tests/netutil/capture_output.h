// Captures what a piece of code writes to standard output and standard
// error (through stdio and directly on descriptors 1 and 2), for checking
// the library's progress and error lines.
#ifndef BOX_CAPTURE_OUTPUT_H
#define BOX_CAPTURE_OUTPUT_H

#include <functional>
#include <string>

namespace boxtest {

struct Output {
    std::string out;
    std::string err;
};

// Runs fn with descriptors 1 and 2 sent to files and returns what it wrote.
// GoogleTest's own output is not taken: assertions belong after the call.
Output capture_output(const std::function<void()> &fn);

} // namespace boxtest

#endif
