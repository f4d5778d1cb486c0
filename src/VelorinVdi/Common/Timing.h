#pragma once

// The clock and the one-shot timers of an object on a message thread. Empty members mean
// the steady clock and the thread's own timers; tests put their own in, to step time.

#include <chrono>

#include <boost/function.hpp>

namespace VelorinVdi::Common {

struct Timing {
    boost::function<std::chrono::steady_clock::time_point()> m_clock;
    // Runs fn once on the object's thread after delayMs. The object asks it only while it
    // lives and expects no call after its destruction.
    boost::function<void(int delayMs, const boost::function<void()>& fn)> m_runDelayed;
};

}  // namespace VelorinVdi::Common
