#include "iCore/MsgTimerEx.h"

#include <algorithm>

#include "Utils/FuncRAII.h"

namespace iCore {

MsgTimerEx::Impl::Impl(MsgThread& thread, const boost::function<void(Impl*)>& fn, int intervalMs, bool periodic)
    : MsgObject(thread, NotOwned), m_timer(this, &Impl::OnTimer), m_fn(fn), m_periodic(periodic) {
    ESS_ASSERT(m_fn);
    m_timer.Start(static_cast<std::uint32_t>(intervalMs), periodic);
}

MsgTimerEx::Impl::~Impl() {
    m_fn.clear();
    m_timer.Stop();
}

void MsgTimerEx::Impl::MarkAsDead() {
    ESS_ASSERT(Alive());
    m_alive = false;
}

void MsgTimerEx::Impl::OnTimer(MsgTimerT<int>* /*pTimer*/) { m_fn(this); }

MsgTimerEx::MsgTimerEx(MsgThread& thread) : MsgObject(thread, NotOwned) {}

MsgTimerEx::~MsgTimerEx() {
    // Each inner timer stops as it goes; their queued expiries and our clean-ups are
    // dropped by the destroy processing.
    m_timers.clear();
}

void MsgTimerEx::AssertContext() const { ESS_ASSERT(getMsgThread().InCurrentThreadContext()); }

void MsgTimerEx::KillLast() {
    if (m_timers.empty() || !m_timers.back()->Alive()) return;
    m_timers.back()->MarkAsDead();
    PostCleanup();
}

void MsgTimerEx::Start(const boost::function<void()>& fn, int intervalMs, bool periodic) {
    AssertContext();
    ESS_ASSERT(fn);
    KillLast();
    auto inner = [this, fn](Impl* t) { DoCallback(t, fn); };
    m_timers.push_back(std::make_unique<Impl>(getMsgThread(), inner, intervalMs, periodic));
}

void MsgTimerEx::Stop() {
    AssertContext();
    KillLast();
}

void MsgTimerEx::DoCallback(Impl* t, const boost::function<void()>& fn) {
    ESS_ASSERT(t != 0);
    if (!t->Alive()) {  // a late expiry of a replaced or stopped timer ends here
        PostCleanup();
        return;
    }
    ESS_ASSERT(!m_timers.empty());
    ESS_ASSERT(m_timers.back().get() == t);
    // The function may restart or stop the timer; a one-shot that it left alone is spent.
    Utils::FuncRAII retireOneShot([this, t] {
        if (t->Alive() && !t->Periodic()) {
            t->MarkAsDead();
            PostCleanup();
        }
    });
    fn();
}

void MsgTimerEx::PostCleanup() {
    PutMsgToThread(new MsgSimple<MsgTimerEx*, void (MsgTimerEx::*)()>(this, &MsgTimerEx::EraseDead), false);
}

void MsgTimerEx::EraseDead() {
    std::erase_if(m_timers, [](const std::unique_ptr<Impl>& t) { return !t->Alive(); });
}

}  // namespace iCore
