#pragma once

#include <memory>
#include <string>

#include "AppUtils/AppConfig.h"
#include "AppUtils/AppPaths.h"
#include "AppUtils/AppProfile.h"
#include "AppUtils/LogSetup.h"
#include "Utils/AppEntry.h"

namespace ObLogV2 {
class Log;
}

namespace AppUtils {

// What a run mode may change of the default profile.
struct AppProfileOverride {
    // A configuration file of its own; empty: "config.ini" beside the executable.
    std::wstring m_configPath;
};

// The process-wide set-up: profile, configuration and application folder. Made once,
// read-only afterwards, never destroyed.
class AppSetup {
public:
    explicit AppSetup(const AppProfile& profile);
    AppSetup(const AppSetup&) = delete;
    AppSetup& operator=(const AppSetup&) = delete;

    const AppProfile m_profile;
    const AppConfig m_config;
    const AppPaths m_paths;
    // What the log set-up made: kept, so that a configured UDP direction lives as long as
    // the process.
    LogSetupInfo m_logSetup;
};

// The set-up could not be made (a configuration the program cannot run with, a folder it
// cannot use, a runtime folder's name another account took first: the line of
// Platform::AccountRuntimeFolderProblem); the text says why. Asking again after such a
// failure gives it again.
class AppSetupError : public Utils::AppEntry::StartError {
public:
    using Utils::AppEntry::StartError::StartError;
};

// Makes the set-up with the override; must be the first request for it ("!g_created").
// Throws AppSetupError.
const AppSetup& AppSetupInit(const AppProfileOverride& override);
// The set-up, made without override by the first call. Throws AppSetupError.
AppSetup* AppSetupInstance();
const AppConfig& AppConfigInstance();

// The start-up node "R.Loading".
ObLogV2::Log& LoadingLog();

}  // namespace AppUtils
