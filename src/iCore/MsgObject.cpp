#include "iCore/MsgObject.h"

#include <boost/make_shared.hpp>

#include "ESS/Raise.h"
#include "iCore/ITimerManager.h"

namespace iCore {

MsgObject::MsgObject(MsgThread& thread, ThreadOwnershipMode mode) {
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

MsgObject::~MsgObject() {
    MsgThread& thread = getMsgThread();
    const bool checks = thread.ObjectChecks();
    CheckContext();
    if (m_ownershipMode == ThreadOwned) thread.RemoveObjectFromDestroyList(static_cast<Utils::IVirtualDestroy*>(this));
    // Delayed functions and their timers go here, before the destroy processing, once
    // message objects own timers.
    if (checks || thread.IsRunning()) {
        if (thread.InCurrentThreadContext()) {
            thread.MsgObjectDestroyed(this);
        } else {
            m_destroyRequested.exchange(1);
            m_destroyProcessed.exchange(0);
            auto syncEvent = boost::make_shared<ThreadSyncEvent>();
            bool posted = true;
            try {
                thread.RunAsyncTask(boost::make_shared<AsyncExecuteDestroyTask>(this, syncEvent));
            } catch (const ESS::Exception&) {
                // The thread stopped meanwhile: nobody is left to process it, nor to wait for.
                posted = false;
                syncEvent->Abandon();
            }
            if (posted) {
                if (!syncEvent->Wait(c_crossThreadDestroyTimeoutMs)) ESS_ASSERT(0 && "Wait fail!");
                ESS_ASSERT(m_destroyProcessed.load());
            }
        }
    }
    m_thread.Clear();
}

void MsgObject::CheckContext() const {
    if (getMsgThread().ObjectChecks()) ESS_ASSERT(getMsgThread().InCurrentThreadContext());
}

void MsgObject::CondAssertNotDestroyReq(bool raise) const {
    if (m_destroyRequested.load() == 0) return;
    if (raise) ESS::Throw<ESS::Exception>(ESS_LOCATION, "Destroy requested");
    ESS_HALT("Destroy requested");
}

void MsgObject::CondAssertNotDestroyed(bool raise) const {
    if (m_destroyProcessed.load() == 0) return;
    if (raise) ESS::Throw<ESS::Exception>(ESS_LOCATION, "Destroy processed");
    ESS_HALT("Destroy processed");
}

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

ITimerManager& MsgObject::GetTimerManager() {
    ITimerManager* pManager = getMsgThread().TimerManager();
    ESS_ASSERT(pManager != 0);
    return *pManager;
}

void MsgObject::PostDelayed(const boost::function<void()>& fn, int delayMs) {
    ESS_ASSERT(delayMs <= 0);  // delayed runs come with the timer thread
    PostLambda(fn);
}

void MsgObject::AsyncDelete() { getMsgThread().AsyncDelete<MsgObject>(this); }

void MsgObject::AsyncSetReadyForDeleteFlag(std::atomic<std::int32_t>* flag) {
    getMsgThread().RunAsyncTask(boost::make_shared<AsyncSetReadyForDeleteFlagTask>(flag));
}

void MsgObject::OnDestroy(boost::shared_ptr<ThreadSyncEvent> syncEvent) {
    m_destroyProcessed.exchange(1);
    ESS_ASSERT(syncEvent.get() != 0);
    getMsgThread().MsgObjectDestroyed(this);
    syncEvent->Ready();
}

}  // namespace iCore
