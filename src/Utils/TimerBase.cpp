/*
 * Provides the busy wait of the base stopwatch and the variant that uses the system's tick count
 * and sleep.
 */
#include "Utils/TimerBase.h"

#include "Platform/Sleep.h"
#include "Platform/Timing.h"

namespace Utils {

void TimerBase::Sleep(std::uint32_t ticks) {
    m_timeout = ticks;
    m_restart = false;
    m_start = GetTicks();
    // Unsigned subtraction carries across a counter wrap: from 0xFFFFFFFE to 3 is 5 ticks.
    while (static_cast<std::uint32_t>(GetTicks() - m_start) < m_timeout) {
    }
    if (m_restart) {
        m_start = GetTicks();
    } else {
        Reset();
    }
}

void TimerBase::Reset() {
    m_start = 0;
    m_timeout = 0;
    m_restart = false;
}

std::uint32_t TimerTicks::GetTicks() const { return Platform::TickCount(); }

// Leaves m_start alone, unlike the base, so Elapsed includes the sleep.
void TimerTicks::Sleep(std::uint32_t ticks) { Platform::SleepMs(ticks); }

}  // namespace Utils
