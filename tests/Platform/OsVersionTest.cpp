/*
 * The tests feed fixed inputs to the Windows and Linux version builders and compare the names,
 * numbers and architecture codes they return. The Windows cases combine a filled-in query with an
 * in-memory registry, installed for the length of a test by a scoped backend, so they need no
 * Windows machine. The Linux cases pass the kernel's name, release and machine together with
 * os-release text. The last test alone reads the running system, and compares the result with
 * uname.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <memory>
#include <optional>
#include <string>

#include <boost/lexical_cast.hpp>

#include "Platform/OsVersion.h"
#include "Platform/Registry.h"
#include "Platform/WindowsOsVersion.h"

namespace {

using Platform::OsVersionReader;
using Platform::RegRoot;
using Platform::RegValue;

// Shared by the helper and the registry test, so that both fill the same key.
const wchar_t* const c_currentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The build number is stored as text but UBR as a number, so the reader has to handle both kinds:
// 19045 is expected back as a number and 3693 as text.
std::shared_ptr<Platform::RegistryMap> Windows10Registry() {
    auto registry = std::make_shared<Platform::RegistryMap>();
    registry->SetValue(RegRoot::LocalMachine, c_currentVersion, L"CurrentBuildNumber", RegValue::String(L"19045"));
    registry->SetValue(RegRoot::LocalMachine, c_currentVersion, L"UBR", RegValue::Dword(3693));
    registry->SetValue(RegRoot::LocalMachine, c_currentVersion, L"ReleaseId", RegValue::String(L"2009"));
    registry->SetValue(RegRoot::LocalMachine, L"System\\CurrentControlSet\\Control\\Session Manager\\Environment",
                       L"PROCESSOR_ARCHITECTURE", RegValue::String(L"AMD64"));
    return registry;
}

TEST(WindowsOsVersion, NameTable) {
    // An empty registry is installed, so the names below can come only from the query.
    Platform::ScopedRegistryBackend registry(std::make_shared<Platform::RegistryMap>());
    struct Case {
        std::uint32_t major, minor;
        std::uint8_t productType;
        bool serverR2, atLeast81;
        const wchar_t* name;
        const wchar_t* shortName;
    };
    // Product type 1 gives workstation names, while 2 and 3 give server names. The 8.1 flag turns
    // "Windows 8" into "Windows 8.1" but leaves the short name W8-64. Version 5.2 is named here
    // only with the R2 flag, and 10.0 given directly in the query is unknown: the Windows 10 name
    // is reached through the workstation pair, as the next test shows.
    const Case cases[] = {
        {6, 2, 1, false, false, L"Windows 8 (64 bits)", L"W8-64"},
        {6, 2, 1, false, true, L"Windows 8.1 (64 bits)", L"W8-64"},
        {6, 2, 3, false, true, L"Windows Server 2012 (64 bits)", L"S12-64"},
        {6, 1, 1, false, false, L"Windows 7 (64 bits)", L"W7-64"},
        {6, 1, 2, false, false, L"Windows Server 2008 R2 (64 bits)", L"S8R264"},
        {6, 0, 1, false, false, L"Windows Vista (64 bits)", L"Vst-64"},
        {6, 0, 3, false, false, L"Windows Server 2008 (64 bits)", L"S8-64"},
        {5, 2, 3, true, false, L"Windows Server 2003 R2 (64 bits)", L"S3R264"},
        {5, 2, 1, false, false, L"Unknown version (64 bits)", L"Unk-64"},
        {5, 1, 1, false, false, L"Windows XP (64 bits)", L"XP-64"},
        {10, 0, 1, false, true, L"Unknown version (64 bits)", L"Unk-64"},
    };
    for (const auto& c : cases) {
        Platform::WindowsVersionQuery query;
        query.m_major = c.major;
        query.m_minor = c.minor;
        query.m_build = 9200;
        query.m_productType = c.productType;
        query.m_serverR2 = c.serverR2;
        query.m_atLeast81 = c.atLeast81;
        const OsVersionReader r = Platform::MakeWindowsOsVersion(query);
        EXPECT_EQ(r.m_osName, c.name) << c.major << "." << c.minor;
        EXPECT_EQ(r.m_osShortName, c.shortName) << c.major << "." << c.minor;
        EXPECT_EQ(r.m_osKind, Platform::c_osKindWindows);
        EXPECT_EQ(r.m_major, c.major);
        EXPECT_EQ(r.m_build, 9200u);
    }
}

// The query reports 6.2 build 9200 while the workstation pair says 10.0. The pair must win, and
// the build then comes from the registry as well, giving 10.0.19045 and not a mix such as
// 10.0.9200.
TEST(WindowsOsVersion, Windows10IsReadBehindTheCompatibilityLayer) {
    Platform::ScopedRegistryBackend registry(Windows10Registry());
    Platform::WindowsVersionQuery query;
    query.m_major = 6;
    query.m_minor = 2;
    query.m_build = 9200;
    query.m_platformId = 2;
    query.m_atLeast81 = true;
    query.m_workstation = std::make_pair(10u, 0u);
    // Reads through the installed backend, so the scoped registry must already be in place. Its
    // text "AMD64" is what becomes the architecture code checked below.
    query.m_processorArchitecture = Platform::ReadWindowsProcessorArchitecture();

    const OsVersionReader r = Platform::MakeWindowsOsVersion(query);
    EXPECT_EQ(r.m_osName, L"Windows 10 (64 bits)");
    EXPECT_EQ(r.m_osShortName, L"W10-64");
    EXPECT_EQ(r.m_major, 10u);
    EXPECT_EQ(r.m_minor, 0u);
    EXPECT_EQ(r.m_build, 19045u);
    EXPECT_EQ(r.m_ubr, L"3693");
    EXPECT_EQ(r.m_releaseId, L"2009");
    EXPECT_EQ(r.m_platformId, 2u);
    EXPECT_EQ(r.m_arch, Platform::c_archAmd64);

    // Without the workstation service the reported numbers stay.
    query.m_workstation.reset();
    // The registry still holds build 19045 and UBR 3693, yet neither shows up: without the pair
    // its version values are left out altogether.
    const OsVersionReader reported = Platform::MakeWindowsOsVersion(query);
    EXPECT_EQ(reported.m_osName, L"Windows 8.1 (64 bits)");
    EXPECT_EQ(reported.m_major, 6u);
    EXPECT_EQ(reported.m_build, 9200u);
    EXPECT_EQ(reported.m_ubr, L"");
}

TEST(WindowsOsVersion, RealVersionFromTheRegistry) {
    // The test keeps its own pointer to the map, so values added later are seen through the
    // backend already installed.
    auto registry = std::make_shared<Platform::RegistryMap>();
    Platform::ScopedRegistryBackend scoped(registry);
    // The key does not open: the service's numbers alone.
    auto ver = Platform::ReadWindowsRealVersion(std::make_pair(10u, 0u));
    ASSERT_TRUE(ver);
    EXPECT_EQ(ver->m_major, 10u);
    EXPECT_EQ(ver->m_build, 0u);
    EXPECT_FALSE(Platform::ReadWindowsRealVersion(std::nullopt));

    // Adding any value makes the key exist. It now opens but has no CurrentBuildNumber, and that
    // absence counts as build 0 rather than as an error.
    registry->SetValue(RegRoot::LocalMachine, c_currentVersion, L"ReleaseId", RegValue::String(L"1903"));
    ver = Platform::ReadWindowsRealVersion(std::make_pair(10u, 0u));
    EXPECT_EQ(ver->m_build, 0u);  // empty build text
    EXPECT_EQ(ver->m_releaseId, L"1903");

    registry->SetValue(RegRoot::LocalMachine, c_currentVersion, L"CurrentBuildNumber", RegValue::String(L"19x45"));
    // Text that is present but not wholly a number throws; it is neither cut to 19 nor taken as 0
    // like a missing value.
    EXPECT_THROW(Platform::ReadWindowsRealVersion(std::make_pair(10u, 0u)), boost::bad_lexical_cast);
    // The Environment key was never filled, and a missing value reads as empty text, which the
    // table in the next test maps to 0.
    EXPECT_EQ(Platform::ReadWindowsProcessorArchitecture(), L"");
}

// Case is ignored but the whole text must match, so "amd64" gives 1 while "amd64 " with its
// trailing space gives 0, the code for unknown text. "x64" has a code of its own, 4, and is not
// folded into AMD64.
TEST(WindowsOsVersion, ProcessorArchitectureTable) {
    const std::pair<const wchar_t*, std::int32_t> cases[] = {
        {L"AMD64", 1}, {L"amd64", 1}, {L"ARM", 2}, {L"ARM64", 3}, {L"x64", 4}, {L"X86", 5}, {L"IA64", 0}, {L"", 0}, {L"amd64 ", 0},
    };
    for (const auto& [text, arch] : cases) EXPECT_EQ(Platform::ArchFromProcessorArchitecture(text), arch) << text;
}

// PRETTY_NAME wins over NAME and VERSION for the long name. The short name joins ID and
// VERSION_ID, "debian" and "12", before "-64". From the release "6.1.0-18-amd64" the first three
// numbers give 6, 1 and 0, and the whole text is kept in m_ubr.
TEST(LinuxOsVersion, NamesFromOsReleaseAndNumbersFromTheKernel) {
    const char* debian =
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "NAME=\"Debian GNU/Linux\"\n"
        "VERSION_ID=\"12\"\n"
        "VERSION=\"12 (bookworm)\"\n"
        "ID=debian\n";
    const OsVersionReader r = Platform::MakeLinuxOsVersion({"Linux", "6.1.0-18-amd64", "x86_64"}, debian);
    EXPECT_EQ(r.m_osKind, Platform::c_osKindLinux);
    EXPECT_EQ(r.m_arch, Platform::c_archAmd64);
    EXPECT_EQ(r.m_major, 6u);
    EXPECT_EQ(r.m_minor, 1u);
    EXPECT_EQ(r.m_build, 0u);
    EXPECT_EQ(r.m_osName, L"Debian GNU/Linux 12 (bookworm) (64 bits)");
    EXPECT_EQ(r.m_osShortName, L"debian12-64");
    EXPECT_EQ(r.m_ubr, L"6.1.0-18-amd64");
    EXPECT_EQ(r.m_releaseId, L"12");
}

TEST(LinuxOsVersion, FallbacksAndKernelReleaseForms) {
    struct Case {
        const char* release;
        const char* osRelease;
        std::uint32_t major, minor, build;
        const wchar_t* name;
        const wchar_t* shortName;
    };
    // Without PRETTY_NAME the name is NAME plus VERSION if there is one, and without NAME it is
    // "Linux". The short name falls back to "linux" when ID is missing, and VERSION does not stand
    // in for VERSION_ID, hence "alpine-64". Missing or unreadable release numbers become 0. A
    // number too large for 32 bits stops at 0xFFFFFFFF, and parsing goes on to the 1 after it.
    const Case cases[] = {
        {"5.15", "NAME='Alpine Linux'\nVERSION=\"3.19\"\nID=alpine\n", 5, 15, 0, L"Alpine Linux 3.19 (64 bits)", L"alpine-64"},
        {"6.18.44-fc-v1607", "", 6, 18, 44, L"Linux (64 bits)", L"linux-64"},
        {"abc", "# only a comment\n\n", 0, 0, 0, L"Linux (64 bits)", L"linux-64"},
        {"4.99999999999.1", "NAME=Arch\r\n", 4, 0xFFFFFFFF, 1, L"Arch (64 bits)", L"linux-64"},
    };
    for (const auto& c : cases) {
        const OsVersionReader r = Platform::MakeLinuxOsVersion({"Linux", c.release, "aarch64"}, c.osRelease);
        EXPECT_EQ(r.m_major, c.major) << c.release;
        EXPECT_EQ(r.m_minor, c.minor) << c.release;
        EXPECT_EQ(r.m_build, c.build) << c.release;
        EXPECT_EQ(r.m_osName, c.name) << c.release;
        EXPECT_EQ(r.m_osShortName, c.shortName) << c.release;
        EXPECT_EQ(r.m_arch, Platform::c_archArm64);
    }
}

TEST(LinuxOsVersion, OsReleaseSyntax) {
    const auto values = Platform::ParseOsRelease(
        "  # comment\n"
        "A=plain\n"
        "B=\"double \\\"quoted\\\" \\$x \\\\ \\n\"\n"
        "C='single \\\" kept'\n"
        "lower=ignored\n"
        "=novalue\n"
        "D=\"unbalanced\n"
        "E=\r\n"
        "no equals sign\n");
    const std::map<std::string, std::string> expected = {
        {"A", "plain"}, {"B", "double \"quoted\" $x \\ \\n"}, {"C", "single \\\" kept"}, {"D", "\"unbalanced"}, {"E", ""},
    };
    // Comparing whole maps also proves what must be absent: the lower-case key, the empty key and
    // the line without an equals sign.
    EXPECT_EQ(values, expected);
}

// The codes agree with the Windows table, so an architecture has the same number on both systems:
// "aarch64" and "ARM64" both give 3. Unknown and empty names give 0 here too.
TEST(LinuxOsVersion, MachineTable) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"x86_64", 1}, {"amd64", 1}, {"armv7l", 2}, {"arm", 2}, {"aarch64", 3}, {"arm64", 3},
        {"i686", 5}, {"i386", 5}, {"riscv64", 0}, {"", 0},
    };
    for (const auto& [machine, arch] : cases) EXPECT_EQ(Platform::ArchFromMachine(machine), arch) << machine;
}

TEST(LinuxOsVersion, TheProcessReadingIsTakenOnce) {
    const OsVersionReader first = Platform::GetOsVersionReader();
    struct utsname info {};
    ASSERT_EQ(::uname(&info), 0);
    EXPECT_EQ(first.m_osKind, Platform::c_osKindLinux);
    EXPECT_EQ(first.m_arch, Platform::ArchFromMachine(info.machine));
    // Building the wide string from a pair of char pointers widens each character by itself, which
    // is enough for an ASCII release text.
    EXPECT_EQ(first.m_ubr, std::wstring(info.release, info.release + std::string(info.release).size()));
    EXPECT_TRUE(first.m_osName.ends_with(L" (64 bits)"));
    const OsVersionReader second = Platform::GetOsVersionReader();
    EXPECT_EQ(second.m_osName, first.m_osName);
    EXPECT_EQ(second.m_major, first.m_major);
}

}  // namespace
