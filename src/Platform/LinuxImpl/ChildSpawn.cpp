#include "Platform/ChildSpawn.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "ESS/Assert.h"
#include "Platform/ArgvPointers.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/Pidfd.h"
#include "Platform/LinuxImpl/PollWait.h"
#include "Platform/LinuxImpl/ProcFiles.h"
#include "Platform/RetryOnEintr.h"
#include "Platform/UniqueFd.h"

extern char** environ;

namespace Platform {

namespace {

SpawnResult Failed(int code) { return SpawnResult(SpawnError{code}, ESS_LOCATION); }

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The descriptor renumbered to lowest or above (close-on-exec), so that the child can fill its
// standard streams (and descriptor 3, when it is passed one) without overwriting it; empty
// (errno set) when it cannot be.
UniqueFd AboveStandardStreams(UniqueFd fd, int lowest = 3) {
    if (!fd || fd.Get() >= lowest) return fd;
    return UniqueFd(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, lowest));
}

// Everything the child needs, made before it starts: the child shares this process's memory
// until it runs the program, so between the start and exec it makes raw system calls only
// (no library call that takes a lock, allocates or keeps state, sanitizers' included) and
// writes nothing but its own stack and the error below.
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
    int passed = -1;  // becomes descriptor 3
    int report = -1;
    int maxFd = 0;
    std::optional<int> nice;  // this process's, which the child takes on
    std::optional<int> policy;  // this process's scheduling policy, likewise
};

long Sys(long number, long a = 0, long b = 0, long c = 0, long d = 0) { return ::syscall(number, a, b, c, d); }

// The reason goes to the parent through the report pipe.
[[noreturn]] void ChildFail(int report) {
    const int code = errno;
    Sys(SYS_write, report, reinterpret_cast<long>(&code), sizeof code);
    for (;;) Sys(SYS_exit_group, 127);
}

bool CloseRange(unsigned first, unsigned last) { return first > last || Sys(SYS_close_range, first, last, 0) == 0; }

// The report pipe (above first) stays open until exec closes it.
void CloseAllFromExcept(int first, int keep, int maxFd) {
    const auto kept = static_cast<unsigned>(keep);
    if (CloseRange(static_cast<unsigned>(first), kept - 1) && CloseRange(kept + 1, UINT_MAX)) return;
    // Numbers nobody here holds (whatever the parent's other threads left open) are closed
    // too; a failure for a number that is not open is expected and harmless.
    for (int fd = first; fd < maxFd; ++fd) {
        if (fd != keep) Sys(SYS_close, fd);
    }
}

// The kernel's own form of a signal action (its mask is 64 bits).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

// The library's account calls change every thread's credentials (signalling them all): the
// child, which shares the parent's memory, changes its own only.
bool TakeAccount(const ChildAccount& a) {
    return Sys(SYS_setgroups, static_cast<long>(a.m_groups.size()), reinterpret_cast<long>(a.m_groups.data())) == 0 &&
           Sys(SYS_setgid, a.m_gid) == 0 && Sys(SYS_setuid, a.m_uid) == 0;
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
    // The child inherits the nice and the scheduling policy of the thread that started it,
    // which may be a message thread below normal priority or one that waits its turn when it
    // wakes (batch); a process started anywhere in this one runs as the process does (batch
    // only where its ChildSpec keeps it). Before the account changes, while lowering the nice
    // is still allowed; refused, the child keeps what it inherited. The policy first: setting
    // it keeps the nice.
    if (plan.policy) {
        const sched_param none{};
        Sys(SYS_sched_setscheduler, 0, *plan.policy, reinterpret_cast<long>(&none));
    }
    if (plan.nice) Sys(SYS_setpriority, PRIO_PROCESS, 0, *plan.nice);
    if (plan.newSession && Sys(SYS_setsid) < 0) ChildFail(plan.report);
    for (int fd = 0; fd <= 2; ++fd) {
        // The given descriptors lie above 2, so no stream is overwritten before it is copied.
        if (plan.stdFds[fd] >= 0) {
            if (Sys(SYS_dup3, plan.stdFds[fd], fd, 0) < 0) ChildFail(plan.report);
            continue;
        }
        const bool closed = Sys(SYS_fcntl, fd, F_GETFD) < 0;
        if (plan.devNull >= 0 && (plan.nullStreams || closed) && Sys(SYS_dup3, plan.devNull, fd, 0) < 0) {
            ChildFail(plan.report);
        }
    }
    // Every descriptor of the plan lies above 3 when one is passed: nothing is overwritten.
    if (plan.passed >= 0 && Sys(SYS_dup3, plan.passed, 3, 0) < 0) ChildFail(plan.report);
    CloseAllFromExcept(plan.passed >= 0 ? 4 : 3, plan.report, plan.maxFd);
    if (plan.account != nullptr && !TakeAccount(*plan.account)) ChildFail(plan.report);
    if (plan.folder != nullptr && Sys(SYS_chdir, reinterpret_cast<long>(plan.folder)) != 0) ChildFail(plan.report);
    const KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
    // Refused for the signals that cannot be caught; those keep their default anyway.
    for (int sig = 1; sig < NSIG; ++sig) {
        Sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, sizeof dfl.mask);
    }
    const std::uint64_t none = 0;
    Sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none);
    Sys(SYS_execve, reinterpret_cast<long>(plan.program), reinterpret_cast<long>(plan.argv),
        reinterpret_cast<long>(plan.envp));
    ChildFail(plan.report);
}

// Starts the child and returns once it runs the program or has failed (its pid, or -1 with
// errno). It shares this process's memory until then, and this thread waits meanwhile: a
// copy of the address space (fork's) would cost every start the copying of the page tables,
// with every other thread's faults waiting, and each of them a fault per page it writes
// afterwards. Under a sanitizer, whose runtime keeps state the child would change, it forks.
pid_t StartChild(const ChildPlan& plan) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const pid_t pid = ::fork();
    if (pid == 0) RunChild(plan);
    return pid;
#else
    constexpr auto runOnItsStack = [](void* plan) -> int { RunChild(*static_cast<const ChildPlan*>(plan)); };
    constexpr std::size_t c_stackBytes = 64 * 1024;  // a few frames of raw system calls
    void* stack = ::mmap(nullptr, c_stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    const pid_t pid = ::clone(runOnItsStack, static_cast<char*>(stack) + c_stackBytes,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ChildPlan*>(&plan));
    const int cloneError = errno;
    ::munmap(stack, c_stackBytes);
    errno = cloneError;
    return pid;
#endif
}

// A thread at the process's nice and policy, made at the start (KeepChildStarter), that
// starts the children a thread with a higher nice asks for where the child could not lower
// its nice again: a child inherits the nice of the thread it is started from, and only a
// privileged process (or one whose nice limit allows it) may lower a nice. Its signals are
// blocked, as StartChild needs them; one start at a time.
class ChildStarter {
public:
    static ChildStarter*& Instance() {
        static ChildStarter* starter = nullptr;
        return starter;
    }

    ChildStarter() {
        std::thread([this] { Run(); }).detach();  // lives as long as the process
    }

    // StartChild on the starter's thread: the pid, or -1 with errno.
    pid_t Start(const ChildPlan& plan) {
        const std::lock_guard<std::mutex> turn(m_turn);
        std::unique_lock<std::mutex> lock(m_lock);
        m_job = &plan;
        m_done = false;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return m_done; });
        errno = m_error;
        return m_pid;
    }

private:
    void Run() {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_job != nullptr; });
            m_pid = StartChild(*m_job);
            m_error = errno;
            m_job = nullptr;
            m_done = true;
            m_wake.notify_all();
        }
    }

    std::mutex m_turn;  // one caller at a time
    std::mutex m_lock;
    std::condition_variable m_wake;
    const ChildPlan* m_job = nullptr;
    bool m_done = false;
    pid_t m_pid = -1;
    int m_error = 0;
};

// A child started from the calling thread would run at its nice, above the process's, and
// could not lower it: the starter starts it instead, where there is one.
bool NeedsStarter(const ChildPlan& plan) {
    if (ChildStarter::Instance() == nullptr || !plan.nice || ::geteuid() == 0) return false;
    errno = 0;
    const int threadNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno != 0 || threadNice <= *plan.nice) return false;
    rlimit limit{};
    return ::getrlimit(RLIMIT_NICE, &limit) != 0 ||
           (limit.rlim_cur != RLIM_INFINITY && 20 - static_cast<long>(limit.rlim_cur) > *plan.nice);
}

// The error number the child reported, or 0 once exec has closed the pipe.
int ReadChildReport(int fd) {
    int code = 0;
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, &code, sizeof code); });
    return n == static_cast<ssize_t>(sizeof code) ? code : 0;
}

// The end of the environment in the child's memory as its record in /proc tells it (field 51
// of "stat"); 0 while its program is still being loaded, nothing when the record cannot be
// read.
std::optional<unsigned long long> EnvironmentEnd(pid_t pid) {
    const std::optional<std::string> stat = Win32::details::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const std::size_t nameEnd = stat->rfind(')');  // the name may hold spaces and parentheses
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(nameEnd + 1));
    std::string field;
    for (int number = 3; number < 51 && fields >> field; ++number) {
    }
    unsigned long long end = 0;
    if (!(fields >> end)) return std::nullopt;
    return end;
}

// The child is let go at exec once its old memory is released, before the kernel has set up
// its new one: a caller that reads its record at once (its environment, as a look-up of its
// logon session does) would find none. Waits, briefly and bounded, until it is set up.
void WaitUntilLoaded(pid_t pid) {
    constexpr int c_tries = 2000;
    for (int i = 0; i < c_tries; ++i) {
        const std::optional<unsigned long long> end = EnvironmentEnd(pid);
        if (!end || *end != 0) return;
        if (i < 50) {
            ::sched_yield();
        } else {
            ::usleep(50);
        }
    }
}

void ReapNow(pid_t pid) { static_cast<void>(RetryOnEintr([&] { return ::waitpid(pid, nullptr, 0); })); }

}  // namespace

std::wstring SpawnError::ToWString() const { return Win32::FormatSystemMessage(static_cast<std::uint32_t>(m_code)); }

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> texts;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) texts.emplace_back(*e);
    return texts;
}

void KeepChildStarter() {
    if (ChildStarter::Instance() == nullptr) ChildStarter::Instance() = new ChildStarter();
}

SpawnResult SpawnChild(const ChildSpec& childSpec) {
    std::vector<std::string> argvTexts =
        childSpec.m_argv.empty() ? std::vector<std::string>{childSpec.m_program.native()} : childSpec.m_argv;
    std::vector<std::string> envTexts = childSpec.m_env;
    bool nul = HasNul(childSpec.m_program.native()) || HasNul(childSpec.m_folder.native());
    for (const std::string& text : argvTexts) nul = nul || HasNul(text);
    for (const std::string& text : envTexts) nul = nul || HasNul(text);
    if (nul) return Failed(EINVAL);
    const std::vector<char*> argv = ArgvPointers(argvTexts);
    const std::vector<char*> envp = ArgvPointers(envTexts);

    // What the child copies from lies above the numbers it fills: 0-2, and 3 when passed one.
    const int lowest = childSpec.m_passedFd >= 0 ? 4 : 3;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Failed(errno);
    // Both ends above 2 even when this process runs with its standard streams closed.
    UniqueFd reportIn = AboveStandardStreams(UniqueFd(pipeFds[0]));
    const int readError = errno;
    UniqueFd reportOut = AboveStandardStreams(UniqueFd(pipeFds[1]), lowest);
    if (!reportIn) return Failed(readError);
    if (!reportOut) return Failed(errno);
    UniqueFd devNull = AboveStandardStreams(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)), lowest);
    if (childSpec.m_nullStreams && !devNull) return Failed(errno);
    // Copies above 2 (close-on-exec): a given 0, 1 or 2 would be overwritten by the dup2
    // of a lower stream in the child before its own turn comes.
    UniqueFd stdFds[3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (childSpec.m_stdFds[i] < 0) continue;
        stdFds[i] = UniqueFd(::fcntl(childSpec.m_stdFds[i], F_DUPFD_CLOEXEC, lowest));
        if (!stdFds[i]) return Failed(errno);
    }
    UniqueFd passed;
    if (childSpec.m_passedFd >= 0) {
        passed = UniqueFd(::fcntl(childSpec.m_passedFd, F_DUPFD_CLOEXEC, lowest));
        if (!passed) return Failed(errno);
    }

    ChildPlan plan;
    plan.program = childSpec.m_program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.folder = childSpec.m_folder.empty() ? nullptr : childSpec.m_folder.c_str();
    plan.account = childSpec.m_account ? &*childSpec.m_account : nullptr;
    plan.newSession = childSpec.m_newSession;
    plan.nullStreams = childSpec.m_nullStreams;
    plan.devNull = devNull.Get();
    for (std::size_t i = 0; i < 3; ++i) plan.stdFds[i] = stdFds[i].Get();
    plan.passed = passed.Get();
    plan.report = reportOut.Get();
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    plan.maxFd = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) : 65536;
    errno = 0;
    const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (errno == 0) plan.nice = processNice;
    // Only the policies without a static priority, which the child can take with none; batch
    // only where asked for (ChildSpec::m_keepBatch).
    const int processPolicy = ::sched_getscheduler(::getpid());
    if (processPolicy == SCHED_BATCH && !childSpec.m_keepBatch) {
        plan.policy = SCHED_OTHER;
    } else if (processPolicy == SCHED_OTHER || processPolicy == SCHED_BATCH || processPolicy == SCHED_IDLE) {
        plan.policy = processPolicy;
    }

    // No handler of this process may run in the child before it resets them all.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = NeedsStarter(plan) ? ChildStarter::Instance()->Start(plan) : StartChild(plan);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    reportOut.Reset();
    devNull.Reset();
    for (UniqueFd& fd : stdFds) fd.Reset();
    passed.Reset();
    if (pid < 0) return Failed(forkError);

    if (const int childError = ReadChildReport(reportIn.Get()); childError != 0) {
        ReapNow(pid);
        return Failed(childError);
    }
    WaitUntilLoaded(pid);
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
