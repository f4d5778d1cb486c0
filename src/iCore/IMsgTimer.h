#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Utils/IBasicInterface.h"

namespace iCore {

class MsgObjectBase;
class MsgThread;
class IMsgTimer;

namespace details {

// Orders tick values by their distance on the 32-bit circle, so that the order stays right
// across the wrap of the tick count. A strict weak order as long as every value lies within
// 2^31 ms of the others; due ticks lie within 15 days of now, far inside that.
struct TickOrder {
    bool operator()(std::uint32_t a, std::uint32_t b) const { return static_cast<std::int32_t>(a - b) < 0; }
};

// Armed timers keyed by due tick. A multimap rather than a list: inserting among 100,000
// armed timers costs a logarithm, not a walk.
using TimerMap = std::multimap<std::uint32_t, IMsgTimer*, TickOrder>;

}  // namespace details

// A timer as the timer thread drives it. Every operation but the destructor runs with the
// timer thread's lock held (on the timer thread, or on the thread starting, stopping or
// reporting a destruction).
class IMsgTimer : public Utils::IBasicInterface {
public:
    // Clears the activity flag; returns its previous value.
    virtual std::int32_t Deactivate() = 0;
    // Sets the activity flag, then the period.
    virtual void Activate(std::uint32_t startTick, std::uint32_t intervalMs, bool periodic) = 0;
    // Milliseconds until due, 0 when due.
    virtual std::uint32_t GetWaitTime(std::uint32_t now) const = 0;
    // Fires when due, or at once with force: deactivates, then queues the event. True when fired.
    virtual bool TryFire(std::uint32_t now, bool force) = 0;
    // A periodic timer is armed again from now (true); a one-shot one is not (false).
    virtual bool Rearm(std::uint32_t now) = 0;
    // Stops the process when the timer, still armed, would queue its event to this object.
    virtual void NotifyMsgObjectDestroyed(MsgObjectBase* pObject) = 0;
    // Deactivates the timer when its owner lives on the thread; true when it did.
    virtual bool DeactivateIfOnThread(MsgThread* pThread) = 0;
    virtual std::string OwnerInfo() const = 0;

private:
    friend class TimerList;
    // Where the timer thread's list holds the timer; meaningful only while m_listed.
    details::TimerMap::iterator m_position{};
    bool m_listed = false;
};

}  // namespace iCore
