/*
 * Reads a whole ELF file into memory and sorts the names in its dynamic symbol table into defined
 * and undefined. dynamic_symbols checks the magic, byte order and class and picks the 32 or 64 bit
 * form of read_symbols, which walks the section headers and copies structures out by offset.
 */
#include "elf_symbols.h"

#include <cstring>
#include <elf.h>
#include <stdexcept>

#include "test_support.h"

namespace boxtest {

namespace {

template <class Ehdr, class Shdr, class Sym>
DynamicSymbols read_symbols(const std::string &image)
{
    // The offset is compared first, so the subtraction cannot wrap, whereas offset + size could
    // overflow and pass.
    auto at = [&](uint64_t offset, uint64_t size) {
        if (offset > image.size() || size > image.size() - offset)
            throw std::runtime_error("truncated ELF file");
        return image.data() + offset;
    };
    Ehdr eh;
    // Copied with memcpy because an offset in the file need not be aligned for the structure.
    std::memcpy(&eh, at(0, sizeof eh), sizeof eh);
    DynamicSymbols out;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        std::memcpy(&sh, at(eh.e_shoff + uint64_t(i) * eh.e_shentsize, sizeof sh), sizeof sh);
        if (sh.sh_type != SHT_DYNSYM)
            continue;
        Shdr strtab;
        // The sh_link of a symbol table is the section index of its string table.
        std::memcpy(&strtab, at(eh.e_shoff + uint64_t(sh.sh_link) * eh.e_shentsize, sizeof strtab),
                    sizeof strtab);
        const char *names = at(strtab.sh_offset, strtab.sh_size);
        uint64_t count = sh.sh_entsize != 0 ? sh.sh_size / sh.sh_entsize : 0;
        // Entry 0 is the reserved null symbol.
        for (uint64_t k = 1; k < count; ++k) {
            Sym sym;
            std::memcpy(&sym, at(sh.sh_offset + k * sh.sh_entsize, sizeof sym), sizeof sym);
            // Local entries (the section symbols some machines put there)
            // take no part in resolving names between objects.
            if (sym.st_name >= strtab.sh_size || ELF32_ST_BIND(sym.st_info) == STB_LOCAL)
                continue;
            // strnlen stops at the end of the string table if a name lacks its terminator.
            std::string name(names + sym.st_name, strnlen(names + sym.st_name, strtab.sh_size - sym.st_name));
            (sym.st_shndx == SHN_UNDEF ? out.undefined : out.defined).insert(name);
        }
    }
    return out;
}

} // namespace

DynamicSymbols dynamic_symbols(const std::string &path)
{
    std::string image = read_file(path);
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0)
        throw std::runtime_error(path + ": not an ELF file");
    if (image[EI_DATA] != ELFDATA2LSB)
        throw std::runtime_error(path + ": not little endian");
    if (image[EI_CLASS] == ELFCLASS32)
        return read_symbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
    if (image[EI_CLASS] == ELFCLASS64)
        return read_symbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image);
    throw std::runtime_error(path + ": unknown ELF class");
}

} // namespace boxtest
