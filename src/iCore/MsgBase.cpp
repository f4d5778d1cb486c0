#include "iCore/MsgBase.h"

#include <atomic>
#include <mutex>

#include "ESS/Assert.h"
#include "Utils/DelayInit.h"
#include "iCore/MsgObject.h"

namespace iCore {

MsgBase::MsgBase(MsgObjectBase* pObject) : m_destination(pObject), m_checkSignature(0) {
    ESS_ASSERT(pObject);
    m_checkSignature = m_destination->CheckSignature();
}

MsgBase::~MsgBase() = default;

bool MsgBase::IsDestinationTo(const MsgObjectBase* pObject) const { return pObject == m_destination.Get(); }

bool MsgBase::CheckDestination() const {
    // The destroying thread cannot see what is queued (a reference's call may be on its
    // way from a third thread), so this is an ordinary race, not a protocol error.
    return !m_destination->DestroyRequested();
}

void MsgBase::CheckSignature() const {
    if (m_checkSignature != 0) m_destination->SignatureCheck(m_checkSignature);
}

namespace {

// The lock exists from first use on (also before the start-up items ran, as in unit
// tests), so a message thread made early is counted instead of refused.
std::mutex& CounterLock() {
    static std::mutex lock;
    return lock;
}

std::int32_t g_threadCounter = 0;  // under CounterLock()

// The start-up item of the program creates the lock before any thread can race for it.
Utils::DelayInit::Functor g_initLock([] { CounterLock(); }, "Utils::ILockable for ThreadMsgCounterChecker", 0);

}  // namespace

ThreadMsgCounterChecker::ThreadMsgCounterChecker() {
    std::lock_guard<std::mutex> lock(CounterLock());
    ++g_threadCounter;
}

ThreadMsgCounterChecker::~ThreadMsgCounterChecker() {
    std::lock_guard<std::mutex> lock(CounterLock());
    ESS_ASSERT(g_threadCounter != 0);
    --g_threadCounter;
}

std::int32_t ThreadMsgCounterChecker::LiveThreads() {
    std::lock_guard<std::mutex> lock(CounterLock());
    return g_threadCounter;
}

}  // namespace iCore
