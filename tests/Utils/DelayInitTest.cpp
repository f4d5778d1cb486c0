#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Support/AssertionCatcher.h"
#include "Utils/DelayInit.h"
#include "Utils/EarlyAssert.h"

namespace {

using Utils::DelayInit::details::DelayInitHost;

TEST(DelayInit, RunsItemsByAscendingOrderAndReportsTheirDescriptions) {
    DelayInitHost host;
    std::vector<int> ran;
    host.Register([&] { ran.push_back(0); }, "zero", 0);
    host.Register([&] { ran.push_back(-10); }, "", -10);
    host.Register([&] { ran.push_back(-20); }, "minus twenty", -20);
    EXPECT_EQ(host.DoInit(), (std::vector<std::string>{"minus twenty", "", "zero"}));
    EXPECT_EQ(ran, (std::vector<int>{-20, -10, 0}));
}

TEST(DelayInit, RunsOnceAndIgnoresLateRegistrations) {
    DelayInitHost host;
    EXPECT_TRUE(host.DoInit().empty());
    bool lateRan = false;
    host.Register([&] { lateRan = true; }, "late", 0);
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { host.DoInit(); }), L"!m_initDone");
    EXPECT_FALSE(lateRan);
}

TEST(DelayInit, AThrowingItemStopsTheRunAndLeavesTheHostUndone) {
    DelayInitHost host;
    std::vector<std::string> ran;
    host.Register([&] { ran.push_back("first"); }, "first", 1);
    host.Register([] { throw std::runtime_error("second fails"); }, "second", 2);
    host.Register([&] { ran.push_back("third"); }, "third", 3);
    EXPECT_THROW(host.DoInit(), std::runtime_error);
    EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
}

TEST(DelayInit, AcceptsExactlyTheCapacity) {
    DelayInitHost host;
    int count = 0;
    for (std::size_t i = 0; i < Utils::DelayInit::c_maxItems; ++i) host.Register([&] { ++count; }, "", 0);
    EXPECT_EQ(host.DoInit().size(), Utils::DelayInit::c_maxItems);
    EXPECT_EQ(count, 128);
}

TEST(DelayInitDeathTest, RegistrationMisuseIsAnEarlyAssertion) {
    EXPECT_DEATH(
        {
            DelayInitHost host;
            for (std::size_t i = 0; i <= Utils::DelayInit::c_maxItems; ++i) host.Register([] {}, "", 0);
        },
        "^AppExit, reason: Assertion 'm_count < m_arr.size\\(\\)' failed @ src/Utils/DelayInit.cpp:[0-9]+ in .*\n$");
    EXPECT_DEATH(Utils::DelayInit::Functor([] {}, nullptr, 0), "AppExit, reason: Assertion 'pDesc != nullptr' failed @ ");
    EXPECT_DEATH(DelayInitHost().Register({}, "empty", 0), "AppExit, reason: Assertion 'f' failed @ ");
}

TEST(EarlyAssertDeathTest, AnEmptyReasonStillPrintsTheLine) {
    EXPECT_DEATH(Utils::AppExit(L""), "^AppExit, reason: \n$");
}

}  // namespace
