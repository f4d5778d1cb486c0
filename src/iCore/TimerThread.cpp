#include "iCore/TimerThread.h"

#include <chrono>

#include "ESS/Assert.h"
#include "Platform/Timing.h"
#include "iCore/IMsgTimer.h"
#include "iCore/TimerThreadUser.h"

namespace iCore {

namespace {

// The process-wide state of the timer thread. Never destroyed: a message thread may still
// go away during the exit of the process.
struct Shared {
    std::mutex lock;
    TimerThread* pInstance = nullptr;
    int useCount = 0;
};

Shared& TimerShared() {
    static Shared* pShared = new Shared;
    return *pShared;
}

}  // namespace

TimerThread::TimerThread()
    : Platform::Thread(Platform::Thread::MakeName("iCore::TimerThread")),
      m_engine(TimerThreadProfile{}, Platform::TickCount(), &Platform::TickCount) {
    start(Platform::Thread::Priority::AboveNormal);
}

TimerThread::~TimerThread() {
    {
        std::lock_guard<std::mutex> lock(TimerShared().lock);
        m_stop = true;
        Notify();
    }
    Join();
}

void TimerThread::Notify() {
    ++m_wakeUps;
    m_wakeUp.notify_one();
}

void TimerThread::run() {
    Shared& shared = TimerShared();
    std::unique_lock<std::mutex> lock(shared.lock);
    while (!m_stop) {
        const std::uint32_t wait = m_engine.Pass(Platform::TickCount());
        if (wait == 0) {
            // Let waiting callers in before the next pass.
            lock.unlock();
            lock.lock();
            continue;
        }
        const std::uint32_t seen = m_wakeUps;
        m_sleeping = true;
        m_wakeTick = Platform::TickCount() + wait;
        m_wakeUp.wait_for(lock, std::chrono::milliseconds(wait), [&] { return m_wakeUps != seen || m_stop; });
        m_sleeping = false;
    }
    if (!m_engine.Timers().Empty()) {
        std::string text = "Timer list not empty on exit:\n";
        m_engine.Timers().ForEach([&text](IMsgTimer* pTimer) { text += pTimer->OwnerInfo() + "\n"; });
        ESS_HALT(text);
    }
}

void TimerThread::StartTimer(IMsgTimer* pTimer, std::uint32_t intervalMs, bool periodic) {
    std::lock_guard<std::mutex> lock(TimerShared().lock);
    const std::uint32_t now = Platform::TickCount();
    m_engine.Timers().Arm(pTimer, now, intervalMs, periodic);
    // Waking the thread costs a system call: only a timer due before its planned wake-up
    // needs it. Removing timers never does: the thread would only find less to do.
    if (m_sleeping && details::TickOrder()(now + pTimer->GetWaitTime(now), m_wakeTick)) Notify();
}

void TimerThread::StopTimer(IMsgTimer* pTimer) {
    std::lock_guard<std::mutex> lock(TimerShared().lock);
    m_engine.Timers().Remove(pTimer);
}

void TimerThread::MsgObjectDestroyed(MsgObjectBase* pObject) {
    std::lock_guard<std::mutex> lock(TimerShared().lock);
    m_engine.Timers().ForEach([pObject](IMsgTimer* pTimer) { pTimer->NotifyMsgObjectDestroyed(pObject); });
}

int TimerThread::RemoveThreadTimers(MsgThread* pThread) {
    std::lock_guard<std::mutex> lock(TimerShared().lock);
    return m_engine.Timers().RemoveIf([pThread](IMsgTimer* pTimer) { return pTimer->DeactivateIfOnThread(pThread); });
}

void TimerThread::WatchdogForThread(TimerThreadUser* /*pUser*/, const std::string& text) {
    try {
        ESS::DoAssert("Watchdog for thread!! " + text, ESS_LOCATION, true);
        ESS::AbortAfterAssert();
    } catch (const SuppressWatchdogException&) {
        // A hook wants the process to go on; the thread stays unwatched.
    }
}

TimerThread& TimerThread::Get(TimerThreadUser* pUser) {
    Shared& shared = TimerShared();
    std::lock_guard<std::mutex> lock(shared.lock);
    if (shared.pInstance == nullptr) shared.pInstance = new TimerThread;
    ++shared.useCount;
    ESS_ASSERT(pUser != 0);
    shared.pInstance->m_engine.AddUser(pUser);
    return *shared.pInstance;
}

void TimerThread::Free(TimerThreadUser* pUser) {
    Shared& shared = TimerShared();
    TimerThread* pLast = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared.lock);
        ESS_ASSERT(shared.useCount > 0);
        --shared.useCount;
        ESS_ASSERT(shared.pInstance != 0);
        shared.pInstance->m_engine.RemoveUser(pUser);
        if (shared.useCount > 0) return;
        pLast = shared.pInstance;
        shared.pInstance = nullptr;
    }
    delete pLast;  // stops and joins the thread, outside the lock it needs
}

TimerThread* TimerThread::InstanceForTest() {
    std::lock_guard<std::mutex> lock(TimerShared().lock);
    return TimerShared().pInstance;
}

std::unique_ptr<TimerThread> TimerThread::CreateUnsharedForTest() { return std::unique_ptr<TimerThread>(new TimerThread); }

}  // namespace iCore
