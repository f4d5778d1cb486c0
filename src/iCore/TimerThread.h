#pragma once

// The one timer thread of the process: it keeps the armed timers of every message thread,
// wakes when the first is due and queues its event on the owner's thread, and watches the
// threads registered with a time-out. It exists while at least one TimerThreadUser does:
// every message thread holds one, so the first message thread starts it and the last one
// to go stops and joins it.
//
// Lock order: the timer lock comes first. A firing queues its event under it, so it takes
// a message thread's queue lock inside; code holding a queue lock never calls in here.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ESS/Exceptions.h"
#include "Platform/Thread.h"
#include "iCore/ITimerManager.h"
#include "iCore/TimerEngine.h"

namespace iCore {

class TimerThreadUser;

class TimerThread : public Platform::Thread, public ITimerManager {
public:
    // A hook of the fatal assertion throws this to keep the process going after a watchdog
    // report; the reported thread then stays unwatched. A hook rethrow, since only those
    // leave the hook chain.
    class SuppressWatchdogException : public ESS::HookRethrow {
    public:
        SuppressWatchdogException() : ESS::HookRethrow(L"Watchdog suppressed", ESS::CppLocation()) {}
    };

    ~TimerThread() override;

    void StartTimer(IMsgTimer* pTimer, std::uint32_t intervalMs, bool periodic) override;
    void StopTimer(IMsgTimer* pTimer) override;
    void MsgObjectDestroyed(MsgObjectBase* pObject) override;
    int RemoveThreadTimers(MsgThread* pThread) override;

    // The fatal report of a thread stuck in one message (on the timer thread).
    static void WatchdogForThread(TimerThreadUser* pUser, const std::string& text);

    // Registration of users; the first creates the thread, the last one's removal joins it.
    static TimerThread& Get(TimerThreadUser* pUser);
    static void Free(TimerThreadUser* pUser);

    // Tests: the live timer thread, or null.
    static TimerThread* InstanceForTest();
    // Tests: a timer thread of the test's own, beside the live one (which is replaced the
    // same way: the old one may still be sleeping while its successor starts).
    static std::unique_ptr<TimerThread> CreateUnsharedForTest();

protected:
    void run() override;

private:
    TimerThread();
    void Notify();  // with the timer lock held

    TimerEngine m_engine;
    bool m_stop = false;
    // Its own: a wake-up meant for one timer thread must not go to another one that lives
    // at the same time (a retiring one and its successor).
    std::condition_variable m_wakeUp;
    // Under the timer lock: a wake-up is never lost, and a sleeping thread's planned
    // wake-up tells whether a new timer needs it earlier.
    std::uint32_t m_wakeUps = 0;
    bool m_sleeping = false;
    std::uint32_t m_wakeTick = 0;
};

}  // namespace iCore
