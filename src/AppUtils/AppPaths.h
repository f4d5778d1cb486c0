#pragma once

#include <filesystem>
#include <string>

#include "AppUtils/AppProfile.h"
#include "ESS/Exceptions.h"

namespace AppUtils {

// A folder of the application that cannot be found or made.
class AppPathError : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

// The application folder: the profile's path below the data root (or the per-user data
// folder), or the path itself when absolute.
class AppPaths {
public:
    // Throws AppPathError "appData is null" without a base folder; unless noCreate, makes
    // the folder (see CheckAndCreatePath).
    AppPaths(const AppProfile& profile, bool noCreate);

    std::filesystem::path m_appFolder;
};

// Makes the folder exist, in up to three attempts 50 ms apart; after the third failure
// throws AppPathError with the reason when asked, else returns and the folder is used as
// it is. An empty path throws "path is empty".
void CheckAndCreatePath(const std::filesystem::path& path, bool throwOnFailure);

// Creates the missing folders of the path: empty on success, else the reason.
std::string TryCreatePath(const std::filesystem::path& path);

}  // namespace AppUtils
