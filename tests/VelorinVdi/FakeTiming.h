#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include <boost/function.hpp>

#include "VelorinVdi/Common/Timing.h"

namespace TimingTesting {

using Clock = std::chrono::steady_clock;

// A clock and one-shot timers that the test moves on, on the thread of the object it
// times only (see VelorinVdi::Common::Timing).
class FakeTiming {
public:
    VelorinVdi::Common::Timing Make() {
        VelorinVdi::Common::Timing timing;
        timing.m_clock = [this] { return m_now; };
        timing.m_runDelayed = [this](int delayMs, const boost::function<void()>& fn) {
            m_timers.push_back({m_now + std::chrono::milliseconds(delayMs), fn});
        };
        return timing;
    }

    // Moves the clock on by ms, running each timer that falls due on the way at its time;
    // timers due at the same time run in the order they were set.
    void Advance(int ms) {
        const Clock::time_point end = m_now + std::chrono::milliseconds(ms);
        for (;;) {
            const auto next = std::min_element(m_timers.begin(), m_timers.end(),
                                               [](const Timer& a, const Timer& b) { return a.due < b.due; });
            if (next == m_timers.end() || next->due > end) break;
            m_now = next->due;
            const boost::function<void()> fn = next->fn;
            m_timers.erase(next);
            fn();
        }
        m_now = end;
    }

private:
    struct Timer {
        Clock::time_point due;
        boost::function<void()> fn;
    };
    Clock::time_point m_now;
    std::vector<Timer> m_timers;
};

}  // namespace TimingTesting
