#include "ObWebSock/ReadBudget.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ObWebSock::ReadBudget;

// A waiter that counts how often it was woken.
struct CountingWake {
    std::shared_ptr<int> m_count = std::make_shared<int>(0);
    std::shared_ptr<ReadBudget::Wake> m_wake =
        std::make_shared<ReadBudget::Wake>([count = m_count] { ++*count; });
    int Count() const { return *m_count; }
};

TEST(ReadBudget, ChargesGrowShrinkSplitAndMoveWithinTheLimit) {
    const auto budget = ReadBudget::Make(1000);
    ReadBudget::Charge a(budget);
    EXPECT_TRUE(a.Grow(600));
    EXPECT_FALSE(a.Grow(401));  // one byte over: nothing taken
    EXPECT_EQ(a.Bytes(), 600u);
    EXPECT_EQ(budget->Held(), 600u);
    ReadBudget::Charge b(budget);
    EXPECT_TRUE(b.Grow(400));  // exactly the limit
    EXPECT_FALSE(b.Grow(1));
    {
        ReadBudget::Charge part = a.Split(250);
        EXPECT_EQ(part.Bytes(), 250u);
        EXPECT_EQ(a.Bytes(), 350u);
        EXPECT_EQ(budget->Held(), 1000u);  // a split moves bytes, it frees none
        ReadBudget::Charge moved = std::move(part);
        EXPECT_EQ(part.Bytes(), 0u);  // NOLINT(bugprone-use-after-move): moved-from holds nothing
        EXPECT_EQ(budget->Held(), 1000u);
    }
    EXPECT_EQ(budget->Held(), 750u);  // the split part went with its last holder
    a.Shrink(10000);                  // at most what it holds
    EXPECT_EQ(a.Bytes(), 0u);
    EXPECT_EQ(budget->Held(), 400u);
    b = ReadBudget::Charge(budget);  // assigning over a charge gives its bytes back
    EXPECT_EQ(budget->Held(), 0u);
    EXPECT_EQ(budget->Peak(), 1000u);
}

TEST(ReadBudget, AChargeWithoutABudgetOnlyCounts) {
    ReadBudget::Charge unbounded;
    EXPECT_TRUE(unbounded.Grow(std::size_t(1) << 40));
    EXPECT_EQ(unbounded.Bytes(), std::size_t(1) << 40);
    unbounded.Shrink(1);
    EXPECT_EQ(unbounded.Split(5).Bytes(), 5u);
}

// A waiter is woken once, by the release that makes its bytes fit, not before; a woken
// waiter is not listed any more.
TEST(ReadBudget, AWaiterWakesOnceItsBytesFit) {
    const auto budget = ReadBudget::Make(100);
    ReadBudget::Charge full(budget);
    ASSERT_TRUE(full.Grow(100));
    CountingWake waiter;
    budget->WaitFor(30, false, waiter.m_wake);
    EXPECT_EQ(waiter.Count(), 0);
    EXPECT_EQ(budget->Waiting(), 1u);
    full.Shrink(20);  // 20 free: not yet
    EXPECT_EQ(waiter.Count(), 0);
    full.Shrink(10);  // 30 free
    EXPECT_EQ(waiter.Count(), 1);
    EXPECT_EQ(budget->Waiting(), 0u);
    full.Shrink(70);
    EXPECT_EQ(waiter.Count(), 1);
}

TEST(ReadBudget, AWaiterWhoseBytesFitAlreadyIsWokenAtOnce) {
    const auto budget = ReadBudget::Make(100);
    CountingWake waiter;
    budget->WaitFor(100, false, waiter.m_wake);
    EXPECT_EQ(waiter.Count(), 1);
    EXPECT_EQ(budget->Waiting(), 0u);
}

// Several waiters: those that fit are woken in order, a larger one waits on; one whose owner
// has gone is forgotten without a call.
TEST(ReadBudget, WaitersThatFitAreWokenAndGoneOnesForgotten) {
    const auto budget = ReadBudget::Make(100);
    ReadBudget::Charge full(budget);
    ASSERT_TRUE(full.Grow(100));
    CountingWake small, large, gone;
    budget->WaitFor(10, false, small.m_wake);
    budget->WaitFor(80, false, large.m_wake);
    budget->WaitFor(10, false, gone.m_wake);
    const std::shared_ptr<int> goneCount = gone.m_count;
    gone.m_wake.reset();
    EXPECT_EQ(budget->Waiting(), 3u);
    full.Shrink(50);
    EXPECT_EQ(small.Count(), 1);
    EXPECT_EQ(large.Count(), 0);
    EXPECT_EQ(*goneCount, 0);
    EXPECT_EQ(budget->Waiting(), 1u);
    full.Shrink(50);
    EXPECT_EQ(large.Count(), 1);
    EXPECT_EQ(budget->Waiting(), 0u);
}

// One holder of the large-message turn at a time; a waiter for it is woken as it is let go.
TEST(ReadBudget, TheTurnHasOneHolderAndWakesItsWaiterWhenLetGo) {
    const auto budget = ReadBudget::Make(100);
    ReadBudget::Turn first = budget->TryTakeTurn();
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget->TryTakeTurn());
    CountingWake waiter;
    budget->WaitFor(0, true, waiter.m_wake);
    EXPECT_EQ(waiter.Count(), 0);
    ReadBudget::Charge charge(budget);
    ASSERT_TRUE(charge.Grow(10));
    charge.Shrink(10);  // bytes alone do not wake a turn waiter
    EXPECT_EQ(waiter.Count(), 0);
    first.Release();
    EXPECT_EQ(waiter.Count(), 1);
    ReadBudget::Turn second = budget->TryTakeTurn();
    EXPECT_TRUE(second);
}

// Budgets are independent: one account's at its limit leaves another's untouched.
TEST(ReadBudget, OneBudgetAtItsLimitLeavesAnotherAlone) {
    const auto a = ReadBudget::Make(100);
    const auto b = ReadBudget::Make(100);
    ReadBudget::Charge fullA(a);
    ASSERT_TRUE(fullA.Grow(100));
    ReadBudget::Turn turnA = a->TryTakeTurn();
    ReadBudget::Charge chargeB(b);
    EXPECT_TRUE(chargeB.Grow(100));
    EXPECT_TRUE(b->TryTakeTurn());
}

// Charges and releases from many threads at once: the limit holds at every moment, every
// waiter is woken once its bytes are back, and all is given back in the end.
TEST(ReadBudget, ManyThreadsNeverExceedTheLimitAndLoseNoWakeUp) {
    constexpr std::size_t c_limit = 400;
    constexpr int c_threads = 8;
    constexpr int c_rounds = 20000;
    const auto budget = ReadBudget::Make(c_limit);
    std::atomic<int> waits{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c_threads; ++t) {
        threads.emplace_back([&, t] {
            const std::size_t bytes = 100 + static_cast<std::size_t>(t) * 37;
            for (int r = 0; r < c_rounds; ++r) {
                ReadBudget::Charge charge(budget);
                while (!charge.Grow(bytes)) {
                    // Waits for a wake-up as a connection does: one that never comes hangs the test.
                    auto woken = std::make_shared<std::atomic<bool>>(false);
                    auto wake = std::make_shared<ReadBudget::Wake>([woken] { woken->store(true); });
                    budget->WaitFor(bytes, false, wake);
                    ++waits;
                    while (!woken->load()) std::this_thread::yield();
                }
                std::this_thread::yield();  // held a moment, so that the others meet the limit
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(budget->Held(), 0u);
    EXPECT_LE(budget->Peak(), c_limit);
    EXPECT_GT(budget->Peak(), c_limit / 2);
    EXPECT_EQ(budget->Waiting(), 0u);
    EXPECT_GT(waits.load(), 0);  // the limit was met, and waited on
    std::printf("waits: %d\n", waits.load());
}

}  // namespace
