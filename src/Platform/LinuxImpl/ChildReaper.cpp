#include "Platform/LinuxImpl/ChildReaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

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
// the descriptors of abandoned children and reaps each one when it ends.
class Reaper : public Platform::Thread {
public:
    Reaper() : Thread("ChildReaper"), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void Add(Platform::UniqueFd pidfd) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pidfds.push_back(std::move(pidfd));
        }
        const std::uint64_t one = 1;
        static_cast<void>(::write(m_wake.Get(), &one, sizeof one));
    }

protected:
    void run() override {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({m_wake.Get(), POLLIN, 0});
            {
                std::lock_guard<std::mutex> lock(m_lock);
                for (const Platform::UniqueFd& fd : m_pidfds) fds.push_back({fd.Get(), POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                static_cast<void>(::read(m_wake.Get(), &count, sizeof count));
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                Platform::UniqueFd ended;
                {
                    // Off the list before the number is closed and can be handed out again.
                    std::lock_guard<std::mutex> lock(m_lock);
                    const auto it = std::find_if(m_pidfds.begin(), m_pidfds.end(),
                                                 [&](const Platform::UniqueFd& fd) { return fd.Get() == fds[i].fd; });
                    ended = std::move(*it);
                    m_pidfds.erase(it);
                }
                if ((fds[i].revents & POLLNVAL) != 0) {
                    static_cast<void>(ended.Release());  // not a descriptor: nothing to close
                    continue;
                }
                // Readable: the child has ended, so it can be reaped now.
                static_cast<void>(TryReap(ended.Get()));
                CloseChecked(std::move(ended));
            }
        }
    }

private:
    std::mutex m_lock;
    std::vector<Platform::UniqueFd> m_pidfds;
    Platform::UniqueFd m_wake;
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
