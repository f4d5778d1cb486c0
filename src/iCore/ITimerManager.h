#pragma once

#include <cstdint>

#include "Utils/IBasicInterface.h"

namespace iCore {

class IMsgTimer;
class MsgObjectBase;
class MsgThread;

// The shared timer thread as timers and message threads reach it. Every call takes the
// timer lock on the calling thread; none calls back into user code.
class ITimerManager : public Utils::IBasicInterface {
public:
    // The caller has checked the interval. Restarts an armed timer from now.
    virtual void StartTimer(IMsgTimer* pTimer, std::uint32_t intervalMs, bool periodic) = 0;
    // Disarms the timer when armed; nothing otherwise.
    virtual void StopTimer(IMsgTimer* pTimer) = 0;
    // An object's destruction is being processed: no armed timer may still target it.
    virtual void MsgObjectDestroyed(MsgObjectBase* pObject) = 0;
    // A thread's loop has ended: its owners' timers are disarmed. Returns how many.
    virtual int RemoveThreadTimers(MsgThread* pThread) = 0;
};

}  // namespace iCore
