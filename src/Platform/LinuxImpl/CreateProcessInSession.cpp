/*
 * Builds a login-like environment for an account and starts a program under it in a new session.
 * CreateProcAsUser checks the token's rights and account first, then has AccountEnvironment read
 * the user database and choose a runtime folder, fills a ChildSpec and hands it to SpawnChild.
 * Failures on the way are thrown, so a returned ProcInfo stands for a child that was started.
 */
#include "Platform/LinuxImpl/CreateProcessInSession.h"

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "Platform/ChildSpawn.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/RuntimeFolder.h"
#include "Utils/StringUtils.h"

namespace Win32::CreateProcessInSession {

namespace {

// Candidates are tried in order: the existing /run/user folder, then one made by root, then this
// process's own. An empty result leaves XDG_RUNTIME_DIR out of the environment.
std::optional<std::string> RuntimeFolderFor(uid_t uid, gid_t gid) {
    const std::string own = "/run/user/" + std::to_string(uid);
    struct stat st {};
    // A folder of that name counts only when uid owns it; a plain file or another account's folder
    // falls through to the next candidate.
    if (::stat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) return own;
    // Root keeps its objects in its own folder whatever it is given.
    if (uid == 0) return std::nullopt;
    const uid_t self = ::geteuid();
    if (self == 0) {
        const std::filesystem::path made = Platform::MakeAccountRuntimeFolder(uid, gid);
        if (made.empty()) {
            const std::filesystem::path name = Platform::c_accountRuntimeBase / std::to_string(uid);
            ThrowError(errno, Utils::Utf8ToWide("XDG_RUNTIME_DIR " + name.string()));
        }
        return made.string();
    }
    if (self == uid) {
        const std::filesystem::path ours = Platform::AccountRuntimeFolder();
        if (!ours.empty()) return ours.string();
    }
    return std::nullopt;
}

// The user database's entry of uid into entry, its texts in buffer: found is null when there is
// none. Returns the name service's error code (0: it answered).
int ReadAccountEntry(uid_t uid, passwd& entry, std::string& buffer, passwd*& found) {
    // The hint is only a first size, and sysconf may give -1 for no limit known; 4096 is used
    // then.
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.assign(hint > 0 ? static_cast<std::size_t>(hint) : 4096, '\0');
    found = nullptr;
    int rc = 0;
    // ERANGE means the texts did not fit. The buffer doubles until it reaches 1 MiB: from 4096
    // that is eight doublings, and ERANGE from the try at 1048576 is returned to the caller.
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    return rc;
}

}  // namespace

// Needs only found, so the entry and its buffer may end with the call.
std::optional<bool> AccountHasEntry(std::uint32_t uid) {
    passwd entry{};
    std::string buffer;
    passwd* found = nullptr;
    if (ReadAccountEntry(uid, entry, buffer, found) != 0) return std::nullopt;
    return found != nullptr;
}

std::vector<std::string> AccountEnvironment(const Credentials& credentials) {
    const std::uint32_t uid = credentials.m_uid;
    passwd entry{};
    std::string buffer;
    // The entry's strings point into buffer, which must stay alive and unchanged until the last of
    // them is copied into env.
    passwd* found = nullptr;
    const int rc = ReadAccountEntry(uid, entry, buffer, found);
    if (rc != 0) ThrowError(rc, L"CreateEnvironmentBlock");
    // The lookup reports a missing account as success with a null entry, so ENOENT is supplied
    // here.
    if (found == nullptr) ThrowError(ENOENT, L"CreateEnvironmentBlock");

    // An empty shell field in the user database stands for /bin/sh.
    const std::string shell = found->pw_shell != nullptr && found->pw_shell[0] != '\0' ? found->pw_shell : "/bin/sh";
    std::vector<std::string> env = {
        std::string("HOME=") + found->pw_dir,
        std::string("USER=") + found->pw_name,
        std::string("LOGNAME=") + found->pw_name,
        "SHELL=" + shell,
        uid == 0 ? "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" : "PATH=/usr/local/bin:/usr/bin:/bin",
    };
    if (credentials.m_session != 0) env.push_back("XDG_SESSION_ID=" + std::to_string(credentials.m_session));
    if (const std::optional<std::string> runtime = RuntimeFolderFor(uid, found->pw_gid)) {
        env.push_back("XDG_RUNTIME_DIR=" + *runtime);
    }
    env.insert(env.end(), credentials.m_sessionDisplay.begin(), credentials.m_sessionDisplay.end());
    return env;
}

ProcInfo CreateProcAsUser(const ProcessToken& token, const ProcAppArgs& args, bool visibleConsole, int passedFd) {
    const std::wstring context = fmt::format(L"CreateProcessAsUser '{}'", args.CommandLine());
    const Credentials& credentials = token.QueryCredentials();
    // Checked before the user database is read or a child started, so a refused token has no side
    // effects.
    if ((token.Access() & c_tokenAssignPrimary) == 0) ThrowError(EACCES, context);
    // Only root may take on another account's ids; another account runs the program as
    // itself (it may not set its groups), and only for its own account.
    const uid_t self = ::geteuid();
    if (self != 0 && credentials.m_uid != self) ThrowError(EPERM, context);

    Platform::ChildSpec childSpec;
    childSpec.m_program = Utils::WideToUtf8(args.App());
    childSpec.m_argv = args.ArgvTexts();
    childSpec.m_env = AccountEnvironment(credentials);
    // Without root m_account stays empty, and the child then skips the calls that set groups, gid
    // and uid, which would fail with EPERM.
    if (self == 0) {
        childSpec.m_account = Platform::ChildAccount{credentials.m_uid, credentials.m_gid,
                                                std::vector<gid_t>(credentials.m_groups.begin(), credentials.m_groups.end())};
    }
    childSpec.m_newSession = true;
    childSpec.m_nullStreams = !visibleConsole;
    childSpec.m_passedFd = passedFd;
    // A session's own process carries the session's work as this one does.
    childSpec.m_keepBatch = true;
    // The result also covers failures inside the child up to exec, such as a program that does not
    // exist, which arrive here as its errno.
    Platform::SpawnResult child = Platform::SpawnChild(childSpec);
    if (!child) ThrowError(child.Err().m_code, context);
    return std::move(*child);
}

}  // namespace Win32::CreateProcessInSession
