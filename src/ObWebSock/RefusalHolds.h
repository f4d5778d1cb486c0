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
// held: where nothing queues, holding would only slow a client down. The same holds keep the
// connections of uids not known yet while their answer is awaited; refusals, which a flood
// keeps held as long as its backlog lasts, take at most seven eighths of them, so that a
// caller's first connection can still wait for its answer. Thread-safe.
class RefusalHolds {
public:
    RefusalHolds(std::size_t max, std::chrono::milliseconds holdTime, std::size_t backlog)
        : m_max(max), m_refusalsMax(max - max / 8), m_holdTime(holdTime), m_backlog(backlog) {}

    // One more refusal held, where the bound allows; each one taken is given back once answered.
    bool TryTake() { return TryTakeUpTo(m_refusalsMax); }
    // One more connection held while its uid's answer is awaited.
    bool TryTakeForAnswer() { return TryTakeUpTo(m_max); }
    void Give(std::size_t count) { m_held.fetch_sub(count, std::memory_order_relaxed); }

    std::size_t Held() const { return m_held.load(std::memory_order_relaxed); }
    std::chrono::milliseconds HoldTime() const { return m_holdTime; }
    std::size_t Backlog() const { return m_backlog; }

private:
    bool TryTakeUpTo(std::size_t most) {
        std::size_t held = m_held.load(std::memory_order_relaxed);
        while (held < most) {
            if (m_held.compare_exchange_weak(held, held + 1, std::memory_order_relaxed)) return true;
        }
        return false;
    }

    const std::size_t m_max;
    const std::size_t m_refusalsMax;
    const std::chrono::milliseconds m_holdTime;
    const std::size_t m_backlog;
    std::atomic<std::size_t> m_held{0};
};

}  // namespace ObWebSock
