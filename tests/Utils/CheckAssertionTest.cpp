#include <gtest/gtest.h>

#include <thread>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "Platform/AbortProcess.h"
#include "Utils/TutUtils.h"

namespace {

TEST(CheckAssertion, ReportsWhetherTheCallAsserted) {
    int reached = 0;
    EXPECT_TRUE(Utils::CheckAssertion(
        [&] {
            ++reached;
            ESS_ASSERT(reached == 0);
            ++reached;
        },
        true));
    EXPECT_EQ(reached, 1);  // the rest of the call did not run
    EXPECT_FALSE(Utils::CheckAssertion([] {}, false));
}

TEST(CheckAssertion, AMissingAssertionFailsTheCheckOk) {
    try {
        Utils::CheckAssertion([] {}, true);
        ADD_FAILURE() << "no failure";
    } catch (const ESS::TutException& e) {
        EXPECT_EQ(e.Text(), L"ok");
    }
}

TEST(CheckAssertion, AFailureOfTheCallItselfPassesThrough) {
    try {
        Utils::CheckAssertion([] { ESS_THROW(ESS::TutException, "own"); }, true);
        ADD_FAILURE() << "no failure";
    } catch (const ESS::TutException& e) {
        EXPECT_EQ(e.Text(), L"own");
    }
}

TEST(CheckAssertionDeathTest, AssertionsAfterwardsOrOnOtherThreadsStayFatal) {
    EXPECT_EXIT(
        {
            Utils::CheckAssertion(
                [] {
                    std::thread other([] { ESS_ASSERT(1 + 1 == 3); });
                    other.join();
                },
                false);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "1 \\+ 1 == 3");
    EXPECT_EXIT(
        {
            Utils::CheckAssertion([] {}, false);
            ESS_ASSERT(2 + 2 == 5);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "2 \\+ 2 == 5");
}

}  // namespace
