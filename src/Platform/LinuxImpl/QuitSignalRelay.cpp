/*
 * Turns SIGTERM and SIGINT into quit messages for registered threads. The first QuitSignalRelay
 * creates the shared Relay, which starts a thread and then installs handlers; the last one to go
 * destroys it. A signal caught on another thread is sent on by ForwardToRelay to the relay thread,
 * whose signalfd wakes Run, and PostQuitToTargets posts to each registered thread. g_relayMutex
 * guards creation, destruction and the holder count, while the relay's own mutex guards its
 * targets.
 */
#include "Platform/LinuxImpl/QuitSignalRelay.h"

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "ESS/Raise.h"
#include "Platform/EarlyReport.h"
#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/ThreadMessageQueue.h"
#include "Platform/RetryOnEintr.h"
#include "Platform/Thread.h"
#include "Platform/UniqueFd.h"

namespace Win32 {

namespace {

constexpr int c_quitSignals[] = {SIGTERM, SIGINT};

// The relay thread's id, read by the signal handler (async-signal-safe: one atomic load).
std::atomic<pid_t> g_relayThread{0};

// Runs on whichever thread the kernel picked: hands the signal to the relay thread, which
// holds these signals blocked and reads them from its signalfd.
void ForwardToRelay(int signal) {
    // The handler may interrupt code that is about to read errno, and the system call can change
    // it.
    const int savedErrno = errno;
    const pid_t relay = g_relayThread.load();
    if (relay > 0) ::syscall(SYS_tgkill, ::getpid(), relay, signal);
    errno = savedErrno;
}

sigset_t QuitSignalSet() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int signal : c_quitSignals) ::sigaddset(&set, signal);
    return set;
}

class Relay {
public:
    // The order matters: the handlers go in only once the relay thread has its signalfd and has
    // published its id, since ForwardToRelay drops a signal while that id is 0. If signalfd fails,
    // running.get() throws and no handler has been changed.
    Relay() {
        m_stop.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_stop) ThrowLastError(L"eventfd");
        std::promise<void> started;
        std::future<void> running = started.get_future();
        m_thread = std::make_unique<RelayThread>(*this, started);
        m_thread->start(Platform::Thread::Priority::Default);
        running.get();  // the signalfd is there (or the exception comes back here)
        struct sigaction forward {};
        forward.sa_handler = ForwardToRelay;
        forward.sa_flags = SA_RESTART;
        ::sigemptyset(&forward.sa_mask);
        for (std::size_t i = 0; i < std::size(c_quitSignals); ++i)
            ::sigaction(c_quitSignals[i], &forward, &m_previous[i]);
    }

    // The old handlers come back first, so that no new signal is forwarded to a thread about to
    // end. Then the eventfd wakes poll, and the join keeps the members alive until Run has left
    // them.
    ~Relay() {
        for (std::size_t i = 0; i < std::size(c_quitSignals); ++i)
            ::sigaction(c_quitSignals[i], &m_previous[i], nullptr);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stop.Get(), &one, sizeof one);
        m_thread->Join();
    }

    void Add(std::uint32_t threadId) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_targets.insert(threadId);
    }
    void Remove(std::uint32_t threadId) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Erases by iterator to drop one entry; erasing by value would also drop those of the
        // thread's other holders.
        const auto found = m_targets.find(threadId);
        if (found != m_targets.end()) m_targets.erase(found);
    }

private:
    // A platform thread, like every thread of the program (its stack overflow is reported).
    class RelayThread final : public Platform::Thread {
    public:
        RelayThread(Relay& relay, std::promise<void>& started)
            : Thread("QuitSignals"), m_relay(relay), m_started(started) {}
        ~RelayThread() override { Join(); }

    private:
        void run() override { m_relay.Run(m_started); }

        Relay& m_relay;
        // Refers to a local of Relay's constructor, so Run may use it only until it has reported
        // the start.
        std::promise<void>& m_started;
    };

    void Run(std::promise<void>& started) {
        // A signalfd yields only signals that are blocked; left unblocked, a forwarded signal
        // would run the handler on this thread instead. Signals sent by tgkill can be read only by
        // the thread they were sent to, so the reading has to stay here.
        const sigset_t set = QuitSignalSet();
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        ::pthread_setname_np(::pthread_self(), "QuitSignals");
        Platform::UniqueFd signals(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!signals) {
            started.set_exception(
                std::make_exception_ptr(std::system_error(errno, std::generic_category(), "signalfd")));
            return;
        }
        g_relayThread.store(static_cast<pid_t>(::gettid()));
        started.set_value();
        for (;;) {
            pollfd fds[2] = {{signals.Get(), POLLIN, 0}, {m_stop.Get(), POLLIN, 0}};
            // The stop event wins: a signal that arrives in the same wake-up is not posted.
            if (Platform::RetryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0 || fds[1].revents != 0) break;
            // The descriptor does not block, so reading goes on until nothing is pending. Which
            // signal came makes no difference; SIGTERM and SIGINT together give two rounds of
            // posts.
            signalfd_siginfo info{};
            while (::read(signals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) PostQuitToTargets();
        }
        g_relayThread.store(0);
    }

    void PostQuitToTargets() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A thread registered twice gets two messages per signal. A failed post is reported and
        // the remaining threads still get theirs.
        for (std::uint32_t target : m_targets) {
            if (!PostThreadMessage(target, c_wmQuit, 0, 0)) {
                Platform::ReportEarly(fmt::format(L"Failed to PostThreadMessage: {}",
                                                  FormatSystemMessage(static_cast<std::uint32_t>(errno))));
            }
        }
    }

    Platform::UniqueFd m_stop;
    std::unique_ptr<RelayThread> m_thread;
    struct sigaction m_previous[std::size(c_quitSignals)]{};
    std::mutex m_mutex;
    std::multiset<std::uint32_t> m_targets;  // a thread may hold more than one
};

// The one relay, alive while it has holders.
std::mutex g_relayMutex;
std::unique_ptr<Relay> g_relay;
std::size_t g_holders = 0;

}  // namespace

QuitSignalRelay::QuitSignalRelay(std::uint32_t threadId) : m_threadId(threadId) {
    const std::lock_guard<std::mutex> lock(g_relayMutex);
    if (!g_relay) g_relay = std::make_unique<Relay>();
    ++g_holders;
    g_relay->Add(threadId);
}

QuitSignalRelay::~QuitSignalRelay() {
    const std::lock_guard<std::mutex> lock(g_relayMutex);
    g_relay->Remove(m_threadId);
    // Destroying the relay joins its thread with g_relayMutex held; this cannot deadlock, because
    // that thread takes only the relay's own mutex.
    if (--g_holders == 0) g_relay.reset();
}

}  // namespace Win32
