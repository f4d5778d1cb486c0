#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "AppUtils/AppConfig.h"

namespace AppUtils {

// Limits of the log folder (see the log set-up).
struct LogFilesLimits {
    std::uint32_t m_maxLogsFiles = 0;
    std::uint32_t m_maxLogsSizeMb = 0;
    std::uint32_t m_minDiskSpaceToLogMb = 0;
};

// What the application set-up is made from.
struct AppProfile {
    // Never empty.
    explicit AppProfile(const std::wstring& appPath);

    // Replaces the per-user data folder as the base of the application folder when set.
    std::filesystem::path m_dataRoot;
    // The application's folder under the base (or an absolute folder of its own).
    std::filesystem::path m_appPath;
    // A configuration file of its own; empty: "config.ini" next to the executable.
    std::filesystem::path m_configPath;
    // False: an application folder that cannot be created is an error.
    bool m_tolerateFolderErrors = true;
    // Empty: "Logs". Relative to the application folder unless absolute.
    std::filesystem::path m_logFolder;
    std::optional<LogFilesLimits> m_logLimits;
    // Level options used when the configuration gives none.
    std::string m_logLevels;
    // The module-debug marker was found.
    bool m_moduleDebug = false;
};

// The sub-path of the application folder under the per-user data folder.
inline constexpr const wchar_t* c_defaultAppPath = L"RoRorAreVazavo/Universal";

// The default profile; the module-debug marker beside the application folder gives the
// levels "R = 4".
AppProfile DefaultAppProfile();

// Whether the folder two levels above path holds a trusted entry "RoRorAreVazavoDebug" or
// "RoRorAreVazavo.Debug".
bool HasModuleDebugMarker(const std::filesystem::path& path);

// "config.ini" beside the executable, or the profile's own file; a missing file is no error.
AppConfigParams MakeConfigParams(const AppProfile& profile);

}  // namespace AppUtils
