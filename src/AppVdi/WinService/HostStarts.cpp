/*
 * Queues requests to start user processes and picks, on each TakeReady call, the ones that may
 * begin. A request goes from the queue through Begin into the running table and stays there until
 * the caller reports Ended, which gives back its place under the bound. Nothing here wakes by
 * itself: NextDue gives the time at which calling TakeReady again is worthwhile. NoteReplaced sets
 * the pace that both of them read. Time arrives as an argument, and token refill and the decay of
 * counts are worked out from it on demand.
 */
#include "AppVdi/WinService/HostStarts.h"

#include <algorithm>
#include <cmath>

namespace AppVdi::WinService {

namespace {

// Accounts remembered past this many are forgotten once nothing of theirs is queued or runs and
// their last start is older than any pace or newcomer's rule needs.
constexpr std::size_t c_accountsKept = 4096;

double Seconds(HostStarts::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

HostStarts::HostStarts() : HostStarts(Limits{}) {}

// The bucket begins full, so with the default limits eight counted starts can begin at once.
HostStarts::HostStarts(const Limits& limits)
    : m_limits(limits), m_tokens(static_cast<double>(limits.m_perSecond)), m_refilled(Clock::now()) {}

// Makes the entry on first use and brings m_recent up to now, so it must run before that count is
// compared or raised. A count of 4 left alone for 10 s reads as 4/e, about 1.47. A now before m_at
// changes nothing.
HostStarts::Account& HostStarts::StateOf(std::uint32_t account, Clock::time_point now) {
    Account& state = m_accounts[account];
    if (state.m_at != Clock::time_point{} && now > state.m_at) {
        state.m_recent *= std::exp(-Seconds(now - state.m_at) / Seconds(c_recentFor));
    }
    if (now > state.m_at) state.m_at = now;
    return state;
}

// Looks up without making an entry. m_started is needed because NoteReplaced can make an entry for
// an account that has started nothing.
bool HostStarts::Newcomer(std::uint32_t account, Clock::time_point now) const {
    const auto it = m_accounts.find(account);
    return it == m_accounts.end() || !it->second.m_started || now - it->second.m_lastStart >= c_newcomerAfter;
}

void HostStarts::Refill(Clock::time_point now) {
    if (now <= m_refilled) return;
    const double perSecond = static_cast<double>(m_limits.m_perSecond);
    // Debt is paid back at the same rate: at 8 a second, a bucket at -8 needs 1.125 s to reach the
    // one token a turn costs.
    m_tokens = std::min(perSecond, m_tokens + Seconds(now - m_refilled) * perSecond);
    m_refilled = now;
}

void HostStarts::Ask(std::uint64_t id, std::uint32_t account, Clock::time_point) {
    m_queued.push_back(Asked{id, account});
}

// Touches the queue only; a start that TakeReady has handed out needs Ended instead.
void HostStarts::Cancel(std::uint64_t id) {
    std::erase_if(m_queued, [id](const Asked& asked) { return asked.m_id == id; });
}

void HostStarts::Begin(const Asked& asked, bool counted, Clock::time_point now, std::vector<std::uint64_t>& ready) {
    ready.push_back(asked.m_id);
    m_running.insert_or_assign(asked.m_id, counted);
    if (counted) {
        ++m_countedRunning;
        // A newcomer's start past the bound leaves the host a second's debt at most.
        m_tokens = std::max(-static_cast<double>(m_limits.m_perSecond), m_tokens - 1);
    }
    if (asked.m_account == 0) return;
    Account& state = StateOf(asked.m_account, now);
    state.m_lastStart = now;
    state.m_started = true;
    state.m_recent += 1;
}

std::vector<std::uint64_t> HostStarts::TakeReady(Clock::time_point now) {
    Refill(now);
    std::vector<std::uint64_t> ready;
    // Root's, and a newcomer's first, ahead of the turns and whatever the bounds.
    for (auto it = m_queued.begin(); it != m_queued.end();) {
        // Begin sets m_lastStart, so a new account with three queued starts gets one through here
        // and the other two wait for the turns.
        if (it->m_account == 0 || Newcomer(it->m_account, now)) {
            // Copied because the erase destroys the element Begin reads.
            const Asked asked = *it;
            it = m_queued.erase(it);
            Begin(asked, asked.m_account != 0, now, ready);
        } else {
            ++it;
        }
    }
    // Each pass spends a token and raises the winner's count, so the choice is made afresh. With A
    // at 1 and B at 1.5, A begins first (now 2), then B.
    while (m_countedRunning < m_limits.m_atOnce && m_tokens >= 1) {
        // The account that started the fewest lately, of those not paced now; its oldest.
        auto best = m_queued.end();
        double bestRecent = 0;
        for (auto it = m_queued.begin(); it != m_queued.end(); ++it) {
            Account& state = StateOf(it->m_account, now);
            if (state.m_lastStart + state.m_pace > now) continue;
            // The strict comparison leaves ties with the start queued earlier, which also gives an
            // account's oldest.
            if (best == m_queued.end() || state.m_recent < bestRecent) {
                best = it;
                bestRecent = state.m_recent;
            }
        }
        // Everything left is paced, or the queue is empty.
        if (best == m_queued.end()) break;
        const Asked asked = *best;
        m_queued.erase(best);
        Begin(asked, true, now, ready);
    }
    if (m_accounts.size() > c_accountsKept) Forget(now);
    return ready;
}

// An unknown id changes nothing, so a second report cannot lower the count twice.
void HostStarts::Ended(std::uint64_t id) {
    const auto it = m_running.find(id);
    if (it == m_running.end()) return;
    if (it->second) --m_countedRunning;
    m_running.erase(it);
}

std::optional<HostStarts::Clock::time_point> HostStarts::NextDue(Clock::time_point now) {
    if (m_queued.empty() || m_countedRunning >= m_limits.m_atOnce) return std::nullopt;
    Refill(now);
    Clock::time_point rate = now;
    if (m_tokens < 1) {
        rate += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>((1 - m_tokens) / static_cast<double>(m_limits.m_perSecond)));
    }
    std::optional<Clock::time_point> due;
    for (const Asked& asked : m_queued) {
        const Account& state = StateOf(asked.m_account, now);
        // Both waits must be over, so the later one counts; the result is the earliest such time
        // in the queue.
        const Clock::time_point at = std::max(rate, state.m_lastStart + state.m_pace);
        if (!due || at < *due) due = at;
    }
    return due;
}

void HostStarts::NoteReplaced(std::uint32_t account, Clock::duration served, Clock::time_point now) {
    if (account == 0) return;
    Account& state = StateOf(account, now);
    if (served >= m_limits.m_servedEnough) {
        state.m_pace = {};
        return;
    }
    // Short-lived sessions in a row give 1, 2, 4, 8, 16 and then 30 s.
    state.m_pace = state.m_pace == Clock::duration{} ? Clock::duration(c_firstPace)
                                                     : std::min<Clock::duration>(2 * state.m_pace, c_mostPace);
}

HostStarts::Clock::duration HostStarts::PaceOf(std::uint32_t account) const {
    const auto it = m_accounts.find(account);
    return it == m_accounts.end() ? Clock::duration{} : it->second.m_pace;
}

void HostStarts::Forget(Clock::time_point now) {
    // The larger limit is 60 s. By then the account is a newcomer anyway and even the longest pace
    // has run out, so losing the entry holds back no start and frees none early.
    const Clock::duration needed = std::max<Clock::duration>(c_newcomerAfter, c_mostPace);
    std::erase_if(m_accounts, [this, now, needed](const auto& entry) {
        const bool queued = std::any_of(m_queued.begin(), m_queued.end(),
                                        [&entry](const Asked& asked) { return asked.m_account == entry.first; });
        return !queued && now - entry.second.m_lastStart >= needed;
    });
}

}  // namespace AppVdi::WinService
