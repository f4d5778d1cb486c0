// ELF images: section headers, their names and the symbol tables read from them.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "Platform/ElfFile.h"
#include "Platform/ElfSymbols.h"

// Treats the input as a complete ELF image, which the readers reach only through a bounded read
// callback and the image size. Sections are read first, then both kinds of symbol table, even when
// no sections came back. A block or symbol that contradicts the request traps.
VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    const Platform::ReadAt read = [&](std::uint64_t offset, void* buffer, std::size_t count) {
        // Subtracting avoids the wrap that offset + count could have: with size 100, offset 90 and
        // count 20, 20 > 10 refuses the read. The first test keeps the subtraction itself from
        // wrapping.
        if (offset > size || count > size - offset) return false;
        if (count > 0) std::memcpy(buffer, data + offset, count);
        return true;
    };
    const auto sections = Platform::ReadElfSections(read, size);
    if (sections) {
        for (const Platform::ElfSection& section : *sections) {
            const auto block = Platform::ReadElfBlock(read, size, section.m_header.sh_offset,
                                                      section.m_header.sh_size, 64 * 1024);
            if (block && block->size() != section.m_header.sh_size) __builtin_trap();
        }
    }
    for (std::uint32_t type : {static_cast<std::uint32_t>(SHT_SYMTAB), static_cast<std::uint32_t>(SHT_DYNSYM)}) {
        const Platform::ElfSymbolTable table = Platform::ElfSymbolTable::Read(read, size, type);
        for (std::uint64_t address : {std::uint64_t{0}, std::uint64_t{0x1000}, std::uint64_t{0x401000}, ~std::uint64_t{0}}) {
            std::uint64_t start = 0;
            const char* name = table.Find(address, &start);
            if (name != nullptr && start > address) __builtin_trap();
            if (name != nullptr) (void)std::strlen(name);
        }
    }
    return 0;
}
