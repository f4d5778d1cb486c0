/*
 * Registers a user at the shared timer thread and takes it off again on destruction; a
 * NotRegistered user keeps a null pointer, so its destructor skips Free and TimerManager asserts.
 */
#include "iCore/TimerThreadUser.h"

#include "ESS/Assert.h"
#include "iCore/TimerThread.h"

namespace iCore {

TimerThreadUser::TimerThreadUser(int timeoutMs) : m_watched(timeoutMs > 0), m_timeoutMs(timeoutMs) {
    m_timerThread = &TimerThread::Get(this);
}

TimerThreadUser::TimerThreadUser(int timeoutMs, NotRegistered) : m_watched(timeoutMs > 0), m_timeoutMs(timeoutMs) {}

TimerThreadUser::~TimerThreadUser() {
    if (m_timerThread != nullptr) TimerThread::Free(this);
}

ITimerManager& TimerThreadUser::TimerManager() const {
    ESS_ASSERT(m_timerThread != 0);
    return *m_timerThread;
}

}  // namespace iCore
