/*
 * Parses the section headers of an ELF file and hands out checked blocks of its bytes. The parsing
 * works through a ReadAt function and a file size, so it does not depend on where the bytes come
 * from; ElfFileReader supplies both for a file on disk. Offsets and sizes taken from the file pass
 * InFile before they reach the read function, and a failed check or read ends the parse with
 * nothing.
 */
#include "Platform/ElfFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace Platform {

namespace {

// Bounds the header table at 65536 * 64 bytes = 4 MiB, so a count read from the file can neither
// overflow tableSize nor force a huge allocation.
constexpr std::uint64_t c_maxSections = 1 << 16;
constexpr std::uint64_t c_maxNameTable = 1 << 20;

// Subtracting avoids the overflow that offset + size could have: with fileSize 100 and offset 90,
// size 10 fits and size 11 does not.
bool InFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

std::optional<std::string> ReadElfBlock(const ReadAt& read, std::uint64_t fileSize, std::uint64_t offset,
                                        std::uint64_t size, std::uint64_t maxSize) {
    if (size > maxSize || !InFile(offset, size, fileSize)) return std::nullopt;
    std::string block(static_cast<std::size_t>(size), '\0');
    if (size != 0 && !read(offset, block.data(), block.size())) return std::nullopt;
    return block;
}

std::optional<std::vector<ElfSection>> ReadElfSections(const ReadAt& read, std::uint64_t fileSize) {
    Elf64_Ehdr header;
    if (!InFile(0, sizeof header, fileSize) || !read(0, &header, sizeof header)) return std::nullopt;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    std::vector<ElfSection> sections;
    if (header.e_shoff == 0) return sections;  // no section headers: nothing more to learn
    if (header.e_shentsize != sizeof(Elf64_Shdr)) return std::nullopt;

    // Section 0 holds the real count and name-table index when they do not fit the header.
    Elf64_Shdr first;
    if (!InFile(header.e_shoff, sizeof first, fileSize) || !read(header.e_shoff, &first, sizeof first)) {
        return std::nullopt;
    }
    const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    const std::uint64_t namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    if (count == 0 || count > c_maxSections || namesIndex >= count) return std::nullopt;

    std::vector<Elf64_Shdr> headers(static_cast<std::size_t>(count));
    const std::uint64_t tableSize = count * sizeof(Elf64_Shdr);
    if (!InFile(header.e_shoff, tableSize, fileSize) || !read(header.e_shoff, headers.data(), tableSize)) {
        return std::nullopt;
    }
    const Elf64_Shdr& namesHeader = headers[static_cast<std::size_t>(namesIndex)];
    const auto names = ReadElfBlock(read, fileSize, namesHeader.sh_offset, namesHeader.sh_size, c_maxNameTable);
    if (!names) return std::nullopt;

    sections.reserve(headers.size());
    for (const Elf64_Shdr& h : headers) {
        ElfSection section{std::string(), h};
        // A name that starts outside the table or has no terminator stays empty; the section is
        // still added, so that indexes such as sh_link keep matching.
        if (h.sh_name < names->size()) {
            const std::size_t end = names->find('\0', h.sh_name);
            if (end != std::string::npos) section.m_name = names->substr(h.sh_name, end - h.sh_name);
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Non-blocking, so that a FIFO or device planted under the name cannot hold the opener
// (opening a FIFO for reading waits for a writer); only a regular file is kept.
ElfFileReader::ElfFileReader(const std::string& path)
    : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
    struct stat status {};
    // Checked on the open descriptor, so the file tested is the one later read.
    if (m_fd && (::fstat(m_fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))) m_fd.Reset();
    if (m_fd) m_size = static_cast<std::uint64_t>(status.st_size);
}

ElfFileReader::~ElfFileReader() = default;

// The returned function holds only the descriptor number, so it must not be used after this reader
// is destroyed.
ReadAt ElfFileReader::Reader() const {
    const int fd = m_fd.Get();
    return [fd](std::uint64_t offset, void* buffer, std::size_t size) {
        auto* p = static_cast<char*>(buffer);
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped; a
        // file that ends too early gives false.
        while (size > 0) {
            const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
            if (n <= 0) return false;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            size -= static_cast<std::size_t>(n);
        }
        return true;
    };
}

}  // namespace Platform
