/*
 * Checks the texts that describe the build and the machine it runs on. Kind numbers and version
 * fields are fed in by hand, and the device model comes from an in-memory registry, so those
 * results don't depend on the host. The last test compares the real description with the same
 * helper functions applied to the real version reader.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AppUtils/AppBuildInfo.h"
#include "Platform/OsVersion.h"
#include "Platform/Registry.h"
#include "VelorinVdi/Common/PlatformInfo.h"

namespace {

using namespace VelorinVdi::Common;

// The in-memory registry is filled under this path, so it has to be the key that
// GetVendorDeviceModel() reads.
const wchar_t* const c_key = L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation";

// "--version", the log's "VDI build version" and the desktop application's "app_ver" tell one
// version: the program's, with the build number after it for "--version".
TEST(PlatformInfo, BuildVersionIsTheProgramsVersion) {
    const AppUtils::AppBuildInfo build;
    // A version 1.2.3 with build number 45 would have to read 1.2.3.45.
    EXPECT_EQ(build.Version(), std::string(c_buildVersion) + "." + std::to_string(build.Info().m_buildNumber));
}

TEST(PlatformInfo, NamesOfArchitectureAndOsKinds) {
    // A number outside the table, zero and negatives included, is kept in the text, so an
    // unfamiliar kind can still be told from the log.
    const std::pair<int, const wchar_t*> arches[] = {{1, L"AMD64"},       {2, L"ARM"},         {3, L"ARM64"},
                                                     {4, L"IA64"},        {5, L"i386"},        {0, L"Unknown(0)"},
                                                     {7, L"Unknown(7)"}, {-3, L"Unknown(-3)"}};
    for (const auto& [kind, name] : arches) {
        EXPECT_EQ(GetPlatformArchName(kind), name) << kind;
    }
    const std::pair<int, const wchar_t*> oses[] = {{Platform::c_osKindWindows, L"Windows"},
                                                   {Platform::c_osKindMacOs, L"macOS"},
                                                   {Platform::c_osKindLinux, L"Linux"},
                                                   {9, L"Unknown(9)"}};
    for (const auto& [kind, name] : oses) {
        EXPECT_EQ(GetPlatformOsName(kind), name) << kind;
    }
}

TEST(PlatformInfo, FullOsTextAddsUpdateAndReleaseOnlyWhenBothAreKnown) {
    struct Case {
        const wchar_t* ubr;
        const wchar_t* releaseId;
        const wchar_t* full;
    };
    // The bracket needs both values: with one of them empty the other is left out too, and the
    // text ends after the build number.
    const Case cases[] = {
        {L"3693", L"2009", L"Windows 10 (64 bits)/10.0.19045 (3693, 2009)"},
        {L"3693", L"", L"Windows 10 (64 bits)/10.0.19045"},
        {L"", L"2009", L"Windows 10 (64 bits)/10.0.19045"},
        {L"", L"", L"Windows 10 (64 bits)/10.0.19045"},
    };
    for (const Case& c : cases) {
        Platform::OsVersionReader os;
        os.m_osName = L"Windows 10 (64 bits)";
        os.m_major = 10;
        os.m_minor = 0;
        os.m_build = 19045;
        os.m_ubr = c.ubr;
        os.m_releaseId = c.releaseId;
        EXPECT_EQ(GetPlatformOsFull(os), c.full);
        EXPECT_EQ(OsVersionMajorMinor(os), L"10.0");
    }
}

TEST(PlatformInfo, DeviceModelIsReadAfreshFromTheRegistry) {
    auto registry = std::make_shared<Platform::RegistryMap>();
    // From here on registry reads meet the map; the shared pointer lets the test go on changing
    // it.
    Platform::ScopedRegistryBackend scoped(registry);
    EXPECT_EQ(GetVendorDeviceModel(), L"");  // no key

    registry->AddKey(Platform::RegRoot::LocalMachine, c_key);
    EXPECT_EQ(GetVendorDeviceModel(), L"");  // no value
    // rfind from position 0 can match only at the start, so this is a prefix test; what follows
    // the quote depends on the host.
    EXPECT_EQ(PlatformInfoText(GetPlatformInfo()).rfind(L"VendorDeviceModel '', PlatformOsName '", 0), 0u);

    registry->SetValue(Platform::RegRoot::LocalMachine, c_key, L"SystemProductName",
                       Platform::RegValue::String(L"Model A"));
    EXPECT_EQ(GetPlatformInfo().VendorDeviceModel, L"Model A");
    // The second value must show up at once, which a cached first read would prevent.
    registry->SetValue(Platform::RegRoot::LocalMachine, c_key, L"SystemProductName",
                       Platform::RegValue::String(L"Model B"));
    EXPECT_EQ(GetPlatformInfo().VendorDeviceModel, L"Model B");
}

TEST(PlatformInfo, DescriptionOfThisMachine) {
    const PlatformInfo info = GetPlatformInfo();
    EXPECT_EQ(info.PlatformOsName, L"Linux");
    const Platform::OsVersionReader os = Platform::GetOsVersionReader();
    EXPECT_EQ(info.PlatformArch, GetPlatformArchName(os.m_arch));
    EXPECT_EQ(info.PlatformOsFull, GetPlatformOsFull(os));
    // Four different letters reveal two swapped fields.
    EXPECT_EQ(PlatformInfoText({L"m", L"o", L"a", L"f"}),
              L"VendorDeviceModel 'm', PlatformOsName 'o', PlatformArch 'a', PlatformOsFull 'f'");
}

}  // namespace
