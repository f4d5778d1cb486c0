/*
 * Builds the handshake from one mutex, one condition variable and a counter of completed signals.
 * The first Wait opens the armed event and so releases blocked Ready calls. Each Wait then looks
 * for the counter to move from its value on entry, so a signal completed before that Wait began
 * does not satisfy it.
 */
#include "Utils/ThreadSyncEvent.h"

#include <chrono>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

namespace Utils {

ThreadSyncEvent::ThreadSyncEvent(bool bindToCurrentThread) {
    if (bindToCurrentThread) m_waitThreadID = Platform::Thread::GetCurrentThreadID();
}

// Fails when no Ready has completed and Abandon was not called.
ThreadSyncEvent::~ThreadSyncEvent() { ESS_ASSERT(m_readyDone.Get()); }

void ThreadSyncEvent::Ready() {
    if (m_waitThreadID) ESS_ASSERT(Platform::Thread::GetCurrentThreadID() != m_waitThreadID.get());

    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_pendingReady;
    m_cond.wait(lock, [this] { return !m_armed; });
    --m_pendingReady;
    ++m_counter;
    // Marked before the lock goes: a waiter that wakes may destroy the event at once.
    m_readyDone.m_value.exchange(1);
    m_cond.notify_all();
}

bool ThreadSyncEvent::Wait(std::uint32_t timeoutMs) {
    if (m_waitThreadID) ESS_ASSERT(Platform::Thread::GetCurrentThreadID() == m_waitThreadID.get());

    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint32_t before = m_counter;
    if (m_armed) {
        m_armed = false;
        m_cond.notify_all();  // lets blocked Ready calls through
    }
    auto signalled = [this, before] { return m_counter != before; };

    if (timeoutMs == Platform::c_waitForever) {
        m_cond.wait(lock, signalled);
        return true;
    }
    // With one Ready blocked, the first Wait(0) notes counter 0 and opens the event; Ready then
    // raises the counter to 1 and the pending count falls to 0, so the poll returns true.
    if (timeoutMs == 0) {
        // A Ready that was blocked on the armed event completes now; nothing else is awaited.
        m_cond.wait(lock, [this] { return m_pendingReady == 0; });
        return signalled();
    }
    // After a time-out the event stays open, so a late Ready passes without blocking.
    return m_cond.wait_until(lock, Platform::details::DeadlineAfterMs(timeoutMs), signalled);
}

void ThreadSyncEvent::Abandon() { m_readyDone.m_value.exchange(1); }

std::uint32_t ThreadSyncEvent::ReadyCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counter;
}

std::uint32_t ThreadSyncEvent::BlockedReadyCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingReady;
}

void SignalSyncEvent(boost::shared_ptr<ThreadSyncEvent> event) { event->Ready(); }

}  // namespace Utils
