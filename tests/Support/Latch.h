#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Testing {

// A gate that threads wait on, with a time-out so that a broken test fails instead of hanging.
class Latch {
public:
    static constexpr std::chrono::seconds c_patience{10};

    // Notifies under the lock: a waiter that wakes may destroy the latch at once.
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }

    bool IsOpen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }

    // True when the latch opened within the time-out.
    bool Wait(std::chrono::milliseconds timeout = c_patience) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, timeout, [this] { return m_open; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

// Polls cond until it holds or the time-out passes; for states no event reports.
template <class Cond>
bool Eventually(Cond cond, std::chrono::milliseconds timeout = Latch::c_patience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace Testing
