/*
 * Works out the application folder and, unless told not to, makes it exist. The constructor picks
 * the base folder, joins the profile's path to it and hands the result to CheckAndCreatePath,
 * which repeats TryCreatePath. TryCreatePath reports a failure as text, and its caller decides
 * whether that text becomes an AppPathError.
 */
#include "AppUtils/AppPaths.h"

#include <system_error>

#include <fmt/format.h>

#include "ESS/Raise.h"
#include "Platform/ShellFolders.h"
#include "Platform/Sleep.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"

namespace AppUtils {

namespace {

constexpr int c_createAttempts = 3;
constexpr std::uint32_t c_createRetryMs = 50;

[[noreturn]] void ThrowPathError(const std::string& text) {
    ESS::Throw<AppPathError>(ESS_LOCATION, Utils::Utf8ToWide(text));
}

}  // namespace

AppPaths::AppPaths(const AppProfile& profile, bool noCreate) {
    const std::filesystem::path base =
        profile.m_dataRoot.empty() ? Utils::ToFsPath(Platform::GetLocalAppDataDir()) : profile.m_dataRoot;
    if (base.empty()) ThrowPathError("appData is null");
    m_appFolder = profile.m_appPath.is_absolute() ? profile.m_appPath : base / profile.m_appPath;
    if (!noCreate) CheckAndCreatePath(m_appFolder, !profile.m_tolerateFolderErrors);
}

void CheckAndCreatePath(const std::filesystem::path& path, bool throwOnFailure) {
    if (path.empty()) ThrowPathError("path is empty");
    for (int attempt = 1; attempt <= c_createAttempts; ++attempt) {
        std::error_code ec;
        // An error of the look-up itself counts as "not there": the creation is then tried, and
        // its error is the one reported.
        if (std::filesystem::exists(path, ec) && !ec) return;
        const std::string error = TryCreatePath(path);
        if (error.empty()) return;
        if (attempt == c_createAttempts) {
            if (throwOnFailure) ThrowPathError(error);
            return;
        }
        // Reached after the first and second attempt only, so a path that keeps failing costs
        // about 100 ms of waiting.
        Platform::SleepMs(c_createRetryMs);
    }
}

std::string TryCreatePath(const std::filesystem::path& path) {
    if (path.empty()) return "Path is empty.";
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The error code decides, not the return value, which is also false when the folder was there
    // already.
    if (!ec) return {};
    return fmt::format("Unable to create path \"{}\" with error {} \"{}\"", path.string(), ec.value(), ec.message());
}

}  // namespace AppUtils
