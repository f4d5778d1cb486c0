#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/OsVersion.h"

namespace Platform {

// The Windows reading as pure rules, so that its names stay checked on any platform.

// What the Windows version query and the system report.
struct WindowsVersionQuery {
    std::uint32_t m_major = 0;
    std::uint32_t m_minor = 0;
    std::uint32_t m_build = 0;
    std::uint32_t m_platformId = 0;
    std::uint8_t m_productType = 1;  // 1 = workstation
    bool m_serverR2 = false;         // the system metric "server R2" is non-zero
    bool m_atLeast81 = false;        // the version test "6.3 or later" passes
    // The workstation service's major and minor version; absent when it did not answer.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> m_workstation;
    // PROCESSOR_ARCHITECTURE of the system environment; empty when unread.
    std::wstring m_processorArchitecture;
};

// Names, correction for what the compatibility layer reports as 6.2, and the suffixes.
// The real version comes from ReadWindowsRealVersion (so from the registry).
OsVersionReader MakeWindowsOsVersion(const WindowsVersionQuery& query);

// The real version: the workstation service's numbers, then the build, update build
// revision and release id from "SOFTWARE\Microsoft\Windows NT\CurrentVersion" when that
// key opens. A "CurrentBuildNumber" that is not a number throws boost::bad_lexical_cast.
std::optional<OsVersionReader::Ver> ReadWindowsRealVersion(
    const std::optional<std::pair<std::uint32_t, std::uint32_t>>& workstation);

// PROCESSOR_ARCHITECTURE from "System\CurrentControlSet\Control\Session Manager\Environment";
// empty when the key does not open.
std::wstring ReadWindowsProcessorArchitecture();

// "amd64" 1, "arm" 2, "arm64" 3, "x64" 4, "x86" 5, compared after lower-casing; else 0.
std::int32_t ArchFromProcessorArchitecture(std::wstring_view text);

}  // namespace Platform
