#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <typeinfo>

#include "iCore/MsgBase.h"

namespace iCore {

class ITimerManager;
class TimerThread;

// A thread's registration at the shared timer thread: while one exists, the timer thread
// runs. With a positive time-out the timer thread's watchdog also watches the thread: one
// message running longer than the time-out is reported, once.
//
// The owning thread keeps the activity counter up to date: a change before and after each
// message, 0 when it goes idle.
class TimerThreadUser {
public:
    explicit TimerThreadUser(int timeoutMs);
    // Tests of the timer thread's pass: a user that is not registered with the shared timer
    // thread, so that only the test's own pass observes it.
    struct NotRegistered {};
    TimerThreadUser(int timeoutMs, NotRegistered);
    ~TimerThreadUser();
    TimerThreadUser(const TimerThreadUser&) = delete;
    TimerThreadUser& operator=(const TimerThreadUser&) = delete;

    ITimerManager& TimerManager() const;
    bool Watched() const { return m_watched; }

    // On the owning thread, around each message. The running message of a watched thread
    // is set and cleared under a lock, so that the watchdog can read its text while it
    // still exists; MsgLeaving comes before the message is deleted.
    void MsgStarted(MsgBase* pMsg) {
        m_currentMsgType.store(&typeid(*pMsg), std::memory_order_relaxed);
        if (m_watched) SetCurrent(pMsg);
        BumpActivity();
    }
    void MsgLeaving() {
        if (m_watched) SetCurrent(nullptr);
    }
    void MsgEnded() {
        m_currentMsgType.store(nullptr, std::memory_order_relaxed);
        BumpActivity();
    }
    void GoingIdle() {
        m_currentMsgType.store(nullptr, std::memory_order_relaxed);
        m_activity.store(0, std::memory_order_relaxed);
    }

    // The running message's type, readable from any thread (type information never goes
    // away); null between messages.
    const std::type_info* CurrentMsgType() const { return m_currentMsgType.load(); }
    std::uint32_t Activity() const { return m_activity.load(std::memory_order_relaxed); }

    // Only for tests that play the owning thread: sets the activity counter.
    void SetActivityForTest(std::uint32_t value) { m_activity.store(value); }

private:
    friend class TimerEngine;

    void BumpActivity() {
        // Only the owning thread writes the counter: a plain store, no locked read-modify-write.
        m_activity.store(m_activity.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    void SetCurrent(MsgBase* pMsg) {
        std::lock_guard<std::mutex> lock(m_currentLock);
        m_currentMsg = pMsg;
    }

    std::atomic<std::uint32_t> m_activity{0};
    std::atomic<const std::type_info*> m_currentMsgType{nullptr};
    const bool m_watched;
    std::mutex m_currentLock;
    MsgBase* m_currentMsg = nullptr;  // watched threads only, under m_currentLock

    // Written by the timer thread only, under the timer lock.
    std::uint32_t m_lastValue = 0;
    std::uint32_t m_lastTick = 0;
    int m_timeoutMs;
    TimerThread* m_timerThread = nullptr;
};

}  // namespace iCore
