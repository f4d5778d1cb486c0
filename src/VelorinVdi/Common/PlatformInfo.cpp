#include "VelorinVdi/Common/PlatformInfo.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Platform/LinuxImpl/RegKey.h"
#include "Platform/OsVersion.h"
#include "Utils/DelayInit.h"

namespace VelorinVdi::Common {

namespace {

const wchar_t* const c_systemInformationKey = L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation";

std::wstring UnknownKind(std::int32_t kind) { return fmt::format(L"Unknown({})", kind); }

}  // namespace

PlatformInfo GetPlatformInfo() {
    const Platform::OsVersionReader os = Platform::GetOsVersionReader();
    PlatformInfo info;
    info.VendorDeviceModel = GetVendorDeviceModel();
    info.PlatformOsName = GetPlatformOsName(os.m_osKind);
    info.PlatformArch = GetPlatformArchName(os.m_arch);
    info.PlatformOsFull = GetPlatformOsFull(os);
    return info;
}

std::wstring GetVendorDeviceModel() {
    Win32::RegKey key;
    if (!key.Open(Platform::RegRoot::LocalMachine, c_systemInformationKey, true, 0)) {
        return {};
    }
    return key.String(L"SystemProductName");
}

std::wstring GetPlatformArchName(std::int32_t archKind) {
    switch (archKind) {
        case 1: return L"AMD64";
        case 2: return L"ARM";
        case 3: return L"ARM64";
        case 4: return L"IA64";
        case 5: return L"i386";
        default: return UnknownKind(archKind);
    }
}

std::wstring GetPlatformOsName(std::int32_t osKind) {
    switch (osKind) {
        case Platform::c_osKindWindows: return L"Windows";
        case Platform::c_osKindMacOs: return L"macOS";
        case Platform::c_osKindLinux: return L"Linux";
        default: return UnknownKind(osKind);
    }
}

std::wstring OsVersionMajorMinor(const Platform::OsVersionReader& os) {
    return fmt::format(L"{}.{}", os.m_major, os.m_minor);
}

std::wstring GetPlatformOsFull(const Platform::OsVersionReader& os) {
    std::wstring text = fmt::format(L"{}/{}.{}", os.m_osName, OsVersionMajorMinor(os), os.m_build);
    if (!os.m_ubr.empty() && !os.m_releaseId.empty()) {
        text += fmt::format(L" ({}, {})", os.m_ubr, os.m_releaseId);
    }
    return text;
}

std::wstring PlatformInfoText(const PlatformInfo& info) {
    return fmt::format(L"VendorDeviceModel '{}', PlatformOsName '{}', PlatformArch '{}', PlatformOsFull '{}'",
                       info.VendorDeviceModel, info.PlatformOsName, info.PlatformArch, info.PlatformOsFull);
}

void LogBuildInfo() { ObLog::Root().Add(ObLogV2::TagImportant(), "VDI build version: {}", c_buildVersion); }

namespace {
const Utils::DelayInit::Functor g_logBuildInfo(LogBuildInfo, "VDI LogBuildInfo", 0);
}  // namespace

}  // namespace VelorinVdi::Common
