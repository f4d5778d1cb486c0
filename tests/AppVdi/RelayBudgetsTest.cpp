#include "AppVdi/WinService/RelayBudgets.h"

#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using AppVdi::WinService::RelayBudgets;

// Each account has its own two budgets, one per side; the sessions of one account share them,
// and one account's spent budget leaves another's whole.
TEST(RelayBudgets, AnAccountsSessionsShareItsBudgetsAndOtherAccountsHaveTheirOwn) {
    RelayBudgets budgets(1000);
    const auto a = budgets.For(65534);
    const auto a2 = budgets.For(65534);
    const auto root = budgets.For(0);
    EXPECT_EQ(a, a2);
    EXPECT_NE(a->m_fromDesktop, a->m_fromUser);
    EXPECT_NE(a->m_fromDesktop, root->m_fromDesktop);
    EXPECT_EQ(a->m_fromDesktop->Limit(), 1000u);
    EXPECT_EQ(a->m_fromUser->Limit(), 1000u);

    ObWebSock::ReadBudget::Charge spent(a->m_fromDesktop);
    ASSERT_TRUE(spent.Grow(1000));
    ObWebSock::ReadBudget::Charge other(a->m_fromUser);
    EXPECT_TRUE(other.Grow(1000));  // the other side of the same account
    ObWebSock::ReadBudget::Charge rootCharge(root->m_fromDesktop);
    EXPECT_TRUE(rootCharge.Grow(1000));
}

// An account whose sockets are all gone starts anew; its pauses are told with its account and side.
TEST(RelayBudgets, AGoneAccountStartsAnewAndPausesNameTheAccountAndSide) {
    RelayBudgets budgets(100);
    std::vector<std::pair<std::uint32_t, bool>> paused;
    budgets.OnPause([&paused](std::uint32_t account, bool fromDesktop, bool byHost) {
        EXPECT_FALSE(byHost);
        paused.emplace_back(account, fromDesktop);
    });
    const std::weak_ptr<const AppVdi::WinService::AccountRelayBudgets> first = budgets.For(7);
    EXPECT_TRUE(first.expired());  // nothing held it
    const auto b = budgets.For(7);
    ObWebSock::ReadBudget::Charge full(b->m_fromUser);
    ASSERT_TRUE(full.Grow(100));
    auto wake = std::make_shared<ObWebSock::ReadBudget::Wake>([] {});
    b->m_fromUser->WaitFor(1, false, wake);
    b->m_fromUser->WaitFor(1, false, wake);  // the same pause
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_EQ(paused[0], std::make_pair(std::uint32_t{7}, false));
    full.Shrink(100);
    ObWebSock::ReadBudget::Charge again(b->m_fromUser);
    ASSERT_TRUE(again.Grow(100));
    b->m_fromUser->WaitFor(1, false, wake);  // a new pause
    EXPECT_EQ(paused.size(), 2u);
}

// Each side's budgets of all accounts share the host's bound: past it, an account above its
// share (the bound over the accounts holding some) is held back and its pause says so, one
// within its share is not, and root never is. The other side has a bound of its own.
TEST(RelayBudgets, AccountsShareAHostBoundEachWayThatNeverHoldsRootBack) {
    RelayBudgets budgets(100, 150);
    EXPECT_EQ(budgets.HostBytesPerDirection(), 150u);
    std::vector<std::tuple<std::uint32_t, bool, bool>> paused;
    budgets.OnPause([&paused](std::uint32_t account, bool fromDesktop, bool byHost) {
        paused.emplace_back(account, fromDesktop, byHost);
    });
    const auto a = budgets.For(70101);
    const auto b = budgets.For(70102);
    const auto root = budgets.For(0);
    ObWebSock::ReadBudget::Charge fromA(a->m_fromDesktop), fromB(b->m_fromDesktop), fromRoot(root->m_fromDesktop);
    ASSERT_TRUE(fromA.Grow(100));
    ASSERT_TRUE(fromB.Grow(50));   // the host at its bound
    EXPECT_FALSE(fromB.Grow(26));  // 76 over a share of 75
    EXPECT_TRUE(fromB.Grow(25));
    EXPECT_TRUE(fromRoot.Grow(100));
    EXPECT_EQ(budgets.HostPool(true).Held(), 275u);
    EXPECT_EQ(budgets.HostPool(true).Groups(), 3u);
    const auto c = budgets.For(70103);
    ObWebSock::ReadBudget::Charge fromC(c->m_fromDesktop), toC(c->m_fromUser);
    EXPECT_TRUE(fromC.Grow(37));  // a newcomer within its share of 37
    EXPECT_FALSE(fromC.Grow(1));
    EXPECT_TRUE(toC.Grow(100));  // the user processes' side has room of its own
    auto wake = std::make_shared<ObWebSock::ReadBudget::Wake>([] {});
    c->m_fromDesktop->WaitFor(1, false, wake);
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_EQ(paused[0], std::make_tuple(std::uint32_t{70103}, true, true));
}

}  // namespace
