/*
 * Builds the operating-system record from two sources: the uname fields and the os-release text.
 * GetOsVersionReader triggers the system reads once and hands out copies of the stored result.
 * MakeLinuxOsVersion does the assembly from plain strings without touching the system, so the same
 * input gives the same record.
 */
#include "Platform/OsVersion.h"

#include <sys/utsname.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "ESS/Assert.h"
#include "Utils/StringUtils.h"

namespace Platform {

namespace {

// "6.1.0-18-amd64" -> 6, 1, 0: the leading numbers separated by dots; missing ones are 0.
void ParseKernelVersion(std::string_view release, OsVersionReader& reader) {
    std::uint32_t* const parts[] = {&reader.m_major, &reader.m_minor, &reader.m_build};
    std::size_t pos = 0;
    for (std::uint32_t* part : parts) {
        // A part that does not start with a digit ends the parse, and the parts after it keep
        // their 0: "6.x.3" gives 6, 0, 0.
        if (pos >= release.size() || !std::isdigit(static_cast<unsigned char>(release[pos]))) break;
        std::uint64_t value = 0;
        while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos]))) {
            // Clamped at every digit: value never exceeds UINT32_MAX before the multiplication, so
            // the 64-bit arithmetic cannot wrap however many digits follow.
            value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(release[pos] - '0'), UINT32_MAX);
            ++pos;
        }
        *part = static_cast<std::uint32_t>(value);
        if (pos >= release.size() || release[pos] != '.') break;
        ++pos;
    }
}

// Strips one pair of matching quotes; text without such a pair, a lone quote included, comes back
// unchanged. Single-quoted text is taken literally, while double-quoted text also loses its
// escapes.
std::string Unquote(std::string_view value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
        return std::string(value);
    }
    const char quote = value.front();
    const std::string_view inner = value.substr(1, value.size() - 2);
    if (quote == '\'') return std::string(inner);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        // A backslash is dropped only before a double quote, a backslash, a dollar sign or a
        // backtick; before another character, or at the end, it stays.
        if (inner[i] == '\\' && i + 1 < inner.size() && std::string_view("\"\\$`").find(inner[i + 1]) != std::string_view::npos) {
            ++i;
        }
        out += inner[i];
    }
    return out;
}

// Returns at most the first 64 KiB, and an empty string when the file cannot be opened, so the
// caller treats a missing file like an empty one.
std::string ReadSmallFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(64 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

OsVersionReader ReadOsVersion() {
    struct utsname info {};
    ESS_ASSERT(::uname(&info) == 0);
    std::string osRelease = ReadSmallFile("/etc/os-release");
    if (osRelease.empty()) osRelease = ReadSmallFile("/usr/lib/os-release");
    return MakeLinuxOsVersion({info.sysname, info.release, info.machine}, osRelease);
}

}  // namespace

OsVersionReader GetOsVersionReader() {
    // Initialised by the first caller while concurrent callers wait; if the reading throws, the
    // next call tries again.
    static const OsVersionReader reading = ReadOsVersion();
    return reading;
}

std::map<std::string, std::string> ParseOsRelease(std::string_view text) {
    std::map<std::string, std::string> values;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = Utils::Trim(text.substr(pos, end - pos));
        // Set before the checks below, so that each continue moves on to the next line; after a
        // last line without a newline it passes the end and stops the loop.
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string key = line.substr(0, eq);
        bool validKey = true;
        // Only upper-case letters, digits and underscores are accepted, so "NAME =x" is dropped
        // for the space in its key.
        for (char c : key) validKey = validKey && (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_');
        // A repeated key keeps its last value.
        if (validKey) values[key] = Unquote(std::string_view(line).substr(eq + 1));
    }
    return values;
}

std::int32_t ArchFromMachine(std::string_view machine) {
    const std::string name = Utils::StringUpCase(std::string(machine));
    if (name == "X86_64" || name == "AMD64") return c_archAmd64;
    if (name == "AARCH64" || name == "AARCH64_BE" || name == "ARM64") return c_archArm64;
    // Must come after the 64-bit test, because "ARM64" has this prefix too; "armv7l" ends up here.
    if (name.rfind("ARM", 0) == 0) return c_archArm;
    if (name == "I386" || name == "I486" || name == "I586" || name == "I686" || name == "X86") return c_archX86;
    return c_archUnknown;
}

OsVersionReader MakeLinuxOsVersion(const UnameInfo& uname, std::string_view osReleaseText) {
    OsVersionReader reader;
    reader.m_osKind = c_osKindLinux;
    reader.m_arch = ArchFromMachine(uname.m_machine);
    ParseKernelVersion(uname.m_release, reader);

    const auto osRelease = ParseOsRelease(osReleaseText);
    const auto get = [&](const char* key) {
        const auto it = osRelease.find(key);
        return it == osRelease.end() ? std::string() : it->second;
    };
    // The name falls back from PRETTY_NAME to NAME with VERSION, then to the uname system name,
    // then to "Linux".
    std::string name = get("PRETTY_NAME");
    if (name.empty()) {
        name = get("NAME");
        if (!name.empty() && !get("VERSION").empty()) name += " " + get("VERSION");
    }
    if (name.empty()) name = uname.m_sysname.empty() ? "Linux" : uname.m_sysname;
    std::string shortName = get("ID");
    if (shortName.empty()) shortName = "linux";
    shortName += get("VERSION_ID");

    // The suffix follows the pointer size of this build, not the machine: a 32-bit build reports
    // "(32 bits)" even where m_arch is c_archAmd64.
    constexpr bool is64 = sizeof(void*) == 8;
    reader.m_osName = Utils::Utf8ToWide(name) + (is64 ? L" (64 bits)" : L" (32 bits)");
    reader.m_osShortName = Utils::Utf8ToWide(shortName) + (is64 ? L"-64" : L"-32");
    reader.m_ubr = Utils::Utf8ToWide(uname.m_release);
    reader.m_releaseId = Utils::Utf8ToWide(get("VERSION_ID"));
    return reader;
}

}  // namespace Platform
