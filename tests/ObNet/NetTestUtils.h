#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Thread.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadFn.h"

namespace NetTest {

inline constexpr std::chrono::seconds c_patience{10};

// The message thread that owns a test's sockets; Run executes a function there and waits.
class TestThread {
public:
    TestThread() : m_thread("NetTest", Platform::Thread::Priority::Normal, true, false) {}

    iCore::MsgThread& Get() { return m_thread; }
    void Run(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(m_thread, fn); }

private:
    iCore::MsgThread m_thread;
};

// What the callbacks saw, in order; written on the sockets' thread, read by the test.
template <class T>
class EventList {
public:
    void Add(T event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        m_cond.notify_all();
    }

    // True when pred held within the time-out.
    bool WaitFor(const std::function<bool(const std::vector<T>&)>& pred,
                 std::chrono::milliseconds timeout = c_patience) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, timeout, [&] { return pred(m_events); });
    }
    bool WaitForCount(std::size_t count) {
        return WaitFor([count](const std::vector<T>& events) { return events.size() >= count; });
    }

    std::vector<T> Snapshot() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<T> m_events;
};

}  // namespace NetTest
