#include "Utils/ThreadContext.h"

#include <functional>

#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "Utils/DeadlockDetector.h"
#include "Utils/FuncRAII.h"
#include "Utils/ThreadSyncEvent.h"

namespace Utils {

ThreadContext::ThreadContext(const RunInThreadFn& runInThreadFn, bool constructedInTargetThread,
                             const boost::optional<Platform::ThreadId>& id) {
    ESS_ASSERT(runInThreadFn);
    m_alive = boost::make_shared<bool>(true);
    this->runInThreadFn = runInThreadFn;

    if (id) {
        m_id = id;
    } else if (constructedInTargetThread) {
        m_id = Platform::GetCurrentThreadID();
    } else {
        // m_id is still empty, so this call is not registered with the deadlock detector.
        Platform::ThreadId target = 0;
        RunSyncImpl([&target] { target = Platform::GetCurrentThreadID(); }, c_noTimeout);
        m_id = target;
    }
}

ThreadContext::~ThreadContext() {
    // Written once, here; work items read it on the target thread when they start.
    *m_alive = false;
    runInThreadFn.clear();
    m_alive.reset();
}

void ThreadContext::RunAsync(const Work& fn, int delayMs) const {
    ESS_ASSERT(fn);
    boost::shared_ptr<bool> alive = m_alive;
    runInThreadFn(
        [alive, fn] {
            if (*alive) fn();
        },
        delayMs);
}

bool ThreadContext::IsCurrent() const {
    ESS_ASSERT(m_id);
    return Platform::GetCurrentThreadID() == *m_id;
}

void ThreadContext::RunSync(const Work& fn, std::uint32_t timeoutMs) const {
    ESS_ASSERT(fn);
    if (IsCurrent()) {
        fn();
        return;
    }
    RunSyncImpl(fn, timeoutMs);
}

void ThreadContext::RunSyncImpl(const Work& fn, std::uint32_t timeoutMs) const {
    ESS_ASSERT(fn);
    std::function<void()> unregister;
    if (m_id) unregister = DeadlockDetector::RegisterBlock(Platform::GetCurrentThreadID(), *m_id);

    auto event = boost::make_shared<ThreadSyncEvent>(true);
    RunAsync(
        [fn, event, unregister] {
            // Removes the registration and wakes the caller however the work ends; an
            // exception then goes on into the target thread's own error handling.
            FuncRAII done([&event, &unregister] {
                if (unregister) unregister();
                SignalSyncEvent(event);
            });
            fn();
        },
        0);

    const std::uint32_t timeout = timeoutMs;
    ESS_ASSERT(event->Wait(timeout));
}

}  // namespace Utils
