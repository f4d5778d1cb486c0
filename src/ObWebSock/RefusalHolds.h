#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

namespace ObWebSock {

// Connections refused over the accept rates that the listeners sharing this hold for a while
// before they answer them: a flood that reconnects as soon as it is answered then keeps that
// many of its connections waiting here, each on a descriptor, rather than in the listeners'
// accept queues, where any caller's new connection waits behind them. At most `max` are held
// at once (a refusal past that is answered at once), so the descriptors spent have a bound.
// Only a refusal with at least `backlog` connections waiting behind it in its accept queue is
// held: where nothing queues, holding would only slow a client down. Thread-safe.
class RefusalHolds {
public:
    RefusalHolds(std::size_t max, std::chrono::milliseconds holdTime, std::size_t backlog)
        : m_max(max), m_holdTime(holdTime), m_backlog(backlog) {}

    // One more held, where the bound allows; each one taken is given back once answered.
    bool TryTake() {
        std::size_t held = m_held.load(std::memory_order_relaxed);
        while (held < m_max) {
            if (m_held.compare_exchange_weak(held, held + 1, std::memory_order_relaxed)) return true;
        }
        return false;
    }
    void Give(std::size_t count) { m_held.fetch_sub(count, std::memory_order_relaxed); }

    std::size_t Held() const { return m_held.load(std::memory_order_relaxed); }
    std::chrono::milliseconds HoldTime() const { return m_holdTime; }
    std::size_t Backlog() const { return m_backlog; }

private:
    const std::size_t m_max;
    const std::chrono::milliseconds m_holdTime;
    const std::size_t m_backlog;
    std::atomic<std::size_t> m_held{0};
};

}  // namespace ObWebSock
