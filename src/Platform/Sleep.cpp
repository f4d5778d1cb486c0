#include "Platform/Sleep.h"

#include <chrono>
#include <thread>

namespace Platform {

void SleepMs(std::uint32_t ms) {
    if (ms == 0) return;
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const auto span = std::chrono::milliseconds(ms);
    const auto deadline = now > Clock::time_point::max() - span ? Clock::time_point::max() : now + span;
    // sleep_until may return early on a signal; the deadline decides.
    while (Clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

}  // namespace Platform
