#pragma once

#include <cstdint>

#include "Utils/IBasicInterface.h"

namespace Utils {

// A stopwatch over a tick source that a derived class supplies.
class TimerBase : public IBasicInterface {
public:
    TimerBase() = default;

    virtual std::uint32_t GetTicks() const = 0;
    // Waits that many ticks: the base spins on the tick source.
    virtual void Sleep(std::uint32_t ticks);

    void Start() { m_start = GetTicks(); }
    // Ticks since Start, right across one wrap of the tick counter.
    std::uint32_t Elapsed() const { return GetTicks() - m_start; }
    void Reset();

protected:
    std::uint32_t m_start = 0;
    std::uint32_t m_timeout = 0;
    bool m_restart = false;
};

// A stopwatch in milliseconds of the system's tick count.
class TimerTicks : public TimerBase {
public:
    std::uint32_t GetTicks() const override;
    void Sleep(std::uint32_t ticks) override;
};

}  // namespace Utils
