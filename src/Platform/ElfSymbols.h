#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ElfFile.h"

namespace Platform {

// The functions of one ELF file by address, from its full symbol table (.symtab) or,
// when the file has none, its exported one (.dynsym). Addresses are the file's own
// (link-time) addresses.
class ElfSymbolTable {
public:
    // Symbols of the given table kind (SHT_SYMTAB or SHT_DYNSYM); empty when the file has none.
    static ElfSymbolTable Read(const ReadAt& read, std::uint64_t fileSize, std::uint32_t tableType);
    // The full table when there is one, otherwise the exported one.
    static ElfSymbolTable ReadFile(const std::string& path);

    // The raw (mangled) name of the function containing the address and where that
    // function starts; null when no function contains it.
    const char* Find(std::uint64_t address, std::uint64_t* start = nullptr) const;

    bool Empty() const { return m_symbols.empty(); }
    bool IsFull() const { return m_full; }
    std::size_t Size() const { return m_symbols.size(); }

private:
    struct Symbol {
        std::uint64_t m_value;
        std::uint64_t m_size;
        std::uint32_t m_name;  // offset into m_names
        bool m_global;
    };

    std::vector<Symbol> m_symbols;  // ordered by address; one per address
    std::string m_names;
    bool m_full = false;
};

}  // namespace Platform
