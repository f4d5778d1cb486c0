#include "ObWebSock/ReadBudgetPool.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ObWebSock/ReadBudget.h"

namespace {

using ObWebSock::ReadBudget;
using ObWebSock::ReadBudgetPool;

struct CountingWake {
    std::shared_ptr<int> m_count = std::make_shared<int>(0);
    std::shared_ptr<ReadBudget::Wake> m_wake = std::make_shared<ReadBudget::Wake>([count = m_count] { ++*count; });
    int Count() const { return *m_count; }
};

// Four groups, each with a budget of 100, share a pool of 120. Within the bound anyone takes
// bytes; past it a group above its share (120 / groups holding some) is held back, while a
// group within its share and the exempt one read on, on their own budgets alone.
TEST(ReadBudgetPool, PastTheBoundOnlyGroupsWithinTheirSharesAndTheExemptOneTakeMore) {
    const auto pool = std::make_shared<ReadBudgetPool>(120);
    const auto a = ReadBudget::Make(100, {}, pool);
    const auto b = ReadBudget::Make(100, {}, pool);
    const auto c = ReadBudget::Make(100, {}, pool);
    const auto root = ReadBudget::Make(100, {}, pool, true);
    ReadBudget::Charge chargeA(a), chargeB(b), chargeC(c), chargeRoot(root);
    struct Step {
        const char* label;
        ReadBudget::Charge& charge;
        std::size_t bytes;
        bool taken;
    };
    const Step steps[] = {
        {"a group takes its budget while the pool has room", chargeA, 100, true},
        {"another, up to the pool's bound", chargeB, 20, true},
        {"past it, within its share of 60", chargeB, 40, true},
        {"one byte over its share", chargeB, 1, false},
        {"a newcomer within its share of 40 (three groups then)", chargeC, 40, true},
        {"the same newcomer one byte over it", chargeC, 1, false},
        {"the exempt group, whatever the others hold", chargeRoot, 100, true},
        {"though never past its own budget", chargeRoot, 1, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        EXPECT_EQ(step.charge.Grow(step.bytes), step.taken);
    }
    EXPECT_EQ(pool->Held(), 300u);
    EXPECT_EQ(pool->Groups(), 4u);
    EXPECT_EQ(pool->Peak(), 300u);
    chargeRoot.Shrink(100);
    chargeC.Shrink(40);
    chargeB.Shrink(60);
    chargeA.Shrink(100);
    EXPECT_EQ(pool->Held(), 0u);
    EXPECT_EQ(pool->Groups(), 0u);
}

// A group held back by the pool waits; it is woken when another group's release takes the
// pool below its bound, or when its share grows as another group gives back all it holds. A
// release that does neither leaves it waiting.
TEST(ReadBudgetPool, AHeldBackGroupWakesAsThePoolDrainsOrItsShareGrows) {
    const auto pool = std::make_shared<ReadBudgetPool>(100);
    const auto a = ReadBudget::Make(100, {}, pool);
    const auto b = ReadBudget::Make(100, {}, pool);
    const auto c = ReadBudget::Make(100, {}, pool);
    ReadBudget::Charge chargeA(a), chargeB(b), chargeC(c);
    ASSERT_TRUE(chargeA.Grow(60));
    ASSERT_TRUE(chargeB.Grow(30));
    ASSERT_TRUE(chargeC.Grow(10));
    ASSERT_FALSE(chargeA.Grow(10));  // 110 on a pool of 100, and a's share is 33
    CountingWake drained;
    a->WaitFor(10, false, drained.m_wake);
    chargeB.Shrink(5);  // 95 + 10 is still past the bound
    EXPECT_EQ(drained.Count(), 0);
    chargeB.Shrink(5);  // 90 + 10 is within it
    EXPECT_EQ(drained.Count(), 1);
    EXPECT_EQ(a->Waiting(), 0u);
    chargeA.Shrink(60);
    chargeB.Shrink(20);
    chargeC.Shrink(10);

    // a at 30, b at 5, c at 80: the pool is past its bound and a's share is 33.
    ASSERT_TRUE(chargeC.Grow(80));
    ASSERT_TRUE(chargeB.Grow(5));
    ASSERT_TRUE(chargeA.Grow(15));
    ASSERT_TRUE(chargeA.Grow(15));  // past the bound, within its share
    ASSERT_FALSE(chargeA.Grow(20));
    CountingWake shared;
    a->WaitFor(20, false, shared.m_wake);
    chargeC.Shrink(5);  // the pool still past the bound, the share the same
    EXPECT_EQ(shared.Count(), 0);
    chargeB.Shrink(5);  // two groups hold some: a's share is 50
    EXPECT_EQ(shared.Count(), 1);
    EXPECT_TRUE(chargeA.Grow(20));
    EXPECT_EQ(pool->Held(), 125u);
}

// The pause a pool begins is told apart from one at the group's own budget.
TEST(ReadBudgetPool, APauseSaysWhetherThePoolOrTheBudgetHeldTheGroup) {
    const auto pool = std::make_shared<ReadBudgetPool>(100);
    std::vector<bool> pauses;
    const auto a = ReadBudget::Make(
        80, [&pauses](bool byPool) { pauses.push_back(byPool); }, pool);
    const auto b = ReadBudget::Make(80, {}, pool);
    ReadBudget::Charge chargeA(a), chargeB(b);
    ASSERT_TRUE(chargeA.Grow(80));
    CountingWake own;
    a->WaitFor(1, false, own.m_wake);  // its own budget is spent
    ASSERT_TRUE(chargeB.Grow(20));
    chargeA.Shrink(30);  // a at 50: its own room is back, and the pool's
    EXPECT_EQ(own.Count(), 1);
    ASSERT_TRUE(chargeB.Grow(30));  // the pool at its bound, a at its share of 50
    ASSERT_FALSE(chargeA.Grow(10));
    CountingWake byPool;
    a->WaitFor(10, false, byPool.m_wake);
    EXPECT_EQ(byPool.Count(), 0);
    EXPECT_EQ(pauses, (std::vector<bool>{false, true}));
}

// Past the bound, groups each in the middle of a large message could wait for each other for
// ever: one at a time that holds its large-message turn goes on past its share, on its own
// budget (the overdraft), and keeps that until its bytes are back within its share; then the
// next may. A group without its turn is held back.
TEST(ReadBudgetPool, OneGroupAtATimeGoesOnPastItsShareUntilItDrains) {
    const auto pool = std::make_shared<ReadBudgetPool>(100);
    const auto a = ReadBudget::Make(100, {}, pool);
    const auto b = ReadBudget::Make(100, {}, pool);
    const auto c = ReadBudget::Make(100, {}, pool);
    ReadBudget::Charge chargeA(a), chargeB(b), chargeC(c);
    ReadBudget::Turn turnA = a->TryTakeTurn();
    ReadBudget::Turn turnB = b->TryTakeTurn();
    ASSERT_TRUE(turnA && turnB);
    ASSERT_TRUE(chargeC.Grow(50));
    ASSERT_TRUE(chargeA.Grow(30));
    ASSERT_TRUE(chargeB.Grow(20));   // the pool at its bound; shares of 33
    EXPECT_TRUE(chargeA.Grow(20));   // past its share: a takes the overdraft
    EXPECT_TRUE(chargeB.Grow(10));   // within its share
    EXPECT_FALSE(chargeB.Grow(10));  // past it, and a has the overdraft
    EXPECT_FALSE(chargeC.Grow(1));   // c holds no turn
    CountingWake waiter;
    b->WaitFor(10, false, waiter.m_wake);
    EXPECT_TRUE(chargeA.Grow(50));  // a, up to its own budget
    EXPECT_FALSE(chargeA.Grow(1));
    turnA.Release();  // a's message is read, and waits to be written on
    EXPECT_EQ(waiter.Count(), 0);
    chargeA.Shrink(60);  // a at 40: still past its share
    EXPECT_EQ(waiter.Count(), 0);
    chargeA.Shrink(10);  // within it: the overdraft is free, though the pool is past its bound
    EXPECT_EQ(waiter.Count(), 1);
    EXPECT_TRUE(chargeB.Grow(10));
    turnA = a->TryTakeTurn();
    ASSERT_TRUE(turnA);
    EXPECT_FALSE(chargeA.Grow(10));  // b has it now
    EXPECT_EQ(pool->Held(), 120u);
}

// Groups charging and releasing from many threads: the exempt group is never held back,
// every held-back waiter is woken once it fits again, and all is given back in the end.
TEST(ReadBudgetPool, ManyThreadsLoseNoWakeUp) {
    constexpr int c_threads = 8;
    constexpr int c_rounds = 20000;
    const auto pool = std::make_shared<ReadBudgetPool>(1000);
    std::vector<std::shared_ptr<ReadBudget>> budgets;
    for (int t = 0; t < c_threads; ++t) budgets.push_back(ReadBudget::Make(600, {}, pool, t == 0));
    std::atomic<int> waits{0};
    std::atomic<bool> exemptWaited{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < c_threads; ++t) {
        threads.emplace_back([&, t] {
            const std::size_t bytes = 150 + static_cast<std::size_t>(t) * 50;
            for (int r = 0; r < c_rounds; ++r) {
                ReadBudget::Charge charge(budgets[t]);
                while (!charge.Grow(bytes)) {
                    if (t == 0) exemptWaited = true;
                    // Waits as a connection does: a wake-up that never comes hangs the test.
                    auto woken = std::make_shared<std::atomic<bool>>(false);
                    auto wake = std::make_shared<ReadBudget::Wake>([woken] { woken->store(true); });
                    budgets[t]->WaitFor(bytes, false, wake);
                    ++waits;
                    while (!woken->load()) std::this_thread::yield();
                }
                std::this_thread::yield();  // held a moment, so that the others meet the bound
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(exemptWaited.load());
    EXPECT_EQ(pool->Held(), 0u);
    EXPECT_EQ(pool->Groups(), 0u);
    EXPECT_GT(waits.load(), 0);
    for (const auto& budget : budgets) EXPECT_EQ(budget->Waiting(), 0u);
}

}  // namespace
