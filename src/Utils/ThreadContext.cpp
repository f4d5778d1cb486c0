#include "Utils/ThreadContext.h"

#include <functional>
#include <utility>

#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "Utils/CallOutcome.h"
#include "Utils/DeadlockDetector.h"
#include "Utils/FuncRAII.h"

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

namespace {

// The posted half of a synchronous call, shared by every copy of the posted work. However
// the call ends, the deadlock registration goes before the caller is released (the target
// may call back synchronously at once): when the work has run, or when its last copy goes
// unrun (the target dropped or refused it).
class SyncCallEnd {
public:
    SyncCallEnd(std::function<void()> unregister, boost::shared_ptr<CallOutcome> outcome)
        : m_unregister(std::move(unregister)), m_outcome(std::move(outcome)) {}
    ~SyncCallEnd() { End(CallOutcome::State::Dropped); }
    SyncCallEnd(const SyncCallEnd&) = delete;
    SyncCallEnd& operator=(const SyncCallEnd&) = delete;

    // Once: the run comes before the last copy goes (the shared count orders them).
    void End(CallOutcome::State state) {
        if (m_ended) return;
        m_ended = true;
        if (m_unregister) m_unregister();
        m_outcome->Settle(state);
    }

private:
    std::function<void()> m_unregister;
    boost::shared_ptr<CallOutcome> m_outcome;
    bool m_ended = false;
};

}  // namespace

void ThreadContext::RunSyncImpl(const Work& fn, std::uint32_t timeoutMs) const {
    ESS_ASSERT(fn);
    std::function<void()> unregister;
    if (m_id) unregister = DeadlockDetector::RegisterBlock(Platform::GetCurrentThreadID(), *m_id);

    auto outcome = boost::make_shared<CallOutcome>();
    // Held only by the posted work: a refused post destroys it here, and its refusal goes on
    // to the caller with the registration already removed.
    RunAsync(
        [fn, end = boost::make_shared<SyncCallEnd>(unregister, outcome)] {
            // However fn ends: an exception goes on into the target thread's own error handling.
            FuncRAII done([&end] { end->End(CallOutcome::State::Ran); });
            fn();
        },
        0);

    const CallOutcome::State state = outcome->Wait(timeoutMs);
    ESS_ASSERT(state != CallOutcome::State::Pending);
    if (state == CallOutcome::State::Dropped) {
        ESS::Throw<ESS::Exception>(ESS_LOCATION, "ThreadContext::RunSync: the target thread dropped the work unrun");
    }
}

}  // namespace Utils
