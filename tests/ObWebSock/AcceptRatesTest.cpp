// The accept rates a host's listeners share: each account's own bound, the host's bound over
// all accounts but root's, and the fair share that lets an account that connects seldom in
// whatever the others flood.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ObWebSock/AcceptRates.h"

namespace {

using ObWebSock::AcceptRates;
using Verdict = AcceptRates::Verdict;

// The user database's answers for uids from first on, count of them, asked and come (its
// queue takes a few hundred of a block at a time).
void LearnUids(AcceptRates& rates, std::uint32_t first, std::size_t count) {
    for (int round = 0; round < 1000; ++round) {
        bool all = true;
        for (std::uint32_t uid = first; uid < first + count; ++uid) all = rates.HasAccount(uid).has_value() && all;
        if (all) return;
        ASSERT_TRUE(rates.WaitForAnswers(std::chrono::seconds(10)));
    }
    FAIL() << "the answers did not come";
}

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

// Any number of uids flooding at once hand over about the host's rate (and its kept few), not
// their number times an account's rate, nor a few each; an account that connects seldom, and
// root, are let in meanwhile, each time. Uids without an account (here: from 70000 on, as
// subordinate uids are) count as one account however many there are.
TEST(AcceptRates, AnyNumberOfFloodingUidsHandOverAboutTheHostsRateAndLeaveANewcomerIn) {
    struct Case {
        std::size_t m_uids;
        std::size_t m_kept;
        bool m_accounts;           // the flooding uids have accounts
        std::size_t m_triesATick;  // of each uid, or, for more uids than that, of all together
    };
    constexpr std::size_t c_manyUids = 1024;
    for (const Case c : {Case{1, 0, true, 10}, Case{16, 0, true, 10}, Case{32, 0, true, 10}, Case{16, 4, true, 10},
                         Case{32, 4, true, 10}, Case{128, 4, true, 10}, Case{128, 4, false, 10},
                         Case{16384, 4, false, 200}, Case{16384, 0, false, 200}}) {
        SCOPED_TRACE("uids " + std::to_string(c.m_uids) + ", kept " + std::to_string(c.m_kept) +
                     (c.m_accounts ? ", accounts" : ", no accounts"));
        constexpr std::size_t c_host = 64;
        AcceptRates rates({64, c_host, c.m_kept}, [](std::uint32_t uid) { return uid < 70000; });
        const auto t0 = AcceptRates::Clock::now();
        const std::uint32_t first = c.m_accounts ? 10001 : 70101;
        ASSERT_NO_FATAL_FAILURE(LearnUids(rates, first, c.m_uids));
        ASSERT_NO_FATAL_FAILURE(LearnUids(rates, 1, 1));
        std::size_t flood = 0;
        std::size_t newcomer = 0;
        std::uint32_t next = 0;
        // Ten seconds; each 10 ms every uid tries m_triesATick (a thousand a second each), or,
        // with many uids, m_triesATick of them one each, one after the other; the newcomer tries
        // one a second once the flood is under way (at its very start, accounts that all come
        // at once are newcomers alike: they share the host's kept few).
        for (int tick = 0; tick < 1000; ++tick) {
            const auto at = t0 + std::chrono::milliseconds(10 * tick);
            if (c.m_uids < c_manyUids) {
                for (std::uint32_t uid = 0; uid < c.m_uids; ++uid) flood += Accepted(rates, first + uid, c.m_triesATick, at);
            } else {
                for (std::size_t i = 0; i < c.m_triesATick; ++i, next = (next + 1) % c.m_uids) {
                    flood += Accepted(rates, first + next, 1, at);
                }
            }
            if (tick % 100 == 50) {
                newcomer += Accepted(rates, 1, 1, at);
                EXPECT_EQ(rates.Take(0, at), Verdict::Accept);
            }
        }
        EXPECT_EQ(newcomer, 10u);
        // The host's bound, as much again in fair shares, and the host's kept few, for ten
        // seconds, and the host's debt.
        EXPECT_LE(flood, 10 * (2 * c_host + c.m_kept) + c_host) << flood;
        EXPECT_GE(flood, 10 * c_host) << flood;
    }
}

// Once the host's are taken, an account under its fair share of the host's still gets one,
// and one past its share does not; past their shares, the accounts that asked only a few times
// lately share the host's kept few, however many they are.
TEST(AcceptRates, AtTheHostsBoundAnAccountTakesUpToItsFairShareOrOneOfTheHostsKeptFew) {
    const auto t0 = AcceptRates::Clock::now();
    AcceptRates rates({100, 8, 0});
    EXPECT_EQ(Accepted(rates, 7, 8, t0), 8u);
    EXPECT_EQ(rates.Take(7, t0), Verdict::OverHost);
    // Two accounts connect: 8 gets its share of four, 7 has more than its share already.
    EXPECT_EQ(Accepted(rates, 8, 100, t0), 4u);
    EXPECT_EQ(rates.Take(8, t0), Verdict::OverHost);
    EXPECT_EQ(rates.Take(7, t0), Verdict::OverHost);
    // A third account's share: two.
    EXPECT_EQ(Accepted(rates, 9, 100, t0), 2u);
    AcceptRates kept({100, 8, 3});
    EXPECT_EQ(Accepted(kept, 7, 8, t0), 8u);
    EXPECT_EQ(Accepted(kept, 8, 100, t0), 4u);
    // Thirty-one more accounts at once: their shares (shrinking as each comes) and the host's
    // three kept ones, not three each.
    std::size_t others = 0;
    for (std::uint32_t account = 9; account < 40; ++account) others += Accepted(kept, account, 100, t0);
    EXPECT_EQ(others, 8u + 3u);
    // The kept few come back with time, to an account that has not flooded.
    EXPECT_EQ(Accepted(kept, 40, 100, t0 + std::chrono::milliseconds(400)), 1u);
    EXPECT_EQ(Accepted(kept, 7, 100, t0 + std::chrono::milliseconds(400)), 0u);
}

// The uids without an account are one account: together they take one account's bound, their
// count is one, and each uid's answer is asked once a while. A uid not known yet counts with
// them until its answer has come.
TEST(AcceptRates, TheUidsWithoutAnAccountCountAsOne) {
    auto asked = std::make_shared<std::atomic<std::size_t>>(0);
    AcceptRates rates({16, 64, 4}, [asked](std::uint32_t uid) {
        ++*asked;
        return uid < 70000;
    });
    const auto t0 = AcceptRates::Clock::now();
    const AcceptRates::Admission unknown = rates.Admit(5, false, t0);
    EXPECT_EQ(unknown.m_standing, AcceptRates::Standing::Unknown);
    EXPECT_EQ(unknown.m_group, AcceptRates::c_strangers);
    ASSERT_NO_FATAL_FAILURE(LearnUids(rates, 70101, 1000));
    ASSERT_NO_FATAL_FAILURE(LearnUids(rates, 5, 1));
    std::size_t strangers = 0;
    for (std::uint32_t uid = 70101; uid < 70101 + 1000; ++uid) {
        const AcceptRates::Admission admission = rates.Admit(uid, false, t0);
        EXPECT_EQ(admission.m_standing, AcceptRates::Standing::Stranger);
        EXPECT_EQ(admission.m_group, AcceptRates::c_strangers);
        strangers += admission.m_verdict == Verdict::Accept;
    }
    EXPECT_EQ(strangers, 15u);  // one account's bound, 5's first one taken
    EXPECT_EQ(rates.Recent(70101, t0), 16.0);
    EXPECT_EQ(rates.Recent(75000, t0), 16.0);  // not known: counted with them
    EXPECT_EQ(Accepted(rates, 5, 100, t0), 16u);  // an account's own bound, untouched by theirs
    const AcceptRates::Admission own = rates.Admit(5, false, t0);
    EXPECT_EQ(own.m_standing, AcceptRates::Standing::Account);
    EXPECT_EQ(own.m_group, 5u);
    EXPECT_EQ(rates.HasAccount(0, t0), true);
    EXPECT_EQ(rates.HasAccount(5, t0), true);
    EXPECT_EQ(rates.HasAccount(70101, t0), false);
    ASSERT_TRUE(rates.WaitForAnswers(std::chrono::seconds(10)));
    // Each uid asked once: the thousand, 5 and 75000.
    EXPECT_EQ(*asked, 1002u);
    EXPECT_EQ(rates.HasAccount(70101, t0 + std::chrono::seconds(59)), false);
    ASSERT_TRUE(rates.WaitForAnswers(std::chrono::seconds(10)));
    EXPECT_EQ(*asked, 1002u);
    // Once its answer is old it is asked again, and the old answer holds meanwhile.
    EXPECT_EQ(rates.HasAccount(70101, t0 + std::chrono::seconds(61)), false);
    ASSERT_TRUE(rates.WaitForAnswers(std::chrono::seconds(10)));
    EXPECT_EQ(*asked, 1003u);
}

// A listener that may hold a connection asks to wait for a uid not known yet: nothing is
// counted, and the connection counts by the answer once it has come.
TEST(AcceptRates, AConnectionMayWaitForItsUidsAnswer) {
    AcceptRates rates({1, 0, 0}, [](std::uint32_t uid) { return uid < 70000; });
    const auto t0 = AcceptRates::Clock::now();
    EXPECT_EQ(rates.Admit(5, false, t0, true).m_verdict, Verdict::NotKnown);
    EXPECT_EQ(rates.Admit(70101, false, t0, true).m_verdict, Verdict::NotKnown);
    EXPECT_EQ(rates.Admit(0, false, t0, true).m_verdict, Verdict::Accept);  // root is never asked
    EXPECT_EQ(rates.Recent(70101, t0), 0.0);
    ASSERT_TRUE(rates.WaitForAnswers(std::chrono::seconds(10)));
    EXPECT_EQ(rates.Admit(70101, false, t0, true).m_verdict, Verdict::Accept);
    EXPECT_EQ(rates.Admit(70102, false, t0).m_verdict, Verdict::OverAccount);  // not known: a stranger
    EXPECT_EQ(rates.Admit(5, false, t0, true).m_verdict, Verdict::Accept);
}

// Root's connections and as many of an account's as its owner awaits pass uncounted, whatever
// the bounds; a count that falls takes away the passes past it, and only the listener the
// awaited connect to spends them.
TEST(AcceptRates, RootAndAwaitedConnectionsPassUncounted) {
    struct Step {
        const char* m_what;
        std::size_t m_awaited;     // told before the tries (SIZE_MAX: nothing told)
        bool m_comeBack;           // tried on the listener the awaited connect to
        std::size_t m_tries;
        std::size_t m_exempt;      // of them, passed uncounted
    };
    constexpr std::size_t c_none = static_cast<std::size_t>(-1);
    const Step steps[] = {
        {"nothing awaited", c_none, true, 3, 0},
        {"two awaited", 2, true, 3, 2},
        {"on another listener", 2, false, 3, 0},
        {"the count told again spends nothing", 2, true, 3, 0},
        {"one more awaited", 3, true, 3, 1},
        {"three more", 6, true, 1, 1},
        {"a count that falls leaves what is under it", 1, true, 3, 1},
        {"none", 0, true, 3, 0},
    };
    const auto t0 = AcceptRates::Clock::now();
    AcceptRates rates({2, 4, 0});
    EXPECT_EQ(Accepted(rates, 9, 10, t0), 2u);  // the host's bound is taken, by others
    EXPECT_EQ(Accepted(rates, 10, 10, t0), 2u);
    std::size_t counted = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.m_what);
        if (step.m_awaited != c_none) rates.SetAwaited(5, step.m_awaited);
        std::size_t exempt = 0;
        for (std::size_t i = 0; i < step.m_tries; ++i) {
            const AcceptRates::Admission admission = rates.Admit(5, step.m_comeBack, t0);
            if (admission.m_standing == AcceptRates::Standing::Exempt) {
                EXPECT_EQ(admission.m_verdict, Verdict::Accept);
                ++exempt;
            } else if (admission.m_verdict == Verdict::Accept) {
                ++counted;
            }
        }
        EXPECT_EQ(exempt, step.m_exempt);
    }
    // Only those not passed were counted: never more than its own bound's two.
    EXPECT_EQ(rates.Recent(5, t0), static_cast<double>(counted));
    EXPECT_LE(counted, 2u);
    const AcceptRates::Admission root = rates.Admit(0, false, t0);
    EXPECT_EQ(root.m_verdict, Verdict::Accept);
    EXPECT_EQ(root.m_standing, AcceptRates::Standing::Exempt);
    EXPECT_EQ(rates.Recent(0, t0), 0.0);
}

}  // namespace
