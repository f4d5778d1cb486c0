#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Platform {

// OS kinds of the version record. Other components also test for 4, a host whose Linux
// files live in a compatibility tree; this platform layer never reports it.
constexpr std::int32_t c_osKindWindows = 0;
constexpr std::int32_t c_osKindMacOs = 1;
constexpr std::int32_t c_osKindLinux = 2;

// Processor architectures of the version record.
constexpr std::int32_t c_archUnknown = 0;
constexpr std::int32_t c_archAmd64 = 1;
constexpr std::int32_t c_archArm = 2;
constexpr std::int32_t c_archArm64 = 3;
constexpr std::int32_t c_archX64 = 4;
constexpr std::int32_t c_archX86 = 5;

// One reading of the operating system, taken once per process.
// On Linux: the kernel's version numbers (uname), the distribution's names
// (/etc/os-release), the kernel's release text as m_ubr and the distribution's
// VERSION_ID as m_releaseId.
struct OsVersionReader {
    // The real version, read behind the Windows compatibility layer.
    struct Ver {
        std::uint32_t m_major = 0;
        std::uint32_t m_minor = 0;
        std::uint32_t m_build = 0;
        std::wstring m_ubr;
        std::wstring m_releaseId;
    };

    std::int32_t m_osKind = c_osKindWindows;
    std::int32_t m_arch = c_archUnknown;
    std::uint32_t m_major = 0;
    std::uint32_t m_minor = 0;
    std::uint32_t m_build = 0;
    std::uint32_t m_platformId = 0;
    std::wstring m_osName;       // "Debian GNU/Linux 12 (bookworm) (64 bits)", "Windows 10 (64 bits)"
    std::wstring m_osShortName;  // "debian12-64", "W10-64"
    std::wstring m_ubr;
    std::wstring m_releaseId;
};

// A copy of the process-wide reading, taken on the first call (thread-safe).
OsVersionReader GetOsVersionReader();

// What uname tells.
struct UnameInfo {
    std::string m_sysname;  // "Linux"
    std::string m_release;  // "6.1.0-18-amd64"
    std::string m_machine;  // "x86_64"
};

// The Linux reading from uname and the text of os-release (which may be empty).
OsVersionReader MakeLinuxOsVersion(const UnameInfo& uname, std::string_view osReleaseText);

// The KEY=value assignments of an os-release text, quotes and escapes removed.
std::map<std::string, std::string> ParseOsRelease(std::string_view text);

// The architecture of a uname machine name ("x86_64" -> amd64, "aarch64" -> arm64...).
std::int32_t ArchFromMachine(std::string_view machine);

}  // namespace Platform
