#pragma once

// A one-shot handshake between two threads ("started", "finished"); shared through
// boost::make_shared when either side may leave first.
//
// Usage:
//     auto started = boost::make_shared<Utils::ThreadSyncEvent>();
//     auto worker = Utils::ThreadRunFn([started] { started->Ready(); Loop(); }, "Worker");
//     static_cast<void>(started->Wait(Platform::c_waitForever));  // true once signalled

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Platform/ThreadId.h"
#include "Platform/WaitForever.h"

namespace Utils {

// A one-shot signal from one thread to a waiting one. The event starts armed: Ready
// blocks until a waiter has entered Wait, so a signal is neither lost nor taken early.
// Once a Wait has started the event is open and every Ready passes straight through.
// It must have been made ready at least once before it is destroyed.
class ThreadSyncEvent {
public:
    // bindToCurrentThread: only the constructing thread may Wait, and it may not signal.
    explicit ThreadSyncEvent(bool bindToCurrentThread = true);
    ~ThreadSyncEvent();
    ThreadSyncEvent(const ThreadSyncEvent&) = delete;
    ThreadSyncEvent& operator=(const ThreadSyncEvent&) = delete;

    void Ready();
    // timeoutMs: Platform::c_waitForever waits without limit, 0 polls. True when signalled.
    [[nodiscard]] bool Wait(std::uint32_t timeoutMs);

    // The signalling side will never exist (its thread could not be started): the event
    // may then be destroyed without a Ready.
    void Abandon();

    // Number of completed Ready calls.
    std::uint32_t ReadyCount() const;
    // Number of Ready calls waiting for a waiter to arrive.
    std::uint32_t BlockedReadyCount() const;

private:
    struct AtomicFlag {
        std::atomic<std::int32_t> m_value{0};
        std::int32_t Get() const { return m_value.load(); }
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_armed = true;               // no Wait has started yet
    std::uint32_t m_pendingReady = 0;  // Ready calls blocked on the armed event
    std::uint32_t m_counter = 0;
    boost::optional<Platform::ThreadId> m_waitThreadID;
    AtomicFlag m_readyDone;
};

// Signals a shared event; the bindable callable that posted work and guards run.
void SignalSyncEvent(boost::shared_ptr<ThreadSyncEvent> event);

}  // namespace Utils
