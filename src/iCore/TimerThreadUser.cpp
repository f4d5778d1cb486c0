#include "iCore/TimerThreadUser.h"

#include "iCore/TimerThread.h"

namespace iCore {

TimerThreadUser::TimerThreadUser(int timeoutMs) : m_watched(timeoutMs > 0), m_timeoutMs(timeoutMs) {
    m_timerThread = &TimerThread::Get(this);
}

TimerThreadUser::~TimerThreadUser() { TimerThread::Free(this); }

ITimerManager& TimerThreadUser::TimerManager() const { return *m_timerThread; }

}  // namespace iCore
