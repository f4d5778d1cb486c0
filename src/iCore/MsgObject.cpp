/*
 * Ties an object to one message thread and keeps its destruction in step with that thread's queue.
 * Messages enter through PutMsgToThread or TryPutMsgToThread, which test two destroy flags before
 * handing the message to the thread. A destructor running on another thread raises the request
 * flag, posts a task that runs OnDestroy on the bound thread, and blocks on a shared outcome until
 * the task has run or was dropped.
 */
#include "iCore/MsgObject.h"

#include <boost/make_shared.hpp>

#include "ESS/Raise.h"
#include "iCore/ITimerManager.h"
#include "iCore/MsgObjectDelayRunner.h"
#include "iCore/MsgThreadRegistry.h"

namespace iCore {

MsgObject::MsgObject(MsgThread& thread, ThreadOwnershipMode mode) {
    // A message that recorded signature 0 skips its signature check, so a generated 0 is discarded
    // and the next value taken.
    do {
        m_checkSignature.Set(thread.GenerateCheck());
    } while (m_checkSignature.Get() == 0);
    thread.m_objCreated.fetch_add(1);
    m_thread = Utils::SafeRef<MsgThread>(&thread);
    CheckContext();
    ESS_ASSERT(m_thread->IsRunning());
    if (mode == ThreadOwned) {
        thread.AddObjectToDestroyList(static_cast<Utils::IVirtualDestroy*>(this));
        m_ownershipMode = mode;
    }
}

MsgObject::MsgObject(ThreadOwnershipMode mode) : MsgObject(CurrentMsgThread(), mode) {}

MsgObject::~MsgObject() {
    MsgThread& thread = getMsgThread();
    const bool checks = thread.ObjectChecks();
    CheckContext();
    if (m_ownershipMode == ThreadOwned) thread.RemoveObjectFromDestroyList(static_cast<Utils::IVirtualDestroy*>(this));
    // The delayed functions' timers stop before the destroy processing, which finds no
    // armed timer aimed at the object.
    m_delayRunner.reset();
    if (thread.InCurrentThreadContext()) {
        if (checks || thread.IsRunning()) thread.MsgObjectDestroyed(this);
    } else if (checks || thread.IsRunning()) {
        // Raised before the task is queued, so messages of this object that the thread reaches
        // from now on return without making their call.
        m_destroyRequested.Set(1);
        m_destroyProcessed.Set(0);
        // A task that the thread refuses (it stopped meanwhile), or drops unrun because its
        // stop was pending, says so at once: nobody is left to process the destruction.
        auto outcome = boost::make_shared<Utils::CallOutcome>();
        static_cast<void>(thread.TryRunAsyncTask(boost::make_shared<AsyncExecuteDestroyTask>(this, outcome)));
        const Utils::CallOutcome::State state = outcome->Wait(c_crossThreadDestroyTimeoutMs);
        if (state == Utils::CallOutcome::State::Pending) ESS_ASSERT(0 && "Wait fail!");
        if (state == Utils::CallOutcome::State::Ran) {
            // OnDestroy sets this flag before it settles the outcome, so it must be visible once
            // Ran is seen.
            ESS_ASSERT(m_destroyProcessed.Get());
        } else {
            WaitForStoppingThread(thread);
        }
    } else {
        WaitForStoppingThread(thread);
    }
    m_delayRunner.reset();  // one added meanwhile
    // Cleared last, because getMsgThread() dereferences it and the steps above still need the
    // thread.
    m_thread.Clear();
}

// The waits can add up: up to 10000 ms for the outcome, then another 10000 ms here, so a
// destructor may block for about 20 seconds.
void MsgObject::WaitForStoppingThread(MsgThread& thread) {
    // A stopping thread may still be deleting its queued messages, some of them ours: they
    // must be gone before our memory is.
    if (!thread.WaitLoopEnded(c_crossThreadDestroyTimeoutMs)) ESS_ASSERT(0 && "Wait fail!");
}

void MsgObject::CheckContext() const {
    if (getMsgThread().ObjectChecks()) ESS_ASSERT(getMsgThread().InCurrentThreadContext());
}

void MsgObject::CondAssertNotDestroyReq(bool raise) const {
    if (m_destroyRequested.Get() == 0) return;
    if (raise) ESS::Throw<ESS::Exception>(ESS_LOCATION, "Destroy requested");
    ESS_HALT("Destroy requested");
}

void MsgObject::CondAssertNotDestroyed(bool raise) const {
    if (m_destroyProcessed.Get() == 0) return;
    if (raise) ESS::Throw<ESS::Exception>(ESS_LOCATION, "Destroy processed");
    ESS_HALT("Destroy processed");
}

// When a check throws, the message was not handed over and still belongs to the caller.
void MsgObject::PutMsgToThread(MsgBase* pMsg, bool raiseOnDestroy) {
    CondAssertNotDestroyReq(raiseOnDestroy);
    CondAssertNotDestroyed(raiseOnDestroy);
    ESS_ASSERT(pMsg);
    m_thread->PutMsg(pMsg);
}

bool MsgObject::TryPutMsgToThread(MsgBase* pMsg) {
    CondAssertNotDestroyReq(false);
    CondAssertNotDestroyed(false);
    ESS_ASSERT(pMsg);
    return m_thread->TryPutMsg(pMsg);
}

ITimerManager& MsgObject::GetTimerManager() { return getMsgThread().TimerManager(); }

void MsgObject::PostDelayed(const boost::function<void()>& fn, int delayMs, bool repeat) {
    // A delay of 0 or less queues fn once as an ordinary message, whatever repeat says.
    if (delayMs <= 0) {
        PostLambda(fn);
        return;
    }
    PostLambda([this, fn, delayMs, repeat] { RunDelayed(fn, delayMs, repeat); });
}

void MsgObject::AsyncDelete() { getMsgThread().AsyncDelete<MsgObject>(this); }

// The task writes through the bare pointer, so the flag must stay valid until the task has run.
void MsgObject::AsyncSetReadyForDeleteFlag(std::atomic<std::int32_t>* flag) {
    getMsgThread().RunAsyncTask(boost::make_shared<AsyncSetReadyForDeleteFlagTask>(flag));
}

void MsgObject::OnDestroy(boost::shared_ptr<Utils::CallOutcome> outcome) {
    m_destroyProcessed.Set(1);
    ESS_ASSERT(outcome.get() != 0);
    getMsgThread().MsgObjectDestroyed(this);
    // Must stay the last step: it releases the destructor waiting on the other thread, after which
    // this object's memory may go.
    outcome->Settle(Utils::CallOutcome::State::Ran);
}

AsyncExecuteDestroyTask::~AsyncExecuteDestroyTask() {
    m_outcome->Settle(Utils::CallOutcome::State::Dropped);  // nothing when it ran
}

}  // namespace iCore
