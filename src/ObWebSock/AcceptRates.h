#pragma once

// How many connections a host's listeners accept a second from the accounts other than
// root's: each account at most perAccount, and all of them together perHost, with a fair share
// each, as the listeners' other places are. Once the host's are taken, an account still gets
// one while it has taken fewer than `kept` within about the last second, or less than its fair
// share (the host's rate over the accounts that connected within about the last second); the
// host runs into debt for it, so the next ones over the host's bound wait. So however many
// uids flood the listeners, what they hand over stays within about twice the host's rate (plus
// each flooding account's kept few), and an account that connects seldom (a user process
// connecting back, a newcomer) is never refused for the others' floods. Each account's own
// bound is a bucket of a second's worth, refilled as time passes, and what it took a count that
// decays by e each second; an account whose bucket is full and count nil is forgotten.
// Thread-safe: the listeners of a host share one.
//
// Usage:
//     auto rates = std::make_shared<AcceptRates>(AcceptRates::Limits{64, 64, 4});
//     if (rates->Take(uid) != AcceptRates::Verdict::Accept) close(socket);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace ObWebSock {

class AcceptRates {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        std::size_t m_perAccount = 0;  // zero: no bound of an account's own
        std::size_t m_perHost = 0;     // zero: no bound for the host
        std::size_t m_kept = 0;        // each account's first ones a second, past the host's bound
    };
    enum class Verdict { Accept, OverAccount, OverHost };

    explicit AcceptRates(const Limits& limits);

    // One more connection of account (root's always pass, uncounted).
    Verdict Take(std::uint32_t account, Clock::time_point now = Clock::now());
    const Limits& GetLimits() const { return m_limits; }
    // What the account took about within the last second (root: nothing).
    double Recent(std::uint32_t account, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double m_tokens;
        Clock::time_point m_at;
        double m_recent;  // what it took, each one counted down by e each second since
    };
    // The bucket refilled and its count brought up to now; what the account took about within
    // the last second (its rate in a steady flow).
    static double Refill(Bucket& bucket, double perSecond, Clock::time_point now);
    void Spend(Bucket& bucket) const;
    void Sweep(Clock::time_point now);

    static constexpr std::size_t c_sweepEvery = 1024;
    const Limits m_limits;
    const double m_accountRate;  // the account buckets' size and refill a second
    std::mutex m_lock;
    Bucket m_host;
    std::unordered_map<std::uint32_t, Bucket> m_accounts;
    std::size_t m_takes = 0;
};

}  // namespace ObWebSock
