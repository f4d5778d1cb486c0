#pragma once

#include <cstdint>
#include <string>

#include "AppUtils/BuildVersion.h"

namespace Platform {
struct OsVersionReader;
}

namespace VelorinVdi::Common {

// The bridge's build version, as the desktop application sees it in "app_ver": the program's
// own version, which "--version" prints.
inline constexpr const char* c_buildVersion = AppUtils::c_version;

// What the bridge runs on, read afresh on every call.
struct PlatformInfo {
    std::wstring VendorDeviceModel;  // the machine's product name; empty when unreadable
    std::wstring PlatformOsName;
    std::wstring PlatformArch;
    std::wstring PlatformOsFull;
};

PlatformInfo GetPlatformInfo();
// The product name from the program's registry (on Linux the DMI product_name).
std::wstring GetVendorDeviceModel();
// The name of an architecture kind of the OS version record; "Unknown(<kind>)" otherwise.
std::wstring GetPlatformArchName(std::int32_t archKind);
// The name of an OS kind of the OS version record; "Unknown(<kind>)" otherwise.
std::wstring GetPlatformOsName(std::int32_t osKind);
// "<name>/<major>.<minor>.<build>", then " (<update build>, <release id>)" when both are known.
std::wstring GetPlatformOsFull(const Platform::OsVersionReader& os);
std::wstring OsVersionMajorMinor(const Platform::OsVersionReader& os);
// "VendorDeviceModel '..', PlatformOsName '..', PlatformArch '..', PlatformOsFull '..'".
std::wstring PlatformInfoText(const PlatformInfo& info);

// Logs the build version on the root log node (also done once at start-up).
void LogBuildInfo();

}  // namespace VelorinVdi::Common
