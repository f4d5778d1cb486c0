/*
 * Checks which threads may use a thread checker: one created normally accepts its own thread and
 * stops on another, while an unbound one lets Assert() pass elsewhere but refuses Current().
 * Assertion failures come back as the text of the failed condition, and the fatal stop on
 * destruction is observed in a death test child.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Utils/ThreadContextChecker.h"

namespace {

TEST(ThreadContextChecker, PassesOnItsThreadAndStopsOnAnother) {
    Utils::ThreadContextChecker checker;
    EXPECT_TRUE(checker.Current());
    checker.Assert();

    bool current = true;
    std::optional<std::wstring> failure;
    std::thread([&] {
        current = checker.Current();
        // The catcher lives on the thread whose assertion it catches, and the join below makes
        // both results readable here without a race.
        Testing::AssertionCatcher catcher;
        failure = catcher.Catch([&] { checker.Assert(); });
    }).join();
    EXPECT_FALSE(current);
    EXPECT_EQ(failure, L"Current()");
}

TEST(ThreadContextChecker, AnUnboundCheckerChecksNothingAndCannotAnswer) {
    Utils::ThreadContextChecker unbound{Utils::ThreadContextChecker::Unbound()};
    std::thread([&] { unbound.Assert(); }).join();
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { unbound.Current(); }), L"!m_empty");
}

TEST(ThreadContextCheckerDeathTest, DestructionOnAnotherThreadIsFatal) {
    EXPECT_EXIT(
        {
            auto checker = std::make_unique<Utils::ThreadContextChecker>();
            std::thread([&] { checker.reset(); }).join();
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "Current\\(\\)");
    // Without the destruction check it may go anywhere.
    auto quiet = std::make_unique<Utils::ThreadContextChecker>(false);
    std::thread([&] { quiet.reset(); }).join();
}

}  // namespace
