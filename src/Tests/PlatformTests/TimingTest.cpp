// Built-in check that the wall clock and the tick counter both advance over a sleep.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Platform/Timing.h"
#include "TestFw2/Check.h"
#include "TestFw2/TestFwStorage.h"

namespace {

bool TimingTest(std::string& info) {
    const boost::posix_time::ptime wallStart = boost::posix_time::microsec_clock::local_time();
    const std::uint32_t tickStart = Platform::TickCount();

    // The deadline is on the steady clock, so a change of the wall clock cannot move it, and the
    // loop sleeps again if a wait ends early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(201);
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);

    const boost::posix_time::ptime wallEnd = boost::posix_time::microsec_clock::local_time();
    const std::uint32_t tickEnd = Platform::TickCount();
    const std::int64_t wallMs = (wallEnd - wallStart).total_microseconds() / 1000;
    // Unsigned subtraction stays right when the counter wraps once: from 0xFFFFFFF0 to 0x000000C0
    // gives 0xD0, or 208.
    const std::uint32_t tickMs = tickEnd - tickStart;
    info = "wall " + std::to_string(wallMs) + " ms, ticks " + std::to_string(tickMs) + " ms";
    // The bound is about half of the 201 ms wait, which leaves room for coarse clocks. There is no
    // upper bound, so a late wake-up on a busy machine still passes.
    return wallMs >= 100 && tickMs >= 100;
}

void RunTimingTest() {
    std::string info;
    TUT_ASSERT(TimingTest(info));
}

struct Registration {
    Registration() { TestFw2::Test::Register({nullptr, "/Platform/", "TimingTest", RunTimingTest, -99}); }
} g_registration;

}  // namespace
