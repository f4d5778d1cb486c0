/*
 * Provides a spin wait, a one-millisecond sleep and a 32-bit tick count whose source can be
 * swapped at run time through one atomic pointer.
 */
#include "Platform/Timing.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/Mutex.h"

namespace Platform {

namespace {

std::atomic<TickCountSource> g_tickSource{nullptr};

std::uint32_t MonotonicTickCount() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Summed in 64 bits and cut afterwards: 5 s and 250'000'000 ns give 5250, while 4294967296 ms
    // wraps to 0.
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
    return static_cast<std::uint32_t>(ms);
}

}  // namespace

void ThreadWaitUS(std::int32_t us) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    if (us <= 0) return;
    const Clock::time_point target = start + std::chrono::microseconds(us);
    while (Clock::now() < target) {
    }
}

void SleepOneMs() { std::this_thread::sleep_until(details::DeadlineAfterMs(1)); }

std::uint32_t TickCount() {
    // Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
    // call.
    const TickCountSource source = g_tickSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : MonotonicTickCount();
}

TickCountSource SetTickCountSource(TickCountSource source) { return g_tickSource.exchange(source); }

}  // namespace Platform
