#include "ObWebSock/AcceptRates.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace ObWebSock {

namespace {

// Without an account's own bound, its bucket still tells what it took: one of the host's size.
double AccountRate(const AcceptRates::Limits& limits) {
    if (limits.m_perAccount > 0) return static_cast<double>(limits.m_perAccount);
    return static_cast<double>(std::max<std::size_t>(limits.m_perHost, 1));
}

}  // namespace

AcceptRates::AcceptRates(const Limits& limits, HasAccountFn hasAccount)
    : m_limits(limits),
      m_accountRate(AccountRate(limits)),
      m_directory(hasAccount ? std::make_unique<AccountDirectory>(std::move(hasAccount)) : nullptr),
      m_host{static_cast<double>(limits.m_perHost), Clock::now(), 0},
      m_kept{static_cast<double>(limits.m_kept), Clock::now(), 0} {}

AcceptRates::~AcceptRates() = default;

double AcceptRates::Refill(Bucket& bucket, double perSecond, Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - bucket.m_at).count();
    if (elapsed > 0) {
        bucket.m_tokens = std::min(perSecond, bucket.m_tokens + elapsed * perSecond);
        const double decay = std::exp(-elapsed);
        bucket.m_recent *= decay;
        bucket.m_tried *= decay;
        bucket.m_at = now;
    }
    return bucket.m_recent;
}

void AcceptRates::Spend(Bucket& bucket) const {
    // Without an account's own bound its bucket only counts: at most a second's worth owed.
    bucket.m_tokens = std::max(-m_accountRate, bucket.m_tokens - 1);
    bucket.m_recent += 1;
}

std::optional<bool> AcceptRates::HasAccount(std::uint32_t account, Clock::time_point now) {
    if (account == 0 || !m_directory) return true;
    switch (m_directory->Known(account, now)) {
        case AccountDirectory::Answer::Account:
            return true;
        case AccountDirectory::Answer::NoAccount:
            return false;
        case AccountDirectory::Answer::Unknown:
            break;
    }
    return std::nullopt;
}

std::shared_ptr<void> AcceptRates::OnAnswered(AccountDirectory::AnsweredFn answered) {
    return m_directory ? m_directory->OnAnswered(std::move(answered)) : nullptr;
}

bool AcceptRates::WaitForAnswers(std::chrono::milliseconds limit) {
    return !m_directory || m_directory->WaitIdle(limit);
}

std::pair<std::uint32_t, AcceptRates::Standing> AcceptRates::GroupOf(std::uint32_t account, Clock::time_point now) {
    const std::optional<bool> has = HasAccount(account, now);
    if (!has) return {c_strangers, Standing::Unknown};
    return *has ? std::pair{account, Standing::Account} : std::pair{c_strangers, Standing::Stranger};
}

void AcceptRates::SetAwaited(std::uint32_t account, std::size_t count) {
    const std::lock_guard<std::mutex> lock(m_lock);
    Awaited& awaited = m_awaited[account];
    if (count > awaited.m_count) {
        awaited.m_passes += count - awaited.m_count;
    } else {
        awaited.m_passes = std::min(awaited.m_passes, count);
    }
    awaited.m_count = count;
    if (awaited.m_count == 0 && awaited.m_passes == 0) m_awaited.erase(account);
}

bool AcceptRates::SpendAwaitedPass(std::uint32_t account) {
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_awaited.find(account);
    if (it == m_awaited.end() || it->second.m_passes == 0) return false;
    --it->second.m_passes;
    return true;
}

AcceptRates::Admission AcceptRates::Admit(std::uint32_t account, bool mayBeAwaited, Clock::time_point now,
                                          bool unknownWaits) {
    if (account == 0) return {Verdict::Accept, Standing::Exempt, 0};
    if (mayBeAwaited && SpendAwaitedPass(account)) return {Verdict::Accept, Standing::Exempt, account};
    const auto [group, standing] = GroupOf(account, now);
    if (standing == Standing::Unknown && unknownWaits) return {Verdict::NotKnown, standing, group};
    if (m_limits.m_perAccount == 0 && m_limits.m_perHost == 0) return {Verdict::Accept, standing, group};
    const std::lock_guard<std::mutex> lock(m_lock);
    return {TakeLocked(group, now), standing, group};
}

AcceptRates::Verdict AcceptRates::TakeLocked(std::uint32_t group, Clock::time_point now) {
    if (++m_takes % c_sweepEvery == 0) Sweep(now);
    Bucket& own = m_accounts.try_emplace(group, Bucket{m_accountRate, now, 0}).first->second;
    const double taken = Refill(own, m_accountRate, now);
    const double tried = own.m_tried;
    own.m_tried += 1;
    if (m_limits.m_perAccount > 0 && own.m_tokens < 1) return Verdict::OverAccount;
    const double perHost = static_cast<double>(m_limits.m_perHost);
    if (m_limits.m_perHost == 0 || (Refill(m_host, perHost, now), m_host.m_tokens >= 1)) {
        if (m_limits.m_perHost > 0) m_host.m_tokens -= 1;
        Spend(own);
        return Verdict::Accept;
    }
    // The host's are taken: an account still gets one under its fair share of the host's, the
    // host running into debt for it (a second's worth at most), so that its next ones wait.
    // Those under their shares take at most the host's rate together; the strangers are one.
    std::size_t active = taken > 0.5 ? 0 : 1;  // the account itself, if new
    for (auto& [other, bucket] : m_accounts) {
        if (Refill(bucket, m_accountRate, now) > 0.5) ++active;
    }
    const double share = perHost / static_cast<double>(active);
    if (taken + 1 > share) {
        // Past its share, an account that asked only a few times lately (no flood) takes one of
        // the host's kept few, if one is left: however many accounts come, they get these few
        // together.
        Refill(m_kept, static_cast<double>(m_limits.m_kept), now);
        if (tried >= static_cast<double>(m_limits.m_kept) || m_kept.m_tokens < 1) return Verdict::OverHost;
        m_kept.m_tokens -= 1;
    }
    Spend(own);
    m_host.m_tokens = std::max(-perHost, m_host.m_tokens - 1);
    return Verdict::Accept;
}

double AcceptRates::Recent(std::uint32_t account, Clock::time_point now) {
    if (account == 0) return 0;
    const std::uint32_t group = GroupOf(account, now).first;
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_accounts.find(group);
    return it == m_accounts.end() ? 0 : Refill(it->second, m_accountRate, now);
}

void AcceptRates::Sweep(Clock::time_point now) {
    for (auto it = m_accounts.begin(); it != m_accounts.end();) {
        const double recent = Refill(it->second, m_accountRate, now);
        it = recent < 0.01 && it->second.m_tried < 0.01 && it->second.m_tokens >= m_accountRate ? m_accounts.erase(it) : std::next(it);
    }
}

}  // namespace ObWebSock
