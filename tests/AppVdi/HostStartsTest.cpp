// The host's bounds on user-process starts: at once and a second for the accounts together, in
// turns between them; root's and a newcomer's starts never wait; an account whose sessions
// replace one another before they serve is paced.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "AppVdi/WinService/HostStarts.h"

namespace {

using AppVdi::WinService::HostStarts;
using Ids = std::vector<std::uint64_t>;
using std::chrono::milliseconds;

// Ids asked in order 1, 2, ...: each of the accounts (id = position + first).
void AskAll(HostStarts& starts, std::uint64_t first, const std::vector<std::uint32_t>& accounts,
            HostStarts::Clock::time_point at) {
    for (std::size_t i = 0; i < accounts.size(); ++i) starts.Ask(first + i, accounts[i], at);
}

// Each account's first start is a newcomer's: past every bound. Their further ones wait for the
// host's bounds at once and a second, which root's never do.
TEST(HostStarts, TheHostBoundsStartsAtOnceAndASecondButNotRootsNorANewcomersFirst) {
    const auto t0 = HostStarts::Clock::now();
    HostStarts starts({2, 4, milliseconds(10000)});
    AskAll(starts, 1, {10, 11, 12}, t0);
    EXPECT_EQ(starts.TakeReady(t0), (Ids{1, 2, 3}));  // newcomers, past the two at once
    AskAll(starts, 4, {10, 11, 12, 0}, t0);
    EXPECT_EQ(starts.TakeReady(t0), (Ids{7}));  // root's; the host has three running
    for (const std::uint64_t id : {1, 2, 3, 7}) starts.Ended(id);
    // The newcomers took three of the host's four a second: one is left, the next a quarter
    // second later.
    EXPECT_EQ(starts.TakeReady(t0), (Ids{4}));
    ASSERT_TRUE(starts.NextDue(t0).has_value());
    EXPECT_NEAR(std::chrono::duration<double>(*starts.NextDue(t0) - t0).count(), 0.25, 0.01);
    EXPECT_EQ(starts.TakeReady(t0 + milliseconds(200)), (Ids{}));
    EXPECT_EQ(starts.TakeReady(t0 + milliseconds(300)), (Ids{5}));
    const auto later = t0 + milliseconds(1000);
    EXPECT_EQ(starts.TakeReady(later), (Ids{}));     // two run at once
    EXPECT_EQ(starts.NextDue(later), std::nullopt);  // it waits for a start to end, not for time
    starts.Ended(4);
    EXPECT_EQ(starts.TakeReady(later), (Ids{6}));
    AskAll(starts, 8, {0}, later);
    EXPECT_EQ(starts.TakeReady(later), (Ids{8}));  // root's whatever runs
    EXPECT_EQ(starts.Running(), 3u);
}

// The account that started the fewest lately goes first; within it, its oldest.
TEST(HostStarts, TurnsGoToTheAccountThatStartedTheFewestLately) {
    HostStarts starts({1, 100, milliseconds(10000)});
    auto at = HostStarts::Clock::now();
    // 10 has started three times lately, 11 once.
    std::uint64_t id = 1;
    for (const std::uint32_t account : {10, 10, 10, 11}) {
        starts.Ask(id, account, at);
        ASSERT_EQ(starts.TakeReady(at), (Ids{id}));
        starts.Ended(id++);
        at += milliseconds(10);
    }
    AskAll(starts, 100, {10, 10, 11, 11}, at);
    std::vector<std::uint64_t> order;
    for (int i = 0; i < 4; ++i) {
        const Ids ready = starts.TakeReady(at);
        ASSERT_EQ(ready.size(), 1u);
        order.push_back(ready[0]);
        starts.Ended(ready[0]);
    }
    // 11 (one start) twice, as it still has fewer than 10's three; then 10's, oldest first.
    EXPECT_EQ(order, (Ids{102, 103, 100, 101}));
}

// A live session replaced before it served long paces its account's next start: a second after
// its last one, then twice that, up to the most; a session that served long ends the pace.
// Other accounts' starts go on meanwhile.
TEST(HostStarts, AnAccountWhoseSessionsReplaceOneAnotherQuicklyIsPaced) {
    HostStarts starts({8, 100, milliseconds(10000)});
    auto at = HostStarts::Clock::now();
    starts.Ask(1, 10, at);
    ASSERT_EQ(starts.TakeReady(at), (Ids{1}));
    starts.Ended(1);
    const std::vector<milliseconds> paces = {milliseconds(1000), milliseconds(2000), milliseconds(4000)};
    std::uint64_t id = 2;
    for (const milliseconds pace : paces) {
        SCOPED_TRACE(pace.count());
        starts.NoteReplaced(10, milliseconds(300), at);
        EXPECT_EQ(starts.PaceOf(10), pace);
        starts.Ask(id, 10, at);
        starts.Ask(id + 1, 11, at);
        EXPECT_EQ(starts.TakeReady(at), (Ids{id + 1}));  // only the other account's
        ASSERT_TRUE(starts.NextDue(at).has_value());
        EXPECT_EQ(*starts.NextDue(at), at + pace);
        EXPECT_EQ(starts.TakeReady(at + pace - milliseconds(1)), (Ids{}));
        at += pace;
        EXPECT_EQ(starts.TakeReady(at), (Ids{id}));
        starts.Ended(id);
        starts.Ended(id + 1);
        id += 2;
    }
    for (int i = 0; i < 10; ++i) starts.NoteReplaced(10, milliseconds(0), at);
    EXPECT_EQ(starts.PaceOf(10), HostStarts::c_mostPace);
    starts.NoteReplaced(10, milliseconds(10000), at);
    EXPECT_EQ(starts.PaceOf(10), milliseconds(0));
    starts.Ask(id, 10, at);
    EXPECT_EQ(starts.TakeReady(at), (Ids{id}));
}

// A start no longer wanted leaves the queue; one that ended gives its place back once.
TEST(HostStarts, ACancelledStartLeavesTheQueueAndAnEndedOneGivesItsPlaceBackOnce) {
    HostStarts starts({1, 100, milliseconds(10000)});
    const auto t0 = HostStarts::Clock::now();
    AskAll(starts, 1, {10, 11}, t0);
    EXPECT_EQ(starts.TakeReady(t0), (Ids{1, 2}));  // two newcomers
    AskAll(starts, 3, {10, 11, 10}, t0);
    starts.Cancel(3);
    starts.Ended(1);
    EXPECT_EQ(starts.TakeReady(t0), (Ids{}));  // 2 still runs: one at once
    starts.Ended(2);
    starts.Ended(2);
    EXPECT_EQ(starts.TakeReady(t0), (Ids{4}));
    EXPECT_EQ(starts.Queued(), 1u);
    EXPECT_EQ(starts.TakeReady(t0), (Ids{}));
}

}  // namespace
