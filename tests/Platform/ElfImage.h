/*
 * Builds ELF images and symbol entries in memory for the tests, so that each can choose exactly
 * the sections and faults it needs. Section calls are chained and collect entries, Build lays them
 * out as one string, and ImageReader serves that string to the parsers as if it were a file.
 * Nothing is aligned or checked, so wrong links and entry sizes pass through unchanged.
 */
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Testing {

// Builds a small 64-bit ELF image: a header, the sections' bytes, the name table and the
// section headers at the end.
class ElfImage {
public:
    // link: the index of a linked section (1 = the first added one); entrySize: the size
    // of one entry of a table.
    ElfImage& Section(const std::string& name, std::uint32_t type, std::string bytes, std::uint32_t link = 0,
                      std::uint64_t entrySize = 0) {
        m_sections.push_back({name, type, std::move(bytes), link, entrySize});
        return *this;
    }

    std::string Build() const {
        // Offset 0 is the empty name used by section 0, so the first added section has its name at
        // 1; after .text and its NUL the next one starts at 7.
        std::string names(1, '\0');
        std::string body;
        std::vector<Elf64_Shdr> headers(1);  // section 0 is empty
        const std::uint64_t bodyStart = sizeof(Elf64_Ehdr);
        for (const auto& s : m_sections) {
            Elf64_Shdr h{};
            h.sh_name = static_cast<std::uint32_t>(names.size());
            names += s.name + '\0';
            h.sh_type = s.type;
            h.sh_offset = bodyStart + body.size();
            h.sh_size = s.bytes.size();
            h.sh_link = s.link;
            h.sh_entsize = s.entrySize;
            // Such a section states a size but takes no room in the file, so the next one gets the
            // same offset.
            if (s.type != SHT_NOBITS) body += s.bytes;
            headers.push_back(h);
        }
        Elf64_Shdr nameTable{};
        nameTable.sh_name = static_cast<std::uint32_t>(names.size());
        // The table's own name must go in before its size is taken, or the size would leave it
        // out.
        names += std::string(".shstrtab") + '\0';
        nameTable.sh_type = SHT_STRTAB;
        nameTable.sh_offset = bodyStart + body.size();
        nameTable.sh_size = names.size();
        body += names;
        headers.push_back(nameTable);

        Elf64_Ehdr e{};
        std::memcpy(e.e_ident, ELFMAG, SELFMAG);
        e.e_ident[EI_CLASS] = ELFCLASS64;
        e.e_ident[EI_DATA] = ELFDATA2LSB;
        e.e_ident[EI_VERSION] = EV_CURRENT;
        e.e_type = ET_EXEC;
        e.e_machine = EM_X86_64;
        e.e_version = EV_CURRENT;
        e.e_ehsize = sizeof(Elf64_Ehdr);
        e.e_shentsize = sizeof(Elf64_Shdr);
        e.e_shoff = bodyStart + body.size();
        e.e_shnum = static_cast<std::uint16_t>(headers.size());
        // The name table was added last. With one added section there are three headers and this
        // index is 2.
        e.e_shstrndx = static_cast<std::uint16_t>(headers.size() - 1);

        std::string image(reinterpret_cast<const char*>(&e), sizeof e);
        image += body;
        image.append(reinterpret_cast<const char*>(headers.data()), headers.size() * sizeof(Elf64_Shdr));
        return image;
    }

private:
    struct Entry {
        std::string name;
        std::uint32_t type;
        std::string bytes;
        std::uint32_t link;
        std::uint64_t entrySize;
    };
    std::vector<Entry> m_sections;
};

// An ELF symbol entry as bytes.
inline std::string SymbolEntry(std::uint32_t name, unsigned char type, unsigned char bind, std::uint64_t value,
                               std::uint64_t size, std::uint16_t section = 1) {
    Elf64_Sym symbol{};
    symbol.st_name = name;
    // The macro takes the binding first, for the high four bits, then the type: a global function
    // (1 and 2) gives 0x12.
    symbol.st_info = static_cast<unsigned char>(ELF64_ST_INFO(bind, type));
    symbol.st_shndx = section;
    symbol.st_value = value;
    symbol.st_size = size;
    return std::string(reinterpret_cast<const char*>(&symbol), sizeof symbol);
}

// Reads out of an image in memory.
inline auto ImageReader(const std::string& image) {
    // Holds a reference, so the image must outlive the reader.
    return [&image](std::uint64_t offset, void* buffer, std::size_t size) {
        // Compares with the bytes left instead of adding offset and size, a sum that could wrap
        // around for huge values from a damaged header.
        if (offset > image.size() || size > image.size() - offset) return false;
        std::memcpy(buffer, image.data() + offset, size);
        return true;
    };
}

}  // namespace Testing
