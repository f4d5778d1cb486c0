#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UniqueFd.h"

namespace Platform {

// Reads `size` bytes at `offset` into the buffer; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, void* buffer, std::size_t size)>;

struct ElfSection {
    std::string m_name;
    Elf64_Shdr m_header;
};

// The section headers of a 64-bit little-endian ELF file, with their names; nothing when
// the file is not one or its headers lie outside it. Every offset is bounds-checked.
std::optional<std::vector<ElfSection>> ReadElfSections(const ReadAt& read, std::uint64_t fileSize);

// The bytes of a part of the file; nothing when they lie outside it or exceed maxSize.
std::optional<std::string> ReadElfBlock(const ReadAt& read, std::uint64_t fileSize, std::uint64_t offset,
                                        std::uint64_t size, std::uint64_t maxSize);

// The path names a regular file (links followed); false for FIFOs, devices and folders.
bool IsRegularFile(const std::string& path);

// A regular file opened for reading at offsets; anything else is not opened.
class ElfFileReader {
public:
    explicit ElfFileReader(const std::string& path);
    ~ElfFileReader();
    ElfFileReader(const ElfFileReader&) = delete;
    ElfFileReader& operator=(const ElfFileReader&) = delete;

    bool IsOpen() const { return m_fd.Valid(); }
    std::uint64_t Size() const { return m_size; }
    ReadAt Reader() const;

private:
    UniqueFd m_fd;
    std::uint64_t m_size = 0;
};

}  // namespace Platform
