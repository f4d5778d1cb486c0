#include "ObWebSock/AcceptRates.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ObWebSock {

namespace {

// Without an account's own bound, its bucket still tells what it took: one of the host's size.
double AccountRate(const AcceptRates::Limits& limits) {
    if (limits.m_perAccount > 0) return static_cast<double>(limits.m_perAccount);
    return static_cast<double>(std::max<std::size_t>(limits.m_perHost, 1));
}

}  // namespace

AcceptRates::AcceptRates(const Limits& limits)
    : m_limits(limits),
      m_accountRate(AccountRate(limits)),
      m_host{static_cast<double>(limits.m_perHost), Clock::now(), 0} {}

double AcceptRates::Refill(Bucket& bucket, double perSecond, Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - bucket.m_at).count();
    if (elapsed > 0) {
        bucket.m_tokens = std::min(perSecond, bucket.m_tokens + elapsed * perSecond);
        bucket.m_recent *= std::exp(-elapsed);
        bucket.m_at = now;
    }
    return bucket.m_recent;
}

void AcceptRates::Spend(Bucket& bucket) const {
    // Without an account's own bound its bucket only counts: at most a second's worth owed.
    bucket.m_tokens = std::max(-m_accountRate, bucket.m_tokens - 1);
    bucket.m_recent += 1;
}

AcceptRates::Verdict AcceptRates::Take(std::uint32_t account, Clock::time_point now) {
    if (account == 0 || (m_limits.m_perAccount == 0 && m_limits.m_perHost == 0)) return Verdict::Accept;
    const std::lock_guard<std::mutex> lock(m_lock);
    if (++m_takes % c_sweepEvery == 0) Sweep(now);
    Bucket& own = m_accounts.try_emplace(account, Bucket{m_accountRate, now, 0}).first->second;
    const double taken = Refill(own, m_accountRate, now);
    if (m_limits.m_perAccount > 0 && own.m_tokens < 1) return Verdict::OverAccount;
    if (m_limits.m_perHost == 0 || (Refill(m_host, static_cast<double>(m_limits.m_perHost), now), m_host.m_tokens >= 1)) {
        if (m_limits.m_perHost > 0) m_host.m_tokens -= 1;
        Spend(own);
        return Verdict::Accept;
    }
    // The host's are taken: an account still gets one under its fair share of the host's (or
    // its kept few), the host running into debt for it (a second's worth at most), so that
    // its next ones wait. Those under their shares take at most the host's rate together.
    std::size_t active = taken > 0.5 ? 0 : 1;  // the account itself, if new
    for (auto& [other, bucket] : m_accounts) {
        if (Refill(bucket, m_accountRate, now) > 0.5) ++active;
    }
    const double share = static_cast<double>(m_limits.m_perHost) / static_cast<double>(active);
    if (taken >= static_cast<double>(m_limits.m_kept) && taken + 1 > share) return Verdict::OverHost;
    Spend(own);
    m_host.m_tokens = std::max(-static_cast<double>(m_limits.m_perHost), m_host.m_tokens - 1);
    return Verdict::Accept;
}

double AcceptRates::Recent(std::uint32_t account, Clock::time_point now) {
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_accounts.find(account);
    return it == m_accounts.end() ? 0 : Refill(it->second, m_accountRate, now);
}

void AcceptRates::Sweep(Clock::time_point now) {
    for (auto it = m_accounts.begin(); it != m_accounts.end();) {
        const double recent = Refill(it->second, m_accountRate, now);
        it = recent < 0.01 && it->second.m_tokens >= m_accountRate ? m_accounts.erase(it) : std::next(it);
    }
}

}  // namespace ObWebSock
