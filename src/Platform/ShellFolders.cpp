#include "Platform/ShellFolders.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "Platform/SystemInfo.h"
#include "Utils/DebugLogFile.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"

extern char** environ;

namespace fs = std::filesystem;

namespace Platform {

namespace {

constexpr const char* c_openers[] = {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open"};
constexpr std::chrono::milliseconds c_openerFailWindow{3000};

std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// An absolute path from the variable, or nothing.
std::optional<fs::path> AbsoluteFromEnv(const details::FolderEnvironment& env, const char* name) {
    if (!env.m_getenv) return std::nullopt;
    const auto value = env.m_getenv(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
}

fs::path WithoutTrailingSeparators(fs::path path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool IsDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::wstring SystemText(int error) {
    char buffer[256] = {};
    const char* text = ::strerror_r(error, buffer, sizeof(buffer));
    return Utils::AnsiToWide(text != nullptr ? text : "");
}

bool Fail(const std::wstring& reason, std::wstring* pError) {
    Utils::DebugLogFile::Write(L"ShellExecuteExW completed with error: " + reason, false);
    if (pError != nullptr) *pError = reason;
    return false;
}

int OpenPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The child's exit status when it ended within the window, nothing while it still runs
// (it is then reaped in the background: no child is ever left a zombie).
std::optional<int> WaitBriefly(pid_t pid, std::chrono::milliseconds window) {
    const int pidFd = OpenPidFd(pid);
    if (pidFd >= 0) {
        struct pollfd pfd {};
        pfd.fd = pidFd;
        pfd.events = POLLIN;
        int ready = 0;
        do {
            ready = ::poll(&pfd, 1, static_cast<int>(window.count()));
        } while (ready < 0 && errno == EINTR);
        ::close(pidFd);
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::thread([pid] {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

}  // namespace

namespace details {

FolderEnvironment CurrentFolderEnvironment() {
    FolderEnvironment env;
    env.m_root = ::geteuid() == 0;
    env.m_getenv = &GetEnv;
    env.m_accountHome = &AccountHomeDir;
    return env;
}

bool EnsurePrivateDir(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

fs::path UserProfileDir(const FolderEnvironment& env) {
    if (const auto home = AbsoluteFromEnv(env, "HOME")) return WithoutTrailingSeparators(*home);
    const std::string accountHome = env.m_accountHome ? env.m_accountHome() : std::string();
    if (!accountHome.empty() && accountHome.front() == '/') return WithoutTrailingSeparators(accountHome);
    return {};
}

fs::path LocalAppDataDir(const FolderEnvironment& env) {
    if (env.m_root) return EnsurePrivateDir(env.m_rootDataDir) ? env.m_rootDataDir : fs::path();
    if (const auto dataHome = AbsoluteFromEnv(env, "XDG_DATA_HOME")) return WithoutTrailingSeparators(*dataHome);
    const fs::path home = UserProfileDir(env);
    if (home.empty()) return {};
    return home / ".local" / "share";
}

fs::path LocalTempDir(const FolderEnvironment& env) {
    // The data folder lookup never asks for the temporary folder, so this cannot recurse.
    const fs::path appData = LocalAppDataDir(env);
    if (!Utils::PathExists(appData)) return {};
    const fs::path temp = appData / "Temp";
    return Utils::EnsureDirExists(temp) ? temp : fs::path();
}

fs::path TempDir(const FolderEnvironment& env) {
    fs::path candidate = "/tmp";
    if (env.m_getenv) {
        if (const auto tmpDir = env.m_getenv("TMPDIR"); tmpDir && !tmpDir->empty()) candidate = *tmpDir;
    }
    if (candidate.is_absolute() && IsDirectory(candidate)) return WithoutTrailingSeparators(candidate);
    return LocalTempDir(env);
}

bool ShellOpenWith(const fs::path& opener, const std::wstring& file, const std::wstring& parameters,
                   std::wstring* pError, std::chrono::milliseconds failWindow) {
    if (!parameters.empty()) return Fail(L"parameters cannot be passed through xdg-open", pError);
    const fs::path path = Utils::ToFsPath(file);
    if (!Utils::PathExists(path)) return Fail(SystemText(ENOENT), pError);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    const fs::path folder = path.parent_path();
    if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::string program = opener.filename().native();
    std::string argument = path.native();
    char* argv[] = {program.data(), argument.data(), nullptr};
    // The opener starts with default signal handling and nothing blocked, whatever this
    // process does with its signals.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes, &signals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, opener.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return Fail(Utils::AnsiToWide(opener.native()) + L": " + SystemText(spawned), pError);

    const std::optional<int> status = WaitBriefly(pid, failWindow);
    if (!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) return true;
    if (WIFEXITED(*status)) {
        return Fail(Utils::AnsiToWide(program) + L" exited with code " + std::to_wstring(WEXITSTATUS(*status)), pError);
    }
    return Fail(Utils::AnsiToWide(program) + L" ended by signal " + std::to_wstring(WTERMSIG(*status)), pError);
}

}  // namespace details

std::wstring GetLocalAppDataDir() { return Utils::FsPathToWide(details::LocalAppDataDir(details::CurrentFolderEnvironment())); }

std::wstring GetTempDir() { return Utils::FsPathToWide(details::TempDir(details::CurrentFolderEnvironment())); }

std::wstring GetLocalTempDir() { return Utils::FsPathToWide(details::LocalTempDir(details::CurrentFolderEnvironment())); }

std::wstring GetUserProfileDir() { return Utils::FsPathToWide(details::UserProfileDir(details::CurrentFolderEnvironment())); }

bool ShellOpen(const std::wstring& file, const std::wstring& parameters, std::wstring* pError) {
    for (const char* opener : c_openers) {
        if (::access(opener, X_OK) == 0) return details::ShellOpenWith(opener, file, parameters, pError, c_openerFailWindow);
    }
    return Fail(L"xdg-open: " + SystemText(ENOENT), pError);
}

}  // namespace Platform
