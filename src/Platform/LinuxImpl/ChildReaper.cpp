#include "Platform/LinuxImpl/ChildReaper.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>
#include <unordered_map>
#include <vector>

#include "ESS/Assert.h"
#include "ESS/AssertElse.h"
#include "Platform/RetryOnEintr.h"
#include "Platform/Thread.h"

namespace Win32::details {

namespace {

void CloseChecked(Platform::UniqueFd pidfd) { ESS_ASSERT_ELSE(pidfd.Close() == 0, "close of a child's process descriptor"); }

}  // namespace

bool TryReap(int pidfd, int* status) {
    siginfo_t info{};
    if (Platform::RetryOnEintr([&] { return ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG); }) != 0) {
        // Not our child any more: reaped already (or children are reaped automatically).
        return errno == ECHILD;
    }
    if (info.si_pid == 0) return false;  // still running
    if (status != nullptr) *status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return true;
}

namespace {

// One thread for the whole process, started on first need and never stopped: it waits on
// the descriptors of abandoned children and reaps each one when it ends. They are watched in
// one epoll set, so that a wake costs the children that ended, not a pass over every child
// still running (a host that starts and ends processes in floods keeps thousands).
class Reaper : public Platform::Thread {
public:
    Reaper()
        : Thread("ChildReaper"),
          m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
          m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        static_cast<void>(Watch(m_wake.Get()));
    }

    void Add(Platform::UniqueFd pidfd) {
        const int fd = pidfd.Get();
        {
            // Listed before it is watched: its end may be seen at once.
            std::lock_guard<std::mutex> lock(m_lock);
            m_pidfds.emplace(fd, std::move(pidfd));
        }
        if (!Watch(fd)) {
            // No room in the set now (the system's bound of watches): tried again each second.
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_unwatched.push_back(fd);
            }
            const std::uint64_t one = 1;
            static_cast<void>(::write(m_wake.Get(), &one, sizeof one));
        }
    }

protected:
    void run() override {
        constexpr int c_eventsAtOnce = 64;
        epoll_event events[c_eventsAtOnce];
        for (;;) {
            const int n = ::epoll_wait(m_epoll.Get(), events, c_eventsAtOnce, WatchUnwatched() ? -1 : 1000);
            for (int i = 0; i < n; ++i) {
                // Off the set and the list before the number is closed and can be handed out again.
                const int fd = events[i].data.fd;
                if (fd == m_wake.Get()) {
                    std::uint64_t count = 0;
                    static_cast<void>(::read(fd, &count, sizeof count));
                    continue;
                }
                static_cast<void>(::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr));
                Platform::UniqueFd ended = Take(fd);
                // Readable: the child has ended, so it can be reaped now.
                static_cast<void>(TryReap(ended.Get()));
                CloseChecked(std::move(ended));
            }
        }
    }

private:
    bool Watch(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        return ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &event) == 0;
    }

    // True once every listed child is watched.
    bool WatchUnwatched() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::erase_if(m_unwatched, [this](int fd) { return Watch(fd); });
        return m_unwatched.empty();
    }

    Platform::UniqueFd Take(int fd) {
        std::lock_guard<std::mutex> lock(m_lock);
        auto node = m_pidfds.extract(fd);
        ESS_ASSERT(!node.empty());
        return std::move(node.mapped());
    }

    std::mutex m_lock;
    std::unordered_map<int, Platform::UniqueFd> m_pidfds;
    std::vector<int> m_unwatched;  // listed, not in the set yet
    Platform::UniqueFd m_epoll;
    Platform::UniqueFd m_wake;  // in the set: a child that could not be watched waits for the retry
};

Reaper& Instance() {
    static Reaper* reaper = [] {
        auto* r = new Reaper();
        r->start(Platform::Thread::Priority::Default);
        return r;
    }();
    return *reaper;
}

}  // namespace

void ReapWhenEnded(Platform::UniqueFd pidfd) {
    if (!pidfd) return;
    if (TryReap(pidfd.Get())) {
        CloseChecked(std::move(pidfd));
        return;
    }
    Instance().Add(std::move(pidfd));
}

}  // namespace Win32::details
