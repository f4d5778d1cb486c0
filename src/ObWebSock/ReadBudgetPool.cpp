#include "ObWebSock/ReadBudgetPool.h"

#include <algorithm>

#include "ESS/Assert.h"
#include "ObWebSock/ReadBudget.h"
#include "Utils/FairShare.h"

namespace ObWebSock {

std::size_t ReadBudgetPool::Held() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_held;
}

std::size_t ReadBudgetPool::Groups() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_groups;
}

std::size_t ReadBudgetPool::Peak() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_peak;
}

bool ReadBudgetPool::AdmitsLocked(std::size_t groupHeld, std::size_t bytes, bool exempt) const {
    return exempt || Utils::FairShare{m_bound}.Admits(groupHeld, bytes, m_held, m_groups);
}

void ReadBudgetPool::MoveLocked(const ReadBudget& group, std::size_t before, std::size_t after) {
    if (after >= before) {
        m_held += after - before;
    } else {
        ESS_ASSERT(m_held >= before - after);
        m_held -= before - after;
    }
    if (before == 0 && after != 0) ++m_groups;
    if (before != 0 && after == 0) --m_groups;
    m_peak = std::max(m_peak, m_held);
    // The releases wake the waiters (ReadBudget::Sub): one of them may take the overdraft.
    if (m_overdraft != nullptr &&
        (m_held <= m_bound || (m_overdraft == &group && after <= m_bound / std::max<std::size_t>(m_groups, 1)))) {
        m_overdraft = nullptr;
    }
}

void ReadBudgetPool::ListWaiting(const std::shared_ptr<ReadBudget>& budget) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (budget->m_poolListed) return;
    budget->m_poolListed = true;
    m_waiting.push_back(budget);
    m_listed.store(m_waiting.size(), std::memory_order_release);
}

void ReadBudgetPool::WakeWaiting() {
    if (m_listed.load(std::memory_order_acquire) == 0) return;
    std::vector<std::shared_ptr<ReadBudget>> listed;
    std::vector<std::shared_ptr<ReadBudget>> dropped;  // let go after the lock: the last may take the pool
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A budget without waiters leaves the list; its next waiter lists it again (after it
        // has counted itself, so this look cannot drop a budget that has one).
        std::erase_if(m_waiting, [&listed, &dropped](const std::weak_ptr<ReadBudget>& weak) {
            std::shared_ptr<ReadBudget> budget = weak.lock();
            if (budget && budget->Waiting() != 0) {
                listed.push_back(std::move(budget));
                return false;
            }
            if (budget) {
                budget->m_poolListed = false;
                dropped.push_back(std::move(budget));
            }
            return true;
        });
        m_listed.store(m_waiting.size(), std::memory_order_release);
    }
    for (const std::shared_ptr<ReadBudget>& budget : listed) budget->WakeThoseThatFit();
}

}  // namespace ObWebSock
