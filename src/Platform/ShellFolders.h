#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Platform {

// Where the program may write its files.

// The per-user data folder: $XDG_DATA_HOME (when absolute), else ~/.local/share. A process
// running as root (the system account here) gets the private folder /var/lib/velorin-vdi
// instead, created when missing, owned by root with mode 0700. Empty when there is none.
std::wstring GetLocalAppDataDir();
// $TMPDIR, or /tmp, when it is an existing folder; otherwise GetLocalTempDir().
std::wstring GetTempDir();
// The "Temp" folder inside the per-user data folder, created when missing; empty when
// the data folder does not exist or the folder cannot be made.
std::wstring GetLocalTempDir();
// The user's home folder ($HOME, else the account's); empty when unknown.
std::wstring GetUserProfileDir();

// Opens the file with its associated program through xdg-open (started directly, in the
// file's folder, and not waited for beyond a short check that it did not fail). On
// failure writes "ShellExecuteExW completed with error: " and the reason to the early
// debug log, puts the reason into *pError when given, and returns false. xdg-open takes
// no parameters: non-empty parameters are refused.
[[nodiscard]] bool ShellOpen(const std::wstring& file, const std::wstring& parameters, std::wstring* pError);

namespace details {

constexpr const char* c_rootDataDir = "/var/lib/velorin-vdi";

// What the folder lookups depend on, so that they can be checked with any values.
struct FolderEnvironment {
    bool m_root = false;
    std::function<std::optional<std::string>(const char* name)> m_getenv;
    std::function<std::string()> m_accountHome;  // the home folder in the account database
    std::filesystem::path m_rootDataDir = c_rootDataDir;
};

FolderEnvironment CurrentFolderEnvironment();
std::filesystem::path LocalAppDataDir(const FolderEnvironment& env);
std::filesystem::path TempDir(const FolderEnvironment& env);
std::filesystem::path LocalTempDir(const FolderEnvironment& env);
std::filesystem::path UserProfileDir(const FolderEnvironment& env);

// Makes sure the folder exists as a real folder (not a link) of the process's user with
// no access for others (mode 0700, tightened when wider); false when it cannot.
[[nodiscard]] bool EnsurePrivateDir(const std::filesystem::path& path);

// ShellOpen with a given opener program (absolute path) and the time it may take to fail.
[[nodiscard]] bool ShellOpenWith(const std::filesystem::path& opener, const std::wstring& file, const std::wstring& parameters,
                   std::wstring* pError, std::chrono::milliseconds failWindow);

}  // namespace details

}  // namespace Platform
