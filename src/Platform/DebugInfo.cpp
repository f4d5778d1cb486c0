/*
 * Decides whether debug information is available for an executable, inside its ELF file or in a
 * separate one. One pass over the sections gathers the facts; the debug link and build id among
 * them become candidate paths, which are tried in order until one exists. A file that cannot be
 * read as ELF gives empty facts, which leaves only the ".debug" file next to the executable to
 * look for.
 */
#include "Platform/DebugInfo.h"

#include <cstring>
#include <filesystem>
#include <string_view>

#include "Platform/ExePath.h"
#include "Utils/StringUtils.h"

namespace Platform {

namespace {

constexpr std::uint64_t c_maxSmallSection = 4096;

std::string ToHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // The bytes must be unsigned: a negative char would give a negative table index. 0xAB yields
    // indexes 10 and 11, so "ab".
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 0x0F];
    }
    return text;
}

// The build id out of a note section's bytes; empty when there is none.
std::string BuildIdFromNotes(std::string_view notes) {
    // Names and descriptors are padded to four bytes: 5 becomes 8, 4 stays 4. The 64-bit type
    // keeps a size near the 32-bit maximum from wrapping to 0.
    auto align4 = [](std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; };
    std::uint64_t pos = 0;
    // pos never passes the end, because each advance is checked first, so this unsigned
    // subtraction cannot wrap.
    while (notes.size() - pos >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header;
        std::memcpy(&header, notes.data() + pos, sizeof header);
        pos += sizeof header;
        const std::uint64_t nameSize = align4(header.n_namesz);
        const std::uint64_t descSize = align4(header.n_descsz);
        // The descriptor is checked without its padding, so a last note that lacks the trailing
        // padding is still accepted.
        if (nameSize > notes.size() - pos || header.n_descsz > notes.size() - pos - nameSize) return {};
        const std::string_view name = notes.substr(pos, header.n_namesz);
        // The explicit length keeps the terminating NUL, which the stored name size counts;
        // without it the comparison would see three characters and never match.
        if (header.n_type == NT_GNU_BUILD_ID && name == std::string_view("GNU\0", 4)) {
            return ToHex(notes.substr(pos + nameSize, header.n_descsz));
        }
        if (descSize > notes.size() - pos - nameSize) return {};
        pos += nameSize + descSize;
    }
    return {};
}

// "/opt/app" gives "/opt", "/app" gives "/", and a bare "app" gives ".".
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
    const auto sections = ReadElfSections(read, fileSize);
    if (!sections) return facts;
    facts.m_isElf = true;
    for (const ElfSection& section : *sections) {
        const Elf64_Shdr& h = section.m_header;
        // A NOBITS section has a name and a size but no bytes in the file, so its name alone
        // proves nothing.
        const bool hasBytes = h.sh_type != SHT_NOBITS && h.sh_size != 0;
        if ((section.m_name == ".debug_info" || section.m_name == ".zdebug_info") && hasBytes) facts.m_hasDebugInfo = true;
        if (h.sh_type == SHT_SYMTAB && hasBytes) facts.m_hasSymtab = true;
        if (!hasBytes) continue;
        if (section.m_name == ".gnu_debuglink") {
            if (auto bytes = ReadElfBlock(read, fileSize, h.sh_offset, h.sh_size, c_maxSmallSection)) {
                // The name ends at the first NUL, and other data follows it in the section. A
                // missing NUL or an empty name leaves the link unset.
                const std::size_t end = bytes->find('\0');
                if (end != std::string::npos && end != 0) facts.m_debugLink = bytes->substr(0, end);
            }
        } else if (h.sh_type == SHT_NOTE && facts.m_buildId.empty()) {
            if (auto bytes = ReadElfBlock(read, fileSize, h.sh_offset, h.sh_size, c_maxSmallSection)) {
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
    const ElfFileReader file(path);
    if (!file.IsOpen()) return {};
    return ReadElfDebugFacts(file.Reader(), file.Size());
}

std::vector<std::string> SeparateDebugFileCandidates(const std::string& exePath, const ElfDebugFacts& facts) {
    std::vector<std::string> candidates;
    if (exePath.empty()) return candidates;
    candidates.push_back(exePath + ".debug");
    const std::string folder = FolderOf(exePath);
    if (!facts.m_debugLink.empty()) {
        candidates.push_back(Join(folder, facts.m_debugLink));
        candidates.push_back(Join(Join(folder, ".debug"), facts.m_debugLink));
        // The system debug tree mirrors absolute folders: "/opt/app" with the link "app.debug"
        // gives "/usr/lib/debug/opt/app.debug". A relative folder has no place there.
        if (!folder.empty() && folder.front() == '/') {
            candidates.push_back(Join("/usr/lib/debug" + folder, facts.m_debugLink));
        }
    }
    // The first two digits name the folder and the rest the file: "abcdef" gives "ab/cdef.debug".
    // An id of two digits or fewer would leave no file name.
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
    // The static is initialised once, even with concurrent callers, so a debug file added later
    // goes unnoticed.
    static const bool present = [] {
        const std::string exe = Utils::WideToUtf8(ExeFilePath());
        if (exe.empty()) return false;
        auto isFile = [](const std::string& path) {
            // With an error code, a path that cannot be examined counts as absent instead of
            // throwing.
            std::error_code ec;
            return std::filesystem::is_regular_file(path, ec);
        };
        return HasDebugInformation(exe, ReadElfDebugFactsFromFile(exe), isFile);
    }();
    return present;
}

}  // namespace Platform
