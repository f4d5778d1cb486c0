#pragma once

// How many connections a host's listeners accept a second from the accounts other than
// root's: each account at most perAccount, and all of them together perHost, with a fair share
// each, as the listeners' other places are. The uids the host has no account of (a process in
// a user namespace may give each socket another of its subordinate uids) are counted together,
// as one account: however many uids take part, they take one account's bound and share. Once
// the host's are taken, an account still gets one while it has taken less than its fair share
// (the host's rate over the accounts that connected within about the last second), or, while
// it tried fewer than `kept` times within about the last second, one of the host's kept few a second
// (one budget for all, not a grant each); the host runs into debt for those, so the next ones
// over the host's bound wait. So what all uids hand over stays within about twice the host's
// rate and its kept few, and an account that connects seldom (a newcomer) is not refused for
// the others' floods. Root's connections, and as many of an account's as its owner awaits
// connections back from it (SetAwaited), pass uncounted. Each account's own bound is a bucket
// of a second's worth, refilled as time passes, and what it took a count that decays by e each
// second; an account whose bucket is full and count nil is forgotten. Whether a uid has an
// account is asked of the owner's function by a thread of its own (AccountDirectory), never by
// a caller: a uid not known yet counts with the strangers until that thread has its answer
// (a listener may hold its connection meanwhile: OnAnswered); a user database that could not
// be asked counts the uid as an account. Thread-safe: the listeners of a host share one.
//
// Usage:
//     auto rates = std::make_shared<AcceptRates>(AcceptRates::Limits{64, 64, 4}, hasAccount);
//     if (rates->Admit(uid).m_verdict != AcceptRates::Verdict::Accept) close(socket);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "ObWebSock/AccountDirectory.h"

namespace ObWebSock {

class AcceptRates {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        std::size_t m_perAccount = 0;  // zero: no bound of an account's own
        std::size_t m_perHost = 0;     // zero: no bound for the host
        std::size_t m_kept = 0;        // the host's few a second past its bound and the shares
    };
    // NotKnown: the uid is not known yet and the caller may wait for its answer (unknownWaits):
    // nothing was counted; it asks again once the answer has come (OnAnswered).
    enum class Verdict { Accept, OverAccount, OverHost, NotKnown };
    // How the listeners treat a peer: an exempt one (root's, a connection back its owner awaits)
    // is never refused for a rate nor made room of; a stranger's uid has no account of the host;
    // an unknown one is not known yet, and counts with the strangers meanwhile.
    enum class Standing { Exempt, Account, Stranger, Unknown };
    struct Admission {
        Verdict m_verdict = Verdict::Accept;
        Standing m_standing = Standing::Account;
        // What it is counted as: the account, or c_strangers for any uid without an account.
        std::uint32_t m_group = 0;
    };
    // The group of the uids without an account: (uid_t)-1 names no account.
    static constexpr std::uint32_t c_strangers = 0xFFFFFFFFu;
    // Whether a uid is one of the host's accounts, nothing when the user database could not be
    // asked; may be slow: asked on the directory's thread (AccountDirectory::AskFn).
    using HasAccountFn = AccountDirectory::AskFn;

    // An empty hasAccount takes every uid for an account.
    explicit AcceptRates(const Limits& limits, HasAccountFn hasAccount = {});
    ~AcceptRates();
    AcceptRates(const AcceptRates&) = delete;
    AcceptRates& operator=(const AcceptRates&) = delete;

    // One more connection of account. mayBeAwaited: the listener is the one the awaited
    // connections back come to (SetAwaited). unknownWaits: a uid not known yet is NotKnown
    // (else it is counted with the strangers).
    Admission Admit(std::uint32_t account, bool mayBeAwaited = false, Clock::time_point now = Clock::now(),
                    bool unknownWaits = false);
    Verdict Take(std::uint32_t account, Clock::time_point now = Clock::now()) {
        return Admit(account, false, now).m_verdict;
    }
    const Limits& GetLimits() const { return m_limits; }
    // What the account took about within the last second (root: nothing; a uid without an
    // account: what all of those took together).
    double Recent(std::uint32_t account, Clock::time_point now = Clock::now());
    // Root, and a uid the host has an account of; nothing while it is not known yet (it is
    // asked meanwhile, as for Admit). Never waits for the user database.
    std::optional<bool> HasAccount(std::uint32_t account, Clock::time_point now = Clock::now());
    // Told on the directory's thread of each uid's answer, until the handle goes
    // (AccountDirectory::OnAnswered); empty where every uid is an account.
    [[nodiscard]] std::shared_ptr<void> OnAnswered(AccountDirectory::AnsweredFn answered);
    // Waits until the uids asked so far have their answers, at most limit. For tests.
    bool WaitForAnswers(std::chrono::milliseconds limit);
    // The owner awaits count connections back from account now (its processes' own): that
    // many more of its connections pass uncounted. A count that rises adds passes; one that
    // falls takes away those that would exceed it (a pass spent stays spent).
    void SetAwaited(std::uint32_t account, std::size_t count);

private:
    struct Bucket {
        double m_tokens;
        Clock::time_point m_at;
        double m_recent;  // what it took, each one counted down by e each second since
        double m_tried = 0;  // what it asked for, counted down alike
    };
    struct Awaited {
        std::size_t m_count = 0;   // as the owner last said
        std::size_t m_passes = 0;  // not spent yet
    };
    // The bucket refilled and its count brought up to now; what the account took about within
    // the last second (its rate in a steady flow).
    static double Refill(Bucket& bucket, double perSecond, Clock::time_point now);
    void Spend(Bucket& bucket) const;
    void Sweep(Clock::time_point now);
    // The group and standing of a uid not exempt.
    std::pair<std::uint32_t, Standing> GroupOf(std::uint32_t account, Clock::time_point now);
    bool SpendAwaitedPass(std::uint32_t account);
    Verdict TakeLocked(std::uint32_t group, Clock::time_point now);

    static constexpr std::size_t c_sweepEvery = 1024;
    const Limits m_limits;
    const double m_accountRate;  // the account buckets' size and refill a second
    const std::unique_ptr<AccountDirectory> m_directory;  // empty: every uid is an account
    std::mutex m_lock;
    Bucket m_host;
    Bucket m_kept;  // the host's kept few
    std::unordered_map<std::uint32_t, Bucket> m_accounts;  // by group
    std::unordered_map<std::uint32_t, Awaited> m_awaited;
    std::size_t m_takes = 0;
};

}  // namespace ObWebSock
