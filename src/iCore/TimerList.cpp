#include "iCore/TimerList.h"

#include "ESS/Assert.h"

namespace iCore {

TimerList::~TimerList() {
    // The timers are not ours; they only stop pointing into the list.
    for (auto& entry : m_map) entry.second->m_listed = false;
}

void TimerList::Unlink(details::TimerMap::iterator it) {
    it->second->m_listed = false;
    m_map.erase(it);
}

void TimerList::Remove(IMsgTimer* pTimer) {
    if (!pTimer->m_listed) return;
    static_cast<void>(pTimer->Deactivate());
    Unlink(pTimer->m_position);
}

void TimerList::Insert(IMsgTimer* pTimer, std::uint32_t now) {
    ESS_ASSERT(!pTimer->m_listed);
    // Before the first timer due at the same tick or later: the newest of equals first.
    const std::uint32_t due = now + pTimer->GetWaitTime(now);
    pTimer->m_position = m_map.emplace_hint(m_map.lower_bound(due), due, pTimer);
    pTimer->m_listed = true;
}

void TimerList::Arm(IMsgTimer* pTimer, std::uint32_t now, std::uint32_t intervalMs, bool periodic) {
    Remove(pTimer);
    pTimer->Activate(now, intervalMs, periodic);
    Insert(pTimer, now);
}

int TimerList::FireDue(std::uint32_t now, bool force, std::uint32_t rearmTick) {
    int count = 0;
    for (auto it = m_map.begin(); it != m_map.end() && it->second->TryFire(now, force); ++it) ++count;
    if (count == 0) return 0;
    // Re-arming only after the walk: a periodic timer due again at once waits for the
    // next pass instead of firing twice in this one.
    m_fired.clear();  // kept between passes: no allocation once it has grown
    for (int i = 0; i < count; ++i) {
        ESS_ASSERT(!m_map.empty());
        m_fired.push_back(m_map.begin()->second);
        Unlink(m_map.begin());
    }
    for (IMsgTimer* pTimer : m_fired) {
        if (pTimer->Rearm(rearmTick)) Insert(pTimer, rearmTick);
    }
    return count;
}

std::optional<std::uint32_t> TimerList::FrontWait(std::uint32_t now) const {
    if (m_map.empty()) return std::nullopt;
    return m_map.begin()->second->GetWaitTime(now);
}

int TimerList::RemoveIf(const std::function<bool(IMsgTimer*)>& pred) {
    int count = 0;
    for (auto it = m_map.begin(); it != m_map.end();) {
        auto next = std::next(it);
        if (pred(it->second)) {
            Unlink(it);
            ++count;
        }
        it = next;
    }
    return count;
}

void TimerList::ForEach(const std::function<void(IMsgTimer*)>& fn) const {
    for (const auto& entry : m_map) fn(entry.second);
}

}  // namespace iCore
