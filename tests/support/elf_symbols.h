// Names in the dynamic symbol table of an ELF file (32 or 64 bit, little
// endian): what a shared library loaded beside the program could resolve.
#ifndef BOX_ELF_SYMBOLS_H
#define BOX_ELF_SYMBOLS_H

#include <set>
#include <string>

namespace boxtest {

struct DynamicSymbols {
    std::set<std::string> defined;    // defined here (functions and data)
    std::set<std::string> undefined;  // taken from elsewhere
};

// Throws std::runtime_error when the file is not a readable ELF file.
DynamicSymbols dynamic_symbols(const std::string &path);

} // namespace boxtest

#endif
