#include "Platform/ChildSpawn.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "ESS/Assert.h"
#include "Platform/ArgvPointers.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/Pidfd.h"
#include "Platform/LinuxImpl/PollWait.h"
#include "Platform/RetryOnEintr.h"
#include "Platform/UniqueFd.h"

extern char** environ;

namespace Platform {

namespace {

SpawnResult Failed(int code) { return SpawnResult(SpawnError{code}, ESS_LOCATION); }

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The descriptor renumbered above 2 (close-on-exec), so that the child can fill its standard
// streams without overwriting it; empty (errno set) when it cannot be.
UniqueFd AboveStandardStreams(UniqueFd fd) {
    if (!fd || fd.Get() > 2) return fd;
    return UniqueFd(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 3));
}

// Everything the child needs, made before the fork: between fork and exec only
// async-signal-safe calls run, and nothing is allocated.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* folder = nullptr;
    const ChildAccount* account = nullptr;
    bool newSession = false;
    bool nullStreams = false;
    int devNull = -1;
    int stdFds[3] = {-1, -1, -1};
    int report = -1;
    int maxFd = 0;
    std::optional<int> nice;  // this process's, which the child takes on
    std::optional<int> policy;  // this process's scheduling policy, likewise
};

// The reason goes to the parent through the report pipe.
[[noreturn]] void ChildFail(int report) {
    const int code = errno;
    static_cast<void>(::write(report, &code, sizeof code));
    ::_exit(127);
}

bool CloseRange(unsigned first, unsigned last) {
    return first > last || ::syscall(SYS_close_range, first, last, 0u) == 0;
}

// The report pipe stays open until exec closes it.
void CloseAllAbove2Except(int keep, int maxFd) {
    const auto kept = static_cast<unsigned>(keep);
    if (CloseRange(3, kept - 1) && CloseRange(kept + 1, UINT_MAX)) return;
    // A raw close on purpose: this runs in the child between fork and exec, where only
    // async-signal-safe calls may run, and it closes numbers nobody here holds (whatever
    // the parent's other threads left open); a failure for a number that is not open is
    // expected and harmless.
    for (int fd = 3; fd < maxFd; ++fd) {
        if (fd != keep) ::close(fd);
    }
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
    // The child inherits the nice and the scheduling policy of the thread that forked, which
    // may be a message thread below normal priority or one that waits its turn when it wakes
    // (batch); a process started anywhere in this one runs as the process does (batch only
    // where the spec keeps it). Before the account changes, while lowering the nice is still
    // allowed; refused, the child keeps what it inherited. The policy first: setting it keeps the nice.
    if (plan.policy) {
        const sched_param none{};
        static_cast<void>(::sched_setscheduler(0, *plan.policy, &none));
    }
    if (plan.nice) static_cast<void>(::setpriority(PRIO_PROCESS, 0, *plan.nice));
    if (plan.newSession && ::setsid() < 0) ChildFail(plan.report);
    for (int fd = 0; fd <= 2; ++fd) {
        // The given descriptors lie above 2, so no stream is overwritten before it is copied.
        if (plan.stdFds[fd] >= 0) {
            if (::dup2(plan.stdFds[fd], fd) < 0) ChildFail(plan.report);
            continue;
        }
        const bool closed = ::fcntl(fd, F_GETFD) < 0;
        if (plan.devNull >= 0 && (plan.nullStreams || closed) && ::dup2(plan.devNull, fd) < 0) ChildFail(plan.report);
    }
    CloseAllAbove2Except(plan.report, plan.maxFd);
    if (plan.account != nullptr) {
        const ChildAccount& a = *plan.account;
        if (::setgroups(a.m_groups.size(), a.m_groups.data()) != 0 || ::setgid(a.m_gid) != 0 || ::setuid(a.m_uid) != 0) {
            ChildFail(plan.report);
        }
    }
    if (plan.folder != nullptr && ::chdir(plan.folder) != 0) ChildFail(plan.report);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    // Refused for the signals that cannot be caught; those keep their default anyway.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    ChildFail(plan.report);
}

// The error number the child reported, or 0 once exec has closed the pipe.
int ReadChildReport(int fd) {
    int code = 0;
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, &code, sizeof code); });
    return n == static_cast<ssize_t>(sizeof code) ? code : 0;
}

void ReapNow(pid_t pid) { static_cast<void>(RetryOnEintr([&] { return ::waitpid(pid, nullptr, 0); })); }

}  // namespace

std::wstring SpawnError::ToWString() const { return Win32::FormatSystemMessage(static_cast<std::uint32_t>(m_code)); }

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> texts;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) texts.emplace_back(*e);
    return texts;
}

SpawnResult SpawnChild(const ChildSpec& spec) {
    std::vector<std::string> argvTexts = spec.m_argv.empty() ? std::vector<std::string>{spec.m_program.native()} : spec.m_argv;
    std::vector<std::string> envTexts = spec.m_env;
    bool nul = HasNul(spec.m_program.native()) || HasNul(spec.m_folder.native());
    for (const std::string& text : argvTexts) nul = nul || HasNul(text);
    for (const std::string& text : envTexts) nul = nul || HasNul(text);
    if (nul) return Failed(EINVAL);
    const std::vector<char*> argv = ArgvPointers(argvTexts);
    const std::vector<char*> envp = ArgvPointers(envTexts);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Failed(errno);
    // Both ends above 2 even when this process runs with its standard streams closed.
    UniqueFd reportIn = AboveStandardStreams(UniqueFd(pipeFds[0]));
    const int readError = errno;
    UniqueFd reportOut = AboveStandardStreams(UniqueFd(pipeFds[1]));
    if (!reportIn) return Failed(readError);
    if (!reportOut) return Failed(errno);
    UniqueFd devNull = AboveStandardStreams(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (spec.m_nullStreams && !devNull) return Failed(errno);
    // Copies above 2 (close-on-exec): a given 0, 1 or 2 would be overwritten by the dup2
    // of a lower stream in the child before its own turn comes.
    UniqueFd stdFds[3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (spec.m_stdFds[i] < 0) continue;
        stdFds[i] = UniqueFd(::fcntl(spec.m_stdFds[i], F_DUPFD_CLOEXEC, 3));
        if (!stdFds[i]) return Failed(errno);
    }

    ChildPlan plan;
    plan.program = spec.m_program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.folder = spec.m_folder.empty() ? nullptr : spec.m_folder.c_str();
    plan.account = spec.m_account ? &*spec.m_account : nullptr;
    plan.newSession = spec.m_newSession;
    plan.nullStreams = spec.m_nullStreams;
    plan.devNull = devNull.Get();
    for (std::size_t i = 0; i < 3; ++i) plan.stdFds[i] = stdFds[i].Get();
    plan.report = reportOut.Get();
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    plan.maxFd = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) : 65536;
    errno = 0;
    const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (errno == 0) plan.nice = processNice;
    // Only the policies without a static priority, which the child can take with none; batch
    // only where asked for (ChildSpec::m_keepBatch).
    const int processPolicy = ::sched_getscheduler(::getpid());
    if (processPolicy == SCHED_BATCH && !spec.m_keepBatch) {
        plan.policy = SCHED_OTHER;
    } else if (processPolicy == SCHED_OTHER || processPolicy == SCHED_BATCH || processPolicy == SCHED_IDLE) {
        plan.policy = processPolicy;
    }

    // No handler of this process may run in the child before it resets them all.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) RunChild(plan);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    reportOut.Reset();
    devNull.Reset();
    for (UniqueFd& fd : stdFds) fd.Reset();
    if (pid < 0) return Failed(forkError);

    if (const int childError = ReadChildReport(reportIn.Get()); childError != 0) {
        ReapNow(pid);
        return Failed(childError);
    }
    UniqueFd pidfd(Win32::details::PidfdOpen(pid));
    if (!pidfd) {
        // Without a descriptor the child could be neither waited for nor ended safely.
        const int code = errno;
        ::kill(pid, SIGKILL);
        ReapNow(pid);
        return Failed(code);
    }
    return Win32::ProcInfo(pidfd.Release(), pid);
}

std::optional<ChildExit> WaitChildExit(const Win32::ProcInfo& child, std::uint32_t timeoutMs) {
    ESS_ASSERT(child.ProcessHandle() >= 0);
    pollfd p{child.ProcessHandle(), POLLIN, 0};
    if (Win32::details::PollFor(&p, 1, timeoutMs) <= 0) return std::nullopt;
    siginfo_t info{};
    const auto pidfd = static_cast<id_t>(child.ProcessHandle());
    if (RetryOnEintr([&] { return ::waitid(P_PIDFD, pidfd, &info, WEXITED | WNOHANG); }) != 0) return std::nullopt;
    if (info.si_pid == 0) return std::nullopt;
    return ChildExit{info.si_code != CLD_EXITED, info.si_status};
}

}  // namespace Platform
