/*
 * Drives the timer base with a fake tick source, to check the arithmetic of a 32-bit counter that
 * wraps, then tries the real tick stopwatch.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Utils/TimerBase.h"

namespace {

// A tick source the test moves; every read can advance it.
class FakeTimer : public Utils::TimerBase {
public:
    std::uint32_t GetTicks() const override {
        const std::uint32_t now = m_now;
        m_now += m_step;
        return now;
    }
    bool IsReset() const { return m_start == 0 && m_timeout == 0 && !m_restart; }

    mutable std::uint32_t m_now = 0;
    std::uint32_t m_step = 0;
};

TEST(TimerBase, ElapsedCountsAcrossTheWrapOfTheTickCounter) {
    FakeTimer t;
    t.m_now = 0xFFFFFFF0u;
    t.Start();
    EXPECT_EQ(t.Elapsed(), 0u);
    t.m_now = 0x10;
    // Unsigned subtraction handles the wrap: 0x10 - 0xFFFFFFF0 is 0x20.
    EXPECT_EQ(t.Elapsed(), 0x20u);
    t.Reset();
    EXPECT_TRUE(t.IsReset());
}

TEST(TimerBase, TheBaseSleepSpinsOnTheSourceAndEndsReset) {
    FakeTimer t;
    t.m_now = 100;
    t.Sleep(0);
    EXPECT_TRUE(t.IsReset());

    t.m_now = 0xFFFFFFFEu;
    // Reads must move the clock, or the spinning sleep would never end. From 0xFFFFFFFE a read of
    // 3 gives 5 elapsed, which leaves m_now at 4, six steps on.
    t.m_step = 1;
    t.Sleep(5);
    EXPECT_TRUE(t.IsReset());
    EXPECT_GE(static_cast<std::uint32_t>(t.m_now - 0xFFFFFFFEu), 6u);
}

TEST(TimerBase, TheTickStopwatchMeasuresMilliseconds) {
    Utils::TimerTicks t;
    t.Start();
    EXPECT_LT(t.Elapsed(), 1000u);
    t.Sleep(15);
    EXPECT_GE(t.Elapsed(), 15u);
}

}  // namespace
