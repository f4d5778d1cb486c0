/*
 * Advances timers and watchdog from tick values the caller passes in. A pass first decides whether
 * the clock went backwards, and that verdict steers both halves: all listed timers fire, and
 * thread observation starts over. The shorter of the two waits is returned. Users are held as raw
 * pointers, so each must be removed before it dies.
 */
#include "iCore/TimerEngine.h"

#include <algorithm>

#include "ESS/Assert.h"
#include "iCore/MsgBase.h"
#include "iCore/TimerThread.h"
#include "iCore/TimerThreadUser.h"

namespace iCore {

TimerEngine::TimerEngine(TimerThreadProfile profile, std::uint32_t startTick, TickSource tick)
    : m_profile(std::move(profile)), m_tick(tick), m_prevTick(startTick), m_lastWatchdogTick(startTick) {
    ESS_ASSERT(m_tick != nullptr);
}

void TimerEngine::AddUser(TimerThreadUser* pUser) {
    ESS_ASSERT(pUser != 0);
    // RemoveUser erases one entry only, so a duplicate would stay behind as a stale pointer.
    ESS_ASSERT(!HasUser(pUser));
    m_users.push_back(pUser);
}

void TimerEngine::RemoveUser(TimerThreadUser* pUser) {
    auto i = std::find(m_users.begin(), m_users.end(), pUser);
    ESS_ASSERT(i != m_users.end());
    m_users.erase(i);
}

bool TimerEngine::HasUser(const TimerThreadUser* pUser) const {
    return std::find(m_users.begin(), m_users.end(), pUser) != m_users.end();
}

std::uint32_t TimerEngine::Pass(std::uint32_t now) {
    const bool jump = TickJumped(now);
    if (!m_timers.Empty()) static_cast<void>(m_timers.FireDue(now, jump, m_tick()));
    const std::uint32_t watchdogWait = WatchdogPass(now, jump);
    m_prevTick = now;
    const std::optional<std::uint32_t> timerWait = m_timers.FrontWait(now);
    return timerWait ? std::min(*timerWait, watchdogWait) : watchdogWait;
}

bool TimerEngine::TickJumped(std::uint32_t now) {
    // Only a move backwards counts; the forward wrap of the tick count is no jump.
    const int threshold = m_profile.m_tickJumpThresholdMs;
    // With a threshold of 5000, going from 10000 to 4000 gives 6000, a jump; wrapping from
    // 0xFFFFFFF0 to 0x10 gives -32, none.
    if (threshold <= 0 || static_cast<std::int32_t>(m_prevTick - now) <= threshold) return false;
    if (m_profile.m_report) {
        m_profile.m_report("TimerThread data changed; prev " + std::to_string(m_prevTick) + "; curr " +
                           std::to_string(now));
    }
    return true;
}

std::uint32_t TimerEngine::WatchdogPass(std::uint32_t now, bool jump) {
    // Unsigned subtraction stays right across the wrap. Last check at 5000, now 5300: 700 ms
    // remain.
    if (!jump && now - m_lastWatchdogTick < c_watchdogPeriodMs) return m_lastWatchdogTick + c_watchdogPeriodMs - now;
    for (TimerThreadUser* pUser : m_users) {
        if (jump) {
            // The clock moved under the observation: it starts over.
            pUser->m_lastValue = 0;
            pUser->m_lastTick = now;
        } else if (pUser->m_timeoutMs > 0) {
            Observe(*pUser, now);
        }
    }
    m_lastWatchdogTick = now;
    return c_watchdogPeriodMs;
}

void TimerEngine::Observe(TimerThreadUser& user, std::uint32_t now) {
    const std::uint32_t activity = user.Activity();
    if (activity == 0) {  // idle, however long
        // Forgetting the value makes the next activity count as new, even if its number is the
        // same.
        user.m_lastValue = 0;
        return;
    }
    if (activity != user.m_lastValue) {
        user.m_lastValue = activity;
        user.m_lastTick = now;
        return;
    }
    // Checked only once per watchdog pass: with a limit of 2500, a value first seen at 1000 is
    // reported at 4000, not 3500.
    if (static_cast<std::int32_t>(now - user.m_lastTick) <= user.m_timeoutMs) return;
    // Set before reporting, because the report can return; WatchdogPass then skips this user.
    user.m_timeoutMs = -1;  // once per thread
    std::string text;
    {
        // The running message cannot be deleted while its thread waits for this lock.
        std::lock_guard<std::mutex> lock(user.m_currentLock);
        if (user.m_currentMsg != nullptr) text = user.m_currentMsg->ToString();
    }
    TimerThread::WatchdogForThread(&user, text);
}

}  // namespace iCore
