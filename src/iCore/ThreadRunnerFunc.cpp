#include "iCore/ThreadRunnerFunc.h"

#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "Platform/WaitForever.h"
#include "Utils/FuncRAII.h"
#include "Utils/ThreadSyncEvent.h"
#include "iCore/MsgThreadFn.h"

namespace iCore {

ThreadRunnerFunc::ThreadRunnerFunc(const ThreadRunnerFuncProfile& profile, RunFn runFn, bool* timedOut, int)
    : Platform::Thread("Host" + profile.m_name), m_profile(profile), m_runFn(std::move(runFn)) {
    ESS_ASSERT(m_runFn);
    if (timedOut != nullptr) *timedOut = false;
    const unsigned int createTimeout = Timeout(m_profile.m_createTimeoutMs, Platform::c_waitForever);

    const bool bindWaiter = !m_profile.m_anyThreadWait;
    m_startedEvent = boost::make_shared<Utils::ThreadSyncEvent>(bindWaiter);
    m_finishedEvent = boost::make_shared<Utils::ThreadSyncEvent>(bindWaiter);
    // Made before the host starts, not by the host: a JoinThread that comes before the host
    // thread ran at all (after a creation time-out) finds it. Its one waiter is the host.
    m_stopEvent = boost::make_shared<Utils::ThreadSyncEvent>(false);
    try {
        start(m_profile.m_priority);
    } catch (...) {
        // No host thread: nobody will signal or wait on the events.
        m_startedEvent->Abandon();
        m_finishedEvent->Abandon();
        m_stopEvent->Abandon();
        throw;
    }

    if (!m_startedEvent->Wait(createTimeout)) {
        if (timedOut == nullptr) ESS_ASSERT(0 && "Creation timeout");
        *timedOut = true;
        return;
    }
    if (m_runError) {
        // Not a runner: both threads end before the failure reaches the caller.
        static_cast<void>(JoinThread());  // whatever its outcome, the host is joined next
        Join();
        std::rethrow_exception(m_runError);
    }
}

ThreadRunnerFunc::~ThreadRunnerFunc() {
    if (!m_threadJoined) ESS_ASSERT(JoinThread() && "Run timeout");
    Join();  // the host has signalled the end; it only destroys its message thread now
}

bool ThreadRunnerFunc::JoinThread() {
    ESS_ASSERT(!m_threadJoined);
    m_stopEvent->Ready();
    const bool finished = m_finishedEvent->Wait(Timeout(m_profile.m_runTimeoutMs, Platform::c_waitForever));
    m_threadJoined = true;
    return finished;
}

unsigned int ThreadRunnerFunc::Timeout(int value, unsigned int def) {
    ESS_ASSERT(value >= 0);
    return value > 0 ? static_cast<unsigned int>(value) : def;
}

void ThreadRunnerFunc::run() {
    // Own references: the events outlive a runner whose waits gave up.
    const boost::shared_ptr<Utils::ThreadSyncEvent> started = m_startedEvent;
    const boost::shared_ptr<Utils::ThreadSyncEvent> stop = m_stopEvent;
    const boost::shared_ptr<Utils::ThreadSyncEvent> finished = m_finishedEvent;

    MsgThread thread(m_profile.m_name, m_profile.m_priority, true, false);
    try {
        MsgThreadFnBlocked(thread, [this, &thread] { m_runFn(thread); });
    } catch (...) {
        m_runError = std::current_exception();
    }
    started->Ready();

    static_cast<void>(stop->Wait(Platform::c_waitForever));  // without limit: true once signalled
    Utils::FuncRAII joinAndReport([&thread, &finished] {
        thread.Wait(0, false);  // without limit; the time-out argument is not applied
        finished->Ready();
    });
    // A failed run function leaves nothing that would end the thread in the Wait mode.
    const bool stopThread = m_profile.m_destructor == RunnerDestructor::Stop || m_runError;
    if (thread.IsRunning() && stopThread) thread.Stop();
}

}  // namespace iCore
