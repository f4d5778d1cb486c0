#pragma once

// A timer that calls a plain function on its own message thread, once or periodically,
// with the guarantee a bare MsgTimerT lacks: once Start or Stop has returned, the function
// armed before is never called again, even when its expiry is already queued. Every Start
// gets a fresh inner timer; replaced ones are marked dead (their late expiries end there)
// and deleted later by a clean-up message, never inside their own event.
//
// Usage (on the thread only):
//     iCore::MsgTimerEx poll(thread);
//     poll.Start([this] { Poll(); }, 50, true);
//     poll.Stop();

#include <memory>
#include <vector>

#include <boost/function.hpp>

#include "iCore/MsgObject.h"
#include "iCore/MsgTimer.h"

namespace iCore {

class MsgTimerEx : public MsgObject {
public:
    explicit MsgTimerEx(MsgThread& thread);
    ~MsgTimerEx() override;

    // On the timer's thread. An interval outside 1 ms .. 15 days throws, after the timer
    // running before has been stopped.
    void Start(const boost::function<void()>& fn, int intervalMs, bool periodic);
    void Stop();

    // Inner timers alive or awaiting their clean-up (for tests).
    std::size_t InnerCount() const { return m_timers.size(); }

    class Impl;

private:
    void AssertContext() const;
    void KillLast();
    void DoCallback(Impl* t, const boost::function<void()>& fn);
    void PostCleanup();
    void EraseDead();

    std::vector<std::unique_ptr<Impl>> m_timers;  // in start order; only the last may be alive
};

class MsgTimerEx::Impl : public MsgObject {
public:
    Impl(MsgThread& thread, const boost::function<void(Impl*)>& fn, int intervalMs, bool periodic);
    ~Impl() override;

    bool Alive() const { return m_alive; }
    bool Periodic() const { return m_periodic; }
    // Late expiries of a dead timer never reach the user's function. It keeps its timer
    // armed until it is deleted.
    void MarkAsDead();

private:
    void OnTimer(MsgTimerT<int>* pTimer);

    MsgTimerT<int> m_timer;
    boost::function<void(Impl*)> m_fn;
    bool m_periodic;
    bool m_alive = true;
};

}  // namespace iCore
