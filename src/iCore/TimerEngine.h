#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "iCore/TimerList.h"

namespace iCore {

class TimerThreadUser;

// Fixed when the timer thread is made.
struct TimerThreadProfile {
    int m_firstValue = 5;  // kept for compatibility; nothing reads it
    // A move of the tick count backwards by more than this is a jump; 0 or less: no check.
    int m_tickJumpThresholdMs = 5000;
    // Receives the text of a tick jump; the default drops it.
    std::function<void(const std::string&)> m_report = [](const std::string&) {};
};

// What the timer thread does in one pass, apart from waiting: fire the due timers, notice
// a jump of the tick count, watch the registered threads. Driven with explicit ticks, so
// that its arithmetic (the wrap at 2^32 ms, jumps, the watchdog's timing) can be checked
// without a clock. Not synchronised: the timer thread's lock guards it.
class TimerEngine {
public:
    using TickSource = std::uint32_t (*)();

    TimerEngine(TimerThreadProfile profile, std::uint32_t startTick, TickSource tick);

    TimerList& Timers() { return m_timers; }
    const TimerList& Timers() const { return m_timers; }

    void AddUser(TimerThreadUser* pUser);
    void RemoveUser(TimerThreadUser* pUser);
    bool HasUser(const TimerThreadUser* pUser) const;
    std::size_t UserCount() const { return m_users.size(); }

    // One pass at tick now: returns how long to wait before the next one (1 to 1000 ms,
    // or 0 when a timer is due already).
    std::uint32_t Pass(std::uint32_t now);

    static constexpr std::uint32_t c_watchdogPeriodMs = 1000;

private:
    bool TickJumped(std::uint32_t now);
    std::uint32_t WatchdogPass(std::uint32_t now, bool jump);
    void Observe(TimerThreadUser& user, std::uint32_t now);

    TimerThreadProfile m_profile;
    TickSource m_tick;
    TimerList m_timers;
    std::vector<TimerThreadUser*> m_users;  // in registration order
    std::uint32_t m_prevTick;
    std::uint32_t m_lastWatchdogTick;
};

}  // namespace iCore
