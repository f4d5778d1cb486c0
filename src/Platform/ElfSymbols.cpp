/*
 * Builds a sorted list of function symbols from an ELF file and looks addresses up in it. Read
 * finds the wanted symbol table and its linked string table, filters and sorts the entries and
 * keeps one per address; Find relies on that order for its binary search. A file that cannot be
 * parsed yields an empty table, and ReadFile takes an empty first result as the sign to try the
 * exported symbols.
 */
#include "Platform/ElfSymbols.h"

#include <algorithm>
#include <cstring>

namespace Platform {

namespace {

// Far above any real module, far below what would exhaust memory.
constexpr std::uint64_t c_maxSymbolTable = 256u << 20;
constexpr std::uint64_t c_maxStringTable = 512u << 20;

}  // namespace

ElfSymbolTable ElfSymbolTable::Read(const ReadAt& read, std::uint64_t fileSize, std::uint32_t tableType) {
    ElfSymbolTable table;
    const auto sections = ReadElfSections(read, fileSize);
    if (!sections) return table;
    const ElfSection* symbols = nullptr;
    for (const ElfSection& section : *sections) {
        if (section.m_header.sh_type == tableType) {
            symbols = &section;
            break;
        }
    }
    // sh_link is the index of the string table with this table's names; it comes from the file, so
    // it is checked before it indexes sections.
    if (symbols == nullptr || symbols->m_header.sh_link >= sections->size() ||
        symbols->m_header.sh_entsize != sizeof(Elf64_Sym)) {
        return table;
    }
    const Elf64_Shdr& strings = (*sections)[symbols->m_header.sh_link].m_header;
    auto symbolBytes =
        ReadElfBlock(read, fileSize, symbols->m_header.sh_offset, symbols->m_header.sh_size, c_maxSymbolTable);
    auto names = ReadElfBlock(read, fileSize, strings.sh_offset, strings.sh_size, c_maxStringTable);
    if (!symbolBytes || !names || names->empty()) return table;
    names->back() = '\0';  // every name ends inside the table

    const std::size_t count = symbolBytes->size() / sizeof(Elf64_Sym);
    table.m_symbols.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Elf64_Sym symbol;
        std::memcpy(&symbol, symbolBytes->data() + i * sizeof symbol, sizeof symbol);
        const unsigned type = ELF64_ST_TYPE(symbol.st_info);
        // Keeps named functions defined in this file; the st_name bound is what lets Find add the
        // offset to m_names unchecked.
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF || symbol.st_value == 0 ||
            symbol.st_name == 0 || symbol.st_name >= names->size()) {
            continue;
        }
        table.m_symbols.push_back(
            {symbol.st_value, symbol.st_size, symbol.st_name, ELF64_ST_BIND(symbol.st_info) != STB_LOCAL});
    }
    // One symbol per address: the one with a size, then a global one (aliases share addresses).
    std::sort(table.m_symbols.begin(), table.m_symbols.end(), [](const Symbol& a, const Symbol& b) {
        if (a.m_value != b.m_value) return a.m_value < b.m_value;
        if ((a.m_size != 0) != (b.m_size != 0)) return a.m_size != 0;
        return a.m_global && !b.m_global;
    });
    // unique keeps the first of each run, so the sort's tie order picks the survivor: of a
    // sizeless global and a 32-byte local at one address, the local stays.
    table.m_symbols.erase(std::unique(table.m_symbols.begin(), table.m_symbols.end(),
                                      [](const Symbol& a, const Symbol& b) { return a.m_value == b.m_value; }),
                          table.m_symbols.end());
    table.m_names = std::move(*names);
    table.m_full = tableType == SHT_SYMTAB;
    return table;
}

ElfSymbolTable ElfSymbolTable::ReadFile(const std::string& path) {
    const ElfFileReader file(path);
    if (!file.IsOpen()) return {};
    ElfSymbolTable table = Read(file.Reader(), file.Size(), SHT_SYMTAB);
    if (table.Empty()) table = Read(file.Reader(), file.Size(), SHT_DYNSYM);
    return table;
}

const char* ElfSymbolTable::Find(std::uint64_t address, std::uint64_t* start) const {
    auto after = std::upper_bound(m_symbols.begin(), m_symbols.end(), address,
                                  [](std::uint64_t a, const Symbol& s) { return a < s.m_value; });
    if (after == m_symbols.begin()) return nullptr;
    const Symbol& symbol = *(after - 1);
    // The subtraction cannot wrap, as the symbol starts at or below the address. With start 0x1000
    // and size 0x20, 0x101f is inside and 0x1020 is not; a symbol without a size matches only its
    // own start.
    const bool inside = symbol.m_size != 0 ? address - symbol.m_value < symbol.m_size : address == symbol.m_value;
    if (!inside) return nullptr;
    if (start != nullptr) *start = symbol.m_value;
    return m_names.c_str() + symbol.m_name;
}

}  // namespace Platform
