/*
 * Builds an OS version record for Windows from values the caller has queried, refined by the
 * registry. MakeWindowsOsVersion first fills in the reported numbers and names. For a 6.2
 * workstation it then overrides them with what ReadWindowsRealVersion finds, and the 64-bit
 * suffixes come last so that they apply to whichever names were chosen.
 */
#include "Platform/WindowsOsVersion.h"

#include <cwctype>

#include <boost/lexical_cast.hpp>

#include "Platform/LinuxImpl/RegKey.h"

namespace Platform {

namespace {

constexpr std::int32_t c_view64 = 2;

struct Names {
    const wchar_t* name;
    const wchar_t* shortName;
};

// Product type 1 separates the workstation name from the server name that shares its version
// number. A pair not listed, such as 5.2 without the R2 flag, ends as "Unknown version".
Names ReportedNames(const WindowsVersionQuery& q) {
    const bool workstation = q.m_productType == 1;
    if (q.m_major == 6 && q.m_minor == 2) return workstation ? Names{L"Windows 8", L"W8"} : Names{L"Windows Server 2012", L"S12"};
    if (q.m_major == 6 && q.m_minor == 1) return workstation ? Names{L"Windows 7", L"W7"} : Names{L"Windows Server 2008 R2", L"S8R2"};
    if (q.m_major == 6 && q.m_minor == 0) return workstation ? Names{L"Windows Vista", L"Vst"} : Names{L"Windows Server 2008", L"S8"};
    if (q.m_major == 5 && q.m_minor == 2 && q.m_serverR2) return {L"Windows Server 2003 R2", L"S3R2"};
    if (q.m_major == 5 && q.m_minor == 1) return {L"Windows XP", L"XP"};
    return {L"Unknown version", L"Unk"};
}

}  // namespace

// Compares the whole text without regard to case: "AMD64" gives c_archAmd64, while "x64" has a
// value of its own. Empty or other text gives c_archUnknown.
std::int32_t ArchFromProcessorArchitecture(std::wstring_view text) {
    std::wstring lower;
    for (wchar_t c : text) lower += static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    if (lower == L"amd64") return c_archAmd64;
    if (lower == L"x64") return c_archX64;
    if (lower == L"x86") return c_archX86;
    if (lower == L"arm64") return c_archArm64;
    if (lower == L"arm") return c_archArm;
    return c_archUnknown;
}

std::wstring ReadWindowsProcessorArchitecture() {
    Win32::RegKey key;
    if (!key.Open(RegRoot::LocalMachine, L"System\\CurrentControlSet\\Control\\Session Manager\\Environment", true, c_view64)) {
        return {};
    }
    return key.String(L"PROCESSOR_ARCHITECTURE");
}

// Empty only when no workstation version was passed in. If the registry key does not open, the
// result still carries the major and minor numbers.
std::optional<OsVersionReader::Ver> ReadWindowsRealVersion(
    const std::optional<std::pair<std::uint32_t, std::uint32_t>>& workstation) {
    if (!workstation) return std::nullopt;
    OsVersionReader::Ver ver;
    ver.m_major = workstation->first;
    ver.m_minor = workstation->second;
    Win32::RegKey key;
    if (!key.Open(RegRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", true, c_view64)) return ver;
    const std::wstring build = key.String(L"CurrentBuildNumber");
    // An empty text is handled apart because lexical_cast would throw on it.
    ver.m_build = build.empty() ? 0 : boost::lexical_cast<std::uint32_t>(build);
    ver.m_ubr = key.String(L"UBR");
    ver.m_releaseId = key.String(L"ReleaseId");
    return ver;
}

OsVersionReader MakeWindowsOsVersion(const WindowsVersionQuery& query) {
    OsVersionReader reader;
    reader.m_osKind = c_osKindWindows;
    reader.m_arch = ArchFromProcessorArchitecture(query.m_processorArchitecture);
    reader.m_major = query.m_major;
    reader.m_minor = query.m_minor;
    reader.m_build = query.m_build;
    reader.m_platformId = query.m_platformId;
    const Names names = ReportedNames(query);
    reader.m_osName = names.name;
    reader.m_osShortName = names.shortName;

    // Windows also reports 6.2 to programs whose manifest does not declare support for a later
    // release, so this one answer needs a second look. Real version 6.3 replaces the numbers and
    // keeps the name chosen by m_atLeast81; 10 replaces both names as well.
    if (query.m_major == 6 && query.m_minor == 2 && query.m_productType == 1) {
        if (query.m_atLeast81) reader.m_osName = L"Windows 8.1";
        if (const auto real = ReadWindowsRealVersion(query.m_workstation)) {
            reader.m_major = real->m_major;
            reader.m_minor = real->m_minor;
            reader.m_build = real->m_build;
            reader.m_ubr = real->m_ubr;
            reader.m_releaseId = real->m_releaseId;
            if (real->m_major == 10) {
                reader.m_osName = L"Windows 10";
                reader.m_osShortName = L"W10";
            }
        }
    }
    reader.m_osName += L" (64 bits)";
    // Short names under four characters get a dash: "W10" becomes "W10-64" and "S8R2" becomes
    // "S8R264". With the names used here the result stays within six characters.
    reader.m_osShortName += reader.m_osShortName.size() < 4 ? L"-64" : L"64";
    return reader;
}

}  // namespace Platform
