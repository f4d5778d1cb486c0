// The accept rates a host's listeners share: each account's own bound, the host's bound over
// all accounts but root's, and the fair share that lets an account that connects seldom in
// whatever the others flood.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ObWebSock/AcceptRates.h"

namespace {

using ObWebSock::AcceptRates;
using Verdict = AcceptRates::Verdict;

// How many of tries connections of account are accepted at that moment.
std::size_t Accepted(AcceptRates& rates, std::uint32_t account, std::size_t tries, AcceptRates::Clock::time_point at) {
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < tries; ++i) {
        if (rates.Take(account, at) == Verdict::Accept) ++accepted;
    }
    return accepted;
}

TEST(AcceptRates, AnAccountsOwnBoundRefillsAsTimePassesAndRootIsNeverCounted) {
    AcceptRates rates({4, 0, 0});
    const auto t0 = AcceptRates::Clock::now();
    EXPECT_EQ(Accepted(rates, 7, 10, t0), 4u);
    EXPECT_EQ(rates.Take(7, t0), Verdict::OverAccount);
    EXPECT_EQ(Accepted(rates, 8, 10, t0), 4u);  // each account its own
    EXPECT_EQ(Accepted(rates, 0, 1000, t0), 1000u);
    EXPECT_EQ(Accepted(rates, 7, 10, t0 + std::chrono::milliseconds(500)), 2u);
    EXPECT_EQ(Accepted(rates, 7, 10, t0 + std::chrono::seconds(5)), 4u);
}

// Any number of uids flooding at once hand over about the host's rate (and each its kept
// few), not their number times an account's rate; an account that connects seldom, and root,
// are let in meanwhile, each time.
TEST(AcceptRates, AnyNumberOfFloodingUidsHandOverAboutTheHostsRateAndLeaveANewcomerIn) {
    struct Case {
        std::size_t m_uids;
        std::size_t m_kept;
    };
    for (const Case c : {Case{1, 0}, Case{16, 0}, Case{32, 0}, Case{16, 4}, Case{32, 4}, Case{128, 4}}) {
        SCOPED_TRACE("uids " + std::to_string(c.m_uids) + ", kept " + std::to_string(c.m_kept));
        constexpr std::size_t c_host = 64;
        AcceptRates rates({64, c_host, c.m_kept});
        const auto t0 = AcceptRates::Clock::now();
        std::size_t flood = 0;
        std::size_t newcomer = 0;
        // Ten seconds, each 10 ms every uid tries 10 (a thousand a second each); the newcomer
        // tries one a second.
        for (int tick = 0; tick < 1000; ++tick) {
            const auto at = t0 + std::chrono::milliseconds(10 * tick);
            for (std::uint32_t uid = 0; uid < c.m_uids; ++uid) flood += Accepted(rates, 70101 + uid, 10, at);
            if (tick % 100 == 0) {
                newcomer += Accepted(rates, 1, 1, at);
                EXPECT_EQ(rates.Take(0, at), Verdict::Accept);
            }
        }
        EXPECT_EQ(newcomer, 10u);
        // The host's bound, as much again in fair shares, and each uid's kept ones, for ten
        // seconds, and the host's debt.
        EXPECT_LE(flood, 10 * (2 * c_host + c.m_uids * c.m_kept) + c_host) << flood;
        EXPECT_GE(flood, 10 * c_host) << flood;
    }
}

// Once the host's are taken, an account under its fair share of the host's still gets one,
// and one past its share does not, nor its kept few past them.
TEST(AcceptRates, AtTheHostsBoundAnAccountTakesUpToItsFairShareOrItsKeptFew) {
    const auto t0 = AcceptRates::Clock::now();
    AcceptRates rates({100, 8, 0});
    EXPECT_EQ(Accepted(rates, 7, 8, t0), 8u);
    EXPECT_EQ(rates.Take(7, t0), Verdict::OverHost);
    // Two accounts connect: 8 gets its share of four, 7 has more than its share already.
    EXPECT_EQ(Accepted(rates, 8, 100, t0), 4u);
    EXPECT_EQ(rates.Take(8, t0), Verdict::OverHost);
    EXPECT_EQ(rates.Take(7, t0), Verdict::OverHost);
    // A third account's share is under one: its kept few let it in.
    EXPECT_EQ(Accepted(rates, 9, 100, t0), 2u);
    AcceptRates kept({100, 8, 3});
    EXPECT_EQ(Accepted(kept, 7, 8, t0), 8u);
    EXPECT_EQ(Accepted(kept, 8, 100, t0), 4u);
    for (std::uint32_t account = 9; account < 40; ++account) EXPECT_EQ(Accepted(kept, account, 100, t0), 3u);
}

}  // namespace
