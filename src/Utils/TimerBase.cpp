#include "Utils/TimerBase.h"

#include <chrono>

#include "Platform/Sleep.h"

namespace Utils {

void TimerBase::Sleep(std::uint32_t ticks) {
    m_timeout = ticks;
    m_restart = false;
    m_start = GetTicks();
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

std::uint32_t TimerTicks::GetTicks() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

void TimerTicks::Sleep(std::uint32_t ticks) { Platform::SleepMs(ticks); }

}  // namespace Utils
