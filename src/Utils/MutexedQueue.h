#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Platform/WaitForever.h"

namespace Utils {

// A first-in-first-out queue guarded by its own mutex, with an optional bound: a writer
// that fills it waits until readers have brought it down to the resume level.
template <class T>
class MutexedQueue {
    using Mutex = Platform::details::BaseMutex<std::timed_mutex>;
    using Lock = std::unique_lock<Mutex>;

public:
    // A wake-up condition. The counter goes up before every signal, so a waiter can tell
    // that a notification happened while it slept.
    class Condition {
    public:
        void NotifyOne() {
            m_notifications.fetch_add(1);
            m_cv.notify_one();
        }

        std::int32_t Notifications() const { return m_notifications.load(); }

        // Waits until pred holds; always re-tests pred after a wake-up.
        template <class Pred>
        void Wait(Lock& lock, Pred pred) {
            m_cv.wait(lock, pred);
        }

        // Waits until pred holds or the deadline passes; a spurious wake-up neither ends the
        // wait early nor restarts the time-out. The result is pred's last value.
        template <class Pred>
        bool WaitUntil(Lock& lock, std::chrono::steady_clock::time_point deadline, Pred pred) {
            return m_cv.wait_until(lock, deadline, pred);
        }

    private:
        std::condition_variable_any m_cv;
        std::atomic<std::int32_t> m_notifications{0};
    };

    struct Stats {
        std::uint64_t wr = 0;       // pushes
        std::uint64_t rd = 0;       // pops
        std::uint64_t wrWait = 0;   // pushes that had to wait for room
        std::uint64_t maxSize = 0;  // largest size seen
    };

    // The longest timed wait (ten days).
    static constexpr std::int64_t c_maxWaitMs = 10LL * 24 * 60 * 60 * 1000;

    // maxSize 0: no bound. A filled bounded queue lets its writer go on once no more than
    // resumeLevel items remain (by default as soon as there is room again).
    explicit MutexedQueue(std::size_t maxSize = 0, std::optional<std::size_t> resumeLevel = std::nullopt)
        : m_maxSize(maxSize), m_resumeLevel(resumeLevel.value_or(maxSize > 0 ? maxSize - 1 : 0)) {
        ESS_ASSERT(m_maxSize == 0 || m_resumeLevel < m_maxSize);
    }

    MutexedQueue(const MutexedQueue&) = delete;
    MutexedQueue& operator=(const MutexedQueue&) = delete;

    void Push(T value) {
        Lock lock(m_mutex);
        m_items.push_back(std::move(value));
        ++m_stats.wr;
        m_stats.maxSize = std::max<std::uint64_t>(m_stats.maxSize, m_items.size());
        m_readers.NotifyOne();
        if (m_maxSize > 0 && m_items.size() >= m_maxSize) {
            ++m_stats.wrWait;
            m_writers.Wait(lock, [this] { return m_items.size() <= m_resumeLevel; });
        }
    }

    // The first item and the number of items left. timeoutMs: 0 no wait,
    // Platform::c_waitForever without limit, otherwise at most that long.
    std::optional<std::pair<T, std::size_t>> Pop(std::uint32_t timeoutMs) {
        Lock lock(m_mutex);
        const auto hasItem = [this] { return !m_items.empty(); };
        if (m_items.empty()) {
            if (timeoutMs == 0) return std::nullopt;
            if (timeoutMs == Platform::c_waitForever) {
                m_readers.Wait(lock, hasItem);
            } else {
                const auto deadline = std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(std::min<std::int64_t>(timeoutMs, c_maxWaitMs));
                if (!m_readers.WaitUntil(lock, deadline, hasItem)) return std::nullopt;
            }
        }
        std::pair<T, std::size_t> result(std::move(m_items.front()), 0);
        m_items.pop_front();
        result.second = m_items.size();
        ++m_stats.rd;
        if (m_maxSize > 0 && m_items.size() <= m_resumeLevel) m_writers.NotifyOne();
        return result;
    }

    std::size_t Size() const {
        Lock lock(m_mutex);
        return m_items.size();
    }

    Stats GetStats() const {
        Lock lock(m_mutex);
        return m_stats;
    }

    std::size_t MaxSize() const { return m_maxSize; }
    std::size_t ResumeLevel() const { return m_resumeLevel; }

private:
    const std::size_t m_maxSize;
    const std::size_t m_resumeLevel;
    mutable Mutex m_mutex;
    Condition m_readers;
    Condition m_writers;
    std::deque<T> m_items;
    Stats m_stats;
};

}  // namespace Utils
