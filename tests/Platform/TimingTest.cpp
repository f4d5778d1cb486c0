/*
 * Checks that short waits never end early and that the millisecond tick count advances and can be
 * swapped for a test source. Only lower bounds are checked, since a loaded machine may take
 * longer.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Timing.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(Timing, WaitsLastAtLeastTheirTime) {
    auto start = Clock::now();
    Platform::ThreadWaitUS(1500);
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(1500));

    start = Clock::now();
    Platform::SleepOneMs();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1));

    Platform::ThreadWaitUS(0);
    Platform::ThreadWaitUS(-100);  // both return at once
}

TEST(Timing, TickCountFollowsTheMonotonicClockAndCanBeReplaced) {
    const std::uint32_t before = Platform::TickCount();
    Platform::SleepOneMs();
    const std::uint32_t after = Platform::GetTickCount();
    // Unsigned subtraction is modulo 2^32: from 0xFFFFFFFF to 0 is still 1.
    EXPECT_GE(static_cast<std::uint32_t>(after - before), 1u);  // differences survive the wrap

    const auto previous = Platform::SetTickCountSource([]() -> std::uint32_t { return 0xFFFFFFF0u; });
    // A null previous source stands for the built-in clock, and setting null restores it.
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(Platform::TickCount(), 0xFFFFFFF0u);
    Platform::SetTickCountSource(nullptr);
    EXPECT_NE(Platform::TickCount(), 0xFFFFFFF0u);
}

}  // namespace
