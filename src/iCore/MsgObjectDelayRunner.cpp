#include "iCore/MsgObjectDelayRunner.h"

#include <algorithm>

#include "Utils/FuncRAII.h"

namespace iCore {

MsgObject::DelayRunner::~DelayRunner() {
    // Under the timer thread's lock: once this returns, no firing is making an event for us.
    for (const std::unique_ptr<Item>& item : m_list) item->m_timer.Stop();
}

void MsgObject::DelayRunner::Add(const boost::function<void()>& fn, int delayMs, bool periodic) {
    ESS_ASSERT(fn);
    ESS_ASSERT(delayMs > 0);
    auto item = std::make_unique<Item>();
    item->m_timer.InitOwner(this);
    item->m_timer.BindEvent(this, &DelayRunner::OnTimer);
    item->m_fn = fn;
    item->m_periodic = periodic;
    item->m_timer.Start(static_cast<std::uint32_t>(delayMs), periodic);
    m_list.push_back(std::move(item));
}

void MsgObject::DelayRunner::RunItem(IMsgTimer* pTimer) {
    auto i = std::find_if(m_list.begin(), m_list.end(),
                          [pTimer](const std::unique_ptr<Item>& item) { return &item->m_timer == pTimer; });
    ESS_ASSERT(i != m_list.end());
    Item& item = **i;
    Utils::FuncRAII eraseOneShot([this, i, periodic = item.m_periodic] {
        if (!periodic) m_list.erase(i);
    });
    ESS_CHECKED_CALL(item.m_fn);
}

void MsgObject::RunDelayed(const boost::function<void()>& fn, int delayMs, bool periodic) {
    CheckContext();
    if (!m_delayRunner) m_delayRunner = std::make_unique<DelayRunner>(*this);
    m_delayRunner->Add(fn, delayMs, periodic);
}

void MsgObject::DelayRunner::OnTimer(MsgTimerT<int>* pTimer) {
    // Not inside the timer's own event, and on the owner: the item runs from a message of
    // the owner's own, which dies unrun with the owner.
    MsgObject* pOwner = &m_owner;
    pOwner->PostLambda([pOwner, pTimer] {
        ESS_ASSERT(pOwner->m_delayRunner);
        pOwner->m_delayRunner->RunItem(pTimer);
    });
}

}  // namespace iCore
