#pragma once

// How many connections a service holds whose caller it is still looking up, per account and
// over the host. The account is the uid the kernel recorded for the caller's socket, which
// one cheap question to the kernel tells at hand-over, before any look-up runs. A connection
// takes a ticket before its look-up is queued; the ticket goes with the look-up's job, so a
// look-up still queued or running counts even when its connection is gone meanwhile. An
// account over its cap gets no ticket: the connection is closed before any process is
// scanned for it. The host's cap stays well below the descriptors the process may hold, and
// no set of accounts, however many uids it has, can take it from root or from an account
// that holds few: when the host is full, root (under its own cap) and an account holding at
// least two fewer than the account that holds the most take the newest place of that
// account, whose connection is told to go (its evict function, on the taker's thread) and
// whose job finds its ticket evicted. An account's first `kept` places (a caller that the
// service expects, such as a user process connecting back) pass both caps and are never
// taken. Tickets may be dropped on any thread.
//
// Usage:
//     LookupQuota::Taken taken = m_quota.Take(uid, [this, id] { Refuse(id); });
//     if (!taken.m_ticket) return Refuse(taken.m_admission);   // the socket closes
//     m_workers.Post(uid, [ticket = taken.m_ticket, ...] {
//         if (LookupQuota::Evicted(ticket)) return;
//         ...
//     });

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace AppVdi::WinService {

struct LookupLimits {
    static constexpr std::size_t c_defaultPerAccount = 16;
    static constexpr std::size_t c_defaultPerHost = 256;
    static constexpr std::chrono::milliseconds c_defaultBudget{5000};

    std::size_t m_perAccount = c_defaultPerAccount;  // connections of one uid being looked up
    std::size_t m_perHost = c_defaultPerHost;        // of all uids
    // How long one look-up may take: past it the connection is refused.
    std::chrono::milliseconds m_budget = c_defaultBudget;
};

// The limits from the configured values (each at least 1), the host's cap lowered to an
// eighth of the descriptor limit: each of the two services that look callers up holds its
// own, beside its sessions' and connections' descriptors.
LookupLimits LookupLimitsFor(int perAccount, int perHost, int budgetMs, std::uint64_t descriptorLimit);

// The limits of the configuration and of this process's descriptor limit.
LookupLimits ConfiguredLookupLimits();

enum class LookupAdmission { Admit, RefuseAccount, RefuseHost };

// Why a connection whose place another account took is closed.
inline constexpr const wchar_t* c_lookupPlaceTakenText =
    L"the host's places for callers being looked up are full: this one's went to an account that holds fewer";

class LookupQuota {
public:
    struct Place;
    // Copyable, for the job that carries it; the count goes down when the last copy goes
    // (or at once when its place is taken by another account).
    using Ticket = std::shared_ptr<const Place>;
    // Tells the holder of a place that another account took it: its connection goes.
    using EvictFn = std::function<void()>;
    struct [[nodiscard]] Taken {
        LookupAdmission m_admission;
        Ticket m_ticket;  // null unless admitted
    };

    explicit LookupQuota(const LookupLimits& limits);

    // The account's own cap is tested first. Places beyond `kept` that the account holds can
    // be taken from it while the host is full: evict (when given) is called on this thread,
    // before Take returns. A place with no evict function is never taken.
    Taken Take(std::uint32_t account, EvictFn evict = {}, std::size_t kept = 0);
    // Whether the ticket's place was taken by another account: its look-up is for nothing.
    static bool Evicted(const Ticket& ticket);
    std::size_t Held(std::uint32_t account) const;
    std::size_t Held() const;

private:
    struct State;
    std::shared_ptr<State> m_state;  // shared with the tickets, which may outlive the quota
};

// What the log says of a refusal: "<n> connections of uid <uid> ..." (empty for Admit).
std::wstring LookupRefusalText(LookupAdmission why, std::uint32_t account, const LookupLimits& limits);

}  // namespace AppVdi::WinService
