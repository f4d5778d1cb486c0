#include "AppVdi/WinService/RelayBudgets.h"

#include <cstdint>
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
    budgets.OnPause([&paused](std::uint32_t account, bool fromDesktop) { paused.emplace_back(account, fromDesktop); });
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

}  // namespace
