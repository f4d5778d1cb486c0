#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "iCore/IMsgTimer.h"

namespace iCore {

// The armed timers, soonest first; among equal due ticks the latest armed comes first.
// Not synchronised: the timer thread's lock guards it and every timer's activity flag.
class TimerList {
public:
    TimerList() = default;
    TimerList(const TimerList&) = delete;
    TimerList& operator=(const TimerList&) = delete;
    ~TimerList();

    // Disarms and unlists the timer; nothing when it is not listed.
    void Remove(IMsgTimer* pTimer);
    // Activates the timer from now and lists it by its remaining time.
    void Arm(IMsgTimer* pTimer, std::uint32_t now, std::uint32_t intervalMs, bool periodic);

    // Fires the due timers from the front (all of them with force) and stops at the first
    // that is not due; fired timers are unlisted, periodic ones armed again from rearmTick.
    // Returns how many fired.
    int FireDue(std::uint32_t now, bool force, std::uint32_t rearmTick);

    // The front timer's remaining time; none when nothing is armed.
    std::optional<std::uint32_t> FrontWait(std::uint32_t now) const;

    // Unlists every timer for which pred returns true. Returns how many.
    int RemoveIf(const std::function<bool(IMsgTimer*)>& pred);
    void ForEach(const std::function<void(IMsgTimer*)>& fn) const;

    bool Empty() const { return m_map.empty(); }
    std::size_t Size() const { return m_map.size(); }

private:
    void Insert(IMsgTimer* pTimer, std::uint32_t now);
    void Unlink(details::TimerMap::iterator it);

    details::TimerMap m_map;
    std::vector<IMsgTimer*> m_fired;  // the pass's fired timers, until they are re-armed
};

}  // namespace iCore
