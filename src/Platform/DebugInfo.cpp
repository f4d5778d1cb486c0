#include "Platform/DebugInfo.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "Platform/ExePath.h"
#include "Utils/StringUtils.h"

namespace Platform {

namespace {

// Limits that keep a hostile or broken file from making us read much.
constexpr std::uint64_t c_maxSections = 1 << 16;
constexpr std::uint64_t c_maxNameTable = 1 << 20;
constexpr std::uint64_t c_maxSmallSection = 4096;

bool InFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

std::optional<std::string> ReadBlock(const ReadAt& read, std::uint64_t fileSize, std::uint64_t offset,
                                     std::uint64_t size) {
    if (!InFile(offset, size, fileSize)) return std::nullopt;
    std::string block(static_cast<std::size_t>(size), '\0');
    if (size != 0 && !read(offset, block.data(), block.size())) return std::nullopt;
    return block;
}

std::string_view NameAt(const std::string& table, std::uint32_t offset) {
    if (offset >= table.size()) return {};
    const std::size_t end = table.find('\0', offset);
    if (end == std::string::npos) return {};
    return std::string_view(table).substr(offset, end - offset);
}

std::string ToHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 0x0F];
    }
    return text;
}

// The build id out of a note section's bytes; empty when there is none.
std::string BuildIdFromNotes(std::string_view notes) {
    auto align4 = [](std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; };
    std::uint64_t pos = 0;
    while (notes.size() - pos >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header;
        std::memcpy(&header, notes.data() + pos, sizeof header);
        pos += sizeof header;
        const std::uint64_t nameSize = align4(header.n_namesz);
        const std::uint64_t descSize = align4(header.n_descsz);
        if (nameSize > notes.size() - pos || header.n_descsz > notes.size() - pos - nameSize) return {};
        const std::string_view name = notes.substr(pos, header.n_namesz);
        if (header.n_type == NT_GNU_BUILD_ID && name == std::string_view("GNU\0", 4)) {
            return ToHex(notes.substr(pos + nameSize, header.n_descsz));
        }
        if (descSize > notes.size() - pos - nameSize) return {};
        pos += nameSize + descSize;
    }
    return {};
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

ElfDebugFacts ReadElfDebugFacts(const ReadAt& read, std::uint64_t fileSize) {
    ElfDebugFacts facts;
    Elf64_Ehdr header;
    if (!InFile(0, sizeof header, fileSize) || !read(0, &header, sizeof header)) return facts;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB) {
        return facts;
    }
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        facts.m_isElf = true;  // an ELF file without section headers: nothing more to learn
        return facts;
    }

    // Section 0 holds the real count and name-table index when they do not fit the header.
    Elf64_Shdr first;
    if (!InFile(header.e_shoff, sizeof first, fileSize) || !read(header.e_shoff, &first, sizeof first)) return facts;
    std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    std::uint64_t namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    if (count == 0 || count > c_maxSections || namesIndex >= count) return facts;

    std::vector<Elf64_Shdr> sections(static_cast<std::size_t>(count));
    const std::uint64_t tableSize = count * sizeof(Elf64_Shdr);
    if (!InFile(header.e_shoff, tableSize, fileSize) || !read(header.e_shoff, sections.data(), tableSize)) return facts;
    facts.m_isElf = true;

    const Elf64_Shdr& namesSection = sections[static_cast<std::size_t>(namesIndex)];
    if (namesSection.sh_size > c_maxNameTable) return facts;
    const auto names = ReadBlock(read, fileSize, namesSection.sh_offset, namesSection.sh_size);
    if (!names) return facts;

    for (const Elf64_Shdr& section : sections) {
        const std::string_view name = NameAt(*names, section.sh_name);
        const bool hasBytes = section.sh_type != SHT_NOBITS && section.sh_size != 0;
        if ((name == ".debug_info" || name == ".zdebug_info") && hasBytes) facts.m_hasDebugInfo = true;
        if (section.sh_type == SHT_SYMTAB && hasBytes) facts.m_hasSymtab = true;
        if (!hasBytes || section.sh_size > c_maxSmallSection) continue;
        if (name == ".gnu_debuglink") {
            if (auto bytes = ReadBlock(read, fileSize, section.sh_offset, section.sh_size)) {
                const std::size_t end = bytes->find('\0');
                if (end != std::string::npos && end != 0) facts.m_debugLink = bytes->substr(0, end);
            }
        } else if (section.sh_type == SHT_NOTE && facts.m_buildId.empty()) {
            if (auto bytes = ReadBlock(read, fileSize, section.sh_offset, section.sh_size)) {
                facts.m_buildId = BuildIdFromNotes(*bytes);
            }
        }
    }
    // A link is a plain file name; anything that could leave the search folders is ignored.
    if (facts.m_debugLink.find('/') != std::string::npos || facts.m_debugLink == "." || facts.m_debugLink == "..") {
        facts.m_debugLink.clear();
    }
    return facts;
}

ElfDebugFacts ReadElfDebugFactsFromFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat status {};
    ElfDebugFacts facts;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        auto read = [fd](std::uint64_t offset, void* buffer, std::size_t size) {
            auto* p = static_cast<char*>(buffer);
            while (size > 0) {
                const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
                if (n <= 0) return false;
                p += n;
                offset += static_cast<std::uint64_t>(n);
                size -= static_cast<std::size_t>(n);
            }
            return true;
        };
        facts = ReadElfDebugFacts(read, static_cast<std::uint64_t>(status.st_size));
    }
    ::close(fd);
    return facts;
}

std::vector<std::string> SeparateDebugFileCandidates(const std::string& exePath, const ElfDebugFacts& facts) {
    std::vector<std::string> candidates;
    if (exePath.empty()) return candidates;
    candidates.push_back(exePath + ".debug");
    const std::string folder = FolderOf(exePath);
    if (!facts.m_debugLink.empty()) {
        candidates.push_back(Join(folder, facts.m_debugLink));
        candidates.push_back(Join(Join(folder, ".debug"), facts.m_debugLink));
        if (!folder.empty() && folder.front() == '/') {
            candidates.push_back(Join("/usr/lib/debug" + folder, facts.m_debugLink));
        }
    }
    if (facts.m_buildId.size() > 2) {
        candidates.push_back("/usr/lib/debug/.build-id/" + facts.m_buildId.substr(0, 2) + "/" +
                             facts.m_buildId.substr(2) + ".debug");
    }
    return candidates;
}

bool HasDebugInformation(const std::string& exePath, const ElfDebugFacts& facts,
                         const std::function<bool(const std::string&)>& fileExists) {
    if (facts.m_hasDebugInfo) return true;
    for (const std::string& candidate : SeparateDebugFileCandidates(exePath, facts)) {
        if (fileExists(candidate)) return true;
    }
    return false;
}

bool IsPdbPresent() {
    static const bool present = [] {
        const std::string exe = Utils::WideToUtf8(ExeFilePath());
        if (exe.empty()) return false;
        auto isFile = [](const std::string& path) {
            std::error_code ec;
            return std::filesystem::is_regular_file(path, ec);
        };
        return HasDebugInformation(exe, ReadElfDebugFactsFromFile(exe), isFile);
    }();
    return present;
}

}  // namespace Platform
