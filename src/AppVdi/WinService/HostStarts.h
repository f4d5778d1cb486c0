#pragma once

// The host's starts of user processes: each costs a process and its media process at the
// service's priority, and a flood of an account's connections, each replacing its logon
// session's session before, asks for one start after another. At most m_atOnce starts run at
// once and m_perSecond begin a second (a bucket of a second's worth) for the host's accounts
// together; the queued ones take turns between accounts, the account that started the fewest
// lately (a count that decays by e each c_recentFor) first, and within it the oldest. Root's
// starts never wait and are not counted, and an account's first start after c_newcomerAfter
// without one (a newcomer's) goes ahead of the turns and past the bounds (the host runs into a
// second's debt, so the next ones wait). An account whose sessions replace one another before
// each has served m_servedEnough is paced: its next start waits c_firstPace after its last one,
// twice that after another such replacement, up to c_mostPace; one that served that long ends
// its pace. Made, used and destroyed on one thread (the service's).
//
// Usage:
//     starts.Ask(sessionId, uid);
//     for (std::uint64_t id : starts.TakeReady()) Spawn(id);   // ... starts.Ended(id) at its end

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace AppVdi::WinService {

class HostStarts {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        std::size_t m_atOnce = 8;
        std::size_t m_perSecond = 8;
        std::chrono::milliseconds m_servedEnough{10000};
    };
    static constexpr std::chrono::milliseconds c_firstPace{1000};
    static constexpr std::chrono::milliseconds c_mostPace{30000};
    static constexpr std::chrono::seconds c_newcomerAfter{60};
    static constexpr std::chrono::seconds c_recentFor{10};

    HostStarts();
    explicit HostStarts(const Limits& limits);

    // A start of account is asked for, under the caller's id (one not queued already).
    void Ask(std::uint64_t id, std::uint32_t account, Clock::time_point now = Clock::now());
    // A start asked for is not wanted any more: dropped from the queue (nothing when not queued).
    void Cancel(std::uint64_t id);
    // The queued starts that may begin now, in their turns; each runs from now until Ended.
    std::vector<std::uint64_t> TakeReady(Clock::time_point now = Clock::now());
    // A start taken has ended (its process connected, its set-up ended, or its session went).
    void Ended(std::uint64_t id);
    // When a start that waits for time (a pace, the rate) may begin; nothing when none waits for
    // that (none queued, or all for a start to end).
    std::optional<Clock::time_point> NextDue(Clock::time_point now = Clock::now());
    // A session of account was replaced by a newer one of its logon session after serving for
    // served (from its user process's connection; zero: it never served).
    void NoteReplaced(std::uint32_t account, Clock::duration served, Clock::time_point now = Clock::now());
    // How long the account's next start waits after its last one (zero: no pace).
    Clock::duration PaceOf(std::uint32_t account) const;

    std::size_t Running() const { return m_running.size(); }
    std::size_t Queued() const { return m_queued.size(); }

private:
    struct Asked {
        std::uint64_t m_id;
        std::uint32_t m_account;
    };
    struct Account {
        Clock::time_point m_lastStart{};
        double m_recent = 0;  // starts, each counted down by e every c_recentFor since
        Clock::time_point m_at{};
        Clock::duration m_pace{};
        bool m_started = false;  // m_lastStart is set
    };
    Account& StateOf(std::uint32_t account, Clock::time_point now);
    bool Newcomer(std::uint32_t account, Clock::time_point now) const;
    void Refill(Clock::time_point now);
    void Begin(const Asked& asked, bool counted, Clock::time_point now, std::vector<std::uint64_t>& ready);
    void Forget(Clock::time_point now);

    const Limits m_limits;
    std::deque<Asked> m_queued;                         // in asking order
    std::unordered_map<std::uint64_t, bool> m_running;  // by id: counted against the bounds
    std::size_t m_countedRunning = 0;
    std::unordered_map<std::uint32_t, Account> m_accounts;
    double m_tokens;  // the rate's bucket: below 0 in a newcomer's debt
    Clock::time_point m_refilled;
};

}  // namespace AppVdi::WinService
