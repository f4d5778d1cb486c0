#include "ObWebSock/ReadBudget.h"

#include <algorithm>
#include <utility>

#include "ESS/Assert.h"
#include "ObWebSock/ReadBudgetPool.h"

namespace ObWebSock {

ReadBudget::Charge::Charge(Charge&& other) noexcept
    : m_budget(std::move(other.m_budget)), m_bytes(std::exchange(other.m_bytes, 0)) {}

ReadBudget::Charge& ReadBudget::Charge::operator=(Charge&& other) noexcept {
    if (this != &other) {
        Shrink(m_bytes);
        m_budget = std::move(other.m_budget);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

bool ReadBudget::Charge::Grow(std::size_t bytes) {
    if (bytes == 0) return true;
    if (m_budget && !m_budget->TryAdd(bytes)) return false;
    m_bytes += bytes;
    return true;
}

void ReadBudget::Charge::Shrink(std::size_t bytes) {
    bytes = std::min(bytes, m_bytes);
    if (bytes == 0) return;
    m_bytes -= bytes;
    if (m_budget) m_budget->Sub(bytes);
}

ReadBudget::Charge ReadBudget::Charge::Split(std::size_t bytes) {
    bytes = std::min(bytes, m_bytes);
    Charge part(m_budget);
    part.m_bytes = bytes;
    m_bytes -= bytes;
    return part;
}

ReadBudget::Turn& ReadBudget::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        Release();
        m_budget = std::move(other.m_budget);
    }
    return *this;
}

void ReadBudget::Turn::Release() {
    if (!m_budget) return;
    const std::shared_ptr<ReadBudget> budget = std::move(m_budget);
    m_budget.reset();
    budget->m_turnTaken.store(false, std::memory_order_release);
    if (budget->m_waiterCount.load(std::memory_order_acquire) != 0) budget->WakeThoseThatFit();
}

ReadBudget::ReadBudget(std::size_t limit, PauseFn onPause, std::shared_ptr<ReadBudgetPool> pool, bool poolExempt)
    : m_limit(limit), m_onPause(std::move(onPause)), m_pool(std::move(pool)), m_poolExempt(poolExempt) {}

ReadBudget::~ReadBudget() = default;

std::shared_ptr<ReadBudget> ReadBudget::Make(std::size_t limit, PauseFn onPause, std::shared_ptr<ReadBudgetPool> pool,
                                             bool poolExempt) {
    return std::shared_ptr<ReadBudget>(new ReadBudget(limit, std::move(onPause), std::move(pool), poolExempt));
}

ReadBudget::Turn ReadBudget::TryTakeTurn() {
    bool expected = false;
    if (!m_turnTaken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return Turn();
    return Turn(shared_from_this());
}

bool ReadBudget::Fits(std::size_t held, std::size_t bytes, bool claim) {
    if (held > m_limit || bytes > m_limit - held) return false;
    if (!m_pool || m_pool->AdmitsLocked(held, bytes, m_poolExempt)) return true;
    // Past the pool's bound and the group's share: a group in the middle of a large message
    // may finish it on its own budget, one group at a time; otherwise every group could hold
    // part of one and wait for the others' bytes for ever.
    if (!m_turnTaken.load(std::memory_order_acquire)) return false;
    if (m_pool->m_overdraft != nullptr && m_pool->m_overdraft != this) return false;
    if (claim) m_pool->m_overdraft = this;
    return true;
}

bool ReadBudget::TryAdd(std::size_t bytes) {
    std::size_t now = 0;
    if (m_pool) {
        // The pool's count and this one's move together: the pool's rule reads both.
        std::lock_guard<std::mutex> guard(m_pool->m_lock);
        const std::size_t held = m_held.load(std::memory_order_relaxed);
        if (!Fits(held, bytes, true)) return false;
        now = held + bytes;
        m_held.store(now, std::memory_order_relaxed);
        m_pool->MoveLocked(*this, held, now);
    } else {
        std::size_t held = m_held.load(std::memory_order_relaxed);
        do {
            if (!Fits(held, bytes, false)) return false;
        } while (!m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
        now = held + bytes;
    }
    std::size_t peak = m_peak.load(std::memory_order_relaxed);
    while (now > peak && !m_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return true;
}

void ReadBudget::Sub(std::size_t bytes) {
    if (m_pool) {
        std::lock_guard<std::mutex> guard(m_pool->m_lock);
        const std::size_t before = m_held.load(std::memory_order_relaxed);
        ESS_ASSERT(before >= bytes);
        m_held.store(before - bytes, std::memory_order_relaxed);
        m_pool->MoveLocked(*this, before, before - bytes);
    } else {
        const std::size_t before = m_held.fetch_sub(bytes, std::memory_order_acq_rel);
        ESS_ASSERT(before >= bytes);
    }
    // The count is raised before a waiter's own last look (WaitFor): a release it missed
    // sees the count here.
    if (m_waiterCount.load(std::memory_order_acquire) != 0) WakeThoseThatFit();
    // Other groups held back by the pool may fit now.
    if (m_pool) m_pool->WakeWaiting();
}

void ReadBudget::WaitFor(std::size_t bytes, bool turn, const std::shared_ptr<Wake>& wake) {
    ESS_ASSERT(wake && *wake);
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_waiters.push_back(Waiter{bytes, turn, wake});
        first = m_waiterCount.fetch_add(1, std::memory_order_acq_rel) == 0;
    }
    if (m_pool) m_pool->ListWaiting(shared_from_this());
    WakeThoseThatFit();  // what was freed before it was listed
    if (first && m_onPause && Waiting() != 0) {
        const std::size_t held = Held();
        m_onPause(bytes != 0 && held <= m_limit && bytes <= m_limit - held);
    }
}

// In the order they came, each waiter whose bytes fit what is free now; the bytes are not
// set aside, so one that takes less than it freed leaves room for those behind it.
void ReadBudget::WakeThoseThatFit() {
    std::vector<std::shared_ptr<Wake>> woken;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::unique_lock<std::mutex> poolGuard;
        if (m_pool) poolGuard = std::unique_lock<std::mutex>(m_pool->m_lock);
        const std::size_t held = m_held.load(std::memory_order_acquire);
        const bool turnFree = !m_turnTaken.load(std::memory_order_acquire);
        const auto fits = [&](const Waiter& w) {
            return w.m_wake.expired() || (Fits(held, w.m_bytes, false) && (!w.m_turn || turnFree));
        };
        for (const Waiter& w : m_waiters) {
            if (!fits(w)) continue;
            if (std::shared_ptr<Wake> wake = w.m_wake.lock()) woken.push_back(std::move(wake));
        }
        const auto gone = std::remove_if(m_waiters.begin(), m_waiters.end(), fits);
        m_waiterCount.fetch_sub(static_cast<std::size_t>(m_waiters.end() - gone), std::memory_order_acq_rel);
        m_waiters.erase(gone, m_waiters.end());
    }
    for (const std::shared_ptr<Wake>& wake : woken) (*wake)();
}

}  // namespace ObWebSock
