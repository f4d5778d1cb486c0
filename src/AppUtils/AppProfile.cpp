/*
 * Builds the default profile and turns a profile into configuration parameters. DefaultAppProfile
 * sets the data root first, because the application folder, and with it the place searched for the
 * debug marker, depends on it.
 */
#include "AppUtils/AppProfile.h"

#include "AppUtils/AppPaths.h"
#include "AppUtils/TrustedMarker.h"
#include "ESS/Assert.h"
#include "Platform/OsVersion.h"
#include "Utils/ExeName.h"
#include "Utils/FileSystem.h"

namespace AppUtils {

namespace {

// A host whose files live in a Linux-compatibility tree.
constexpr std::int32_t c_osKindCompatLinux = 4;

}  // namespace

AppProfile::AppProfile(const std::wstring& appPath) : m_appPath(Utils::ToFsPath(appPath)) {
    ESS_ASSERT(!m_appPath.empty());
}

AppProfile DefaultAppProfile() {
    AppProfile profile(c_defaultAppPath);
    if (Platform::GetOsVersionReader().m_osKind == c_osKindCompatLinux) {
        profile.m_dataRoot = "/compat/linux/var/log/orbivoxapp/";
        profile.m_logLimits = LogFilesLimits{20, 60, 0};
    }
    // With noCreate true the folder is only computed; AppSetup's own AppPaths makes it later.
    const AppPaths paths(profile, true);
    if (HasModuleDebugMarker(paths.m_appFolder)) {
        profile.m_logLevels = "R = 4";
        profile.m_moduleDebug = true;
    }
    return profile;
}

bool HasModuleDebugMarker(const std::filesystem::path& path) {
    // For "/data/RoRorAreVazavo/Universal" this gives "/data"; a short relative path such as "a/b"
    // gives an empty path, hence the check below.
    const std::filesystem::path folder = path.parent_path().parent_path();
    if (folder.empty()) return false;
    for (const char* name : {"RoRorAreVazavoDebug", "RoRorAreVazavo.Debug"}) {
        const std::filesystem::path marker = folder / name;
        // The first name that exists settles the answer: if TrustedMarkerExists refuses it, the
        // second name is not tried.
        if (MarkerEntryExists(marker)) return TrustedMarkerExists(marker);
    }
    return false;
}

AppConfigParams MakeConfigParams(const AppProfile& profile) {
    AppConfigParams params;
    params.m_fileName = profile.m_configPath.empty() ? L"config.ini" : Utils::FsPathToWide(profile.m_configPath);
    params.m_defaultDir = Utils::ExeName::GetDir();
    params.m_mustExist = false;
    return params;
}

}  // namespace AppUtils
