/*
 * Turns a wait in milliseconds into the steady-clock deadline that BaseMutex::TryLock hands to its
 * timed attempts.
 */
#include "Platform/Mutex.h"

namespace Platform::details {

std::chrono::steady_clock::time_point DeadlineAfterMs(std::int64_t ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const std::int64_t maxNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max().time_since_epoch()).count();
    constexpr std::int64_t nsPerMs = 1'000'000;
    // Dividing the remaining room, rather than multiplying ms, keeps the comparison itself from
    // overflowing.
    if (ms >= (maxNs - nowNs) / nsPerMs) return Clock::time_point::max();
    return now + std::chrono::milliseconds(ms);
}

}  // namespace Platform::details
