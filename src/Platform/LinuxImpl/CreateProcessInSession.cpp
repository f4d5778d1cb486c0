#include "Platform/LinuxImpl/CreateProcessInSession.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/Pidfd.h"
#include "Utils/StringUtils.h"

namespace Win32::CreateProcessInSession {

namespace {

// Between fork and exec only async-signal-safe calls are made; everything is prepared before.
[[noreturn]] void ChildFail(int reportFd) {
    const int code = errno;
    static_cast<void>(::write(reportFd, &code, sizeof code));
    ::_exit(127);
}

void CloseFrom(unsigned first, unsigned last) {
    if (first <= last) static_cast<void>(::syscall(SYS_close_range, first, last, 0u));
}

}  // namespace

std::vector<std::string> AccountEnvironment(std::uint32_t uid, std::uint32_t session) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096, '\0');
    passwd entry{};
    passwd* found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (rc != 0) ThrowError(rc, L"CreateEnvironmentBlock");
    if (found == nullptr) ThrowError(ENOENT, L"CreateEnvironmentBlock");

    const std::string shell = found->pw_shell != nullptr && found->pw_shell[0] != '\0' ? found->pw_shell : "/bin/sh";
    std::vector<std::string> env = {
        std::string("HOME=") + found->pw_dir,
        std::string("USER=") + found->pw_name,
        std::string("LOGNAME=") + found->pw_name,
        "SHELL=" + shell,
        uid == 0 ? "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" : "PATH=/usr/local/bin:/usr/bin:/bin",
    };
    if (session != 0) env.push_back("XDG_SESSION_ID=" + std::to_string(session));
    const std::string runtimeDir = "/run/user/" + std::to_string(uid);
    struct stat st {};
    if (::stat(runtimeDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    return env;
}

ProcInfo CreateProcAsUser(const ProcessToken& token, const ProcAppArgs& args, bool visibleConsole) {
    const std::wstring context = fmt::format(L"CreateProcessAsUser '{}'", args.CommandLine());
    const Credentials& credentials = token.QueryCredentials();
    if ((token.Access() & c_tokenAssignPrimary) == 0) ThrowError(EACCES, context);

    std::vector<std::string> envText = AccountEnvironment(credentials.m_uid, credentials.m_session);
    std::vector<char*> envp;
    for (std::string& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ProcAppArgs::ArgsTempWrapper argv(args);
    if (!argv.Valid()) ThrowError(EINVAL, context);
    const std::string path = Utils::WideToUtf8(args.App());
    std::vector<gid_t> groups(credentials.m_groups.begin(), credentials.m_groups.end());
    const gid_t gid = credentials.m_gid;
    const uid_t uid = credentials.m_uid;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) ThrowLastError(context);
    const int devNull = visibleConsole ? -1 : ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (!visibleConsole && devNull < 0) {
        const int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        ThrowError(code, context);
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        if (::setsid() < 0 || ::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ChildFail(report[1]);
        }
        if (devNull >= 0 && (::dup2(devNull, 0) < 0 || ::dup2(devNull, 1) < 0 || ::dup2(devNull, 2) < 0)) ChildFail(report[1]);
        // Nothing but the standard streams and the report pipe (closed by exec) goes on.
        const auto keep = static_cast<unsigned>(report[1]);
        CloseFrom(3, keep - 1);
        CloseFrom(keep + 1, ~0u);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
        ::execve(path.c_str(), argv.Argv(), envp.data());
        ChildFail(report[1]);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (devNull >= 0) ::close(devNull);
    if (pid < 0) {
        ::close(report[0]);
        ThrowError(forkError, context);
    }

    int childError = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ThrowError(childError, context);
    }
    const int pidfd = details::PidfdOpen(pid);
    if (pidfd < 0) {
        const int code = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ThrowError(code, context);
    }
    return ProcInfo(pidfd, pid);
}

}  // namespace Win32::CreateProcessInSession
