/*
 * Checks the handle returned for a function run on its own thread: how the thread is named, that
 * destroying the handle joins it, and that an exit function follows the main one. Results are
 * plain locals written by the thread and read after reset(), which is the join that makes this
 * valid. Self-destruction and a refused thread start are tested in child processes, judged by exit
 * code and stderr text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "Platform/AbortProcess.h"
#include "Platform/ThreadId.h"
#include "Support/AddressSpaceLimit.h"
#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"
#include "Utils/ThreadNames.h"
#include "Utils/ThreadRunFn.h"

namespace {

std::string CurrentName() { return Utils::ThreadNames::Instance().GetName(Platform::GetCurrentThreadID()); }

TEST(ThreadRunFn, NamesTheThreadAfterItsCreatorWithADefault) {
    // An empty name falls back to ThreadRunFn, and the creator's name follows a slash: "Worker"
    // started from main becomes "Worker/main".
    const std::pair<std::string, std::string> cases[] = {{"", "ThreadRunFn/main"}, {"Worker", "Worker/main"}};
    for (const auto& [given, expected] : cases) {
        std::string name;
        Utils::ThreadRunFn([&] { name = CurrentName(); }, given).reset();
        EXPECT_EQ(name, expected);
    }
}

TEST(ThreadRunFn, ReturnsOnceTheThreadRunsAndJoinsOnDestruction) {
    Testing::Latch release;
    std::atomic<bool> finished{false};
    auto handle = Utils::ThreadRunFn(
        [&] {
            release.Wait();
            finished = true;
        },
        "Blocked");
    EXPECT_FALSE(finished.load());  // the function waits; the constructor did not
    // Another thread opens the latch because this one may already be blocked in reset().
    std::thread releaser([&] { release.Open(); });
    handle.reset();  // blocks until the function has returned
    EXPECT_TRUE(finished.load());
    releaser.join();
}

TEST(ThreadRunFn, TheExitFunctionRunsOnTheThreadAfterTheFunction) {
    std::string order;
    Platform::ThreadId fnThread = 0;
    Platform::ThreadId exitThread = 0;
    Utils::ThreadRunFn(
        [&] {
            order += "fn ";
            fnThread = Platform::GetCurrentThreadID();
        },
        "", [&] {
            order += "exit";
            exitThread = Platform::GetCurrentThreadID();
        })
        .reset();
    EXPECT_EQ(order, "fn exit");
    EXPECT_EQ(fnThread, exitThread);
    EXPECT_NE(fnThread, Platform::GetCurrentThreadID());
}

TEST(ThreadRunFn, AnEmptyFunctionIsRefused) {
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { Utils::ThreadRunFn({}, "x"); }), L"fn");
}

// Before, the join threw from the destructor and std::terminate ended the process.
TEST(ThreadRunFnDeathTest, DestroyingTheHandleOnItsOwnThreadIsAFatalStop) {
    EXPECT_EXIT(
        {
            std::unique_ptr<Utils::IVirtualDestroy> handle;
            Testing::Latch assigned;
            handle = Utils::ThreadRunFn(
                [&] {
                    // Without this wait the thread could reset the handle before the assignment
                    // from ThreadRunFn has stored it, and both threads would touch the pointer at
                    // once.
                    assigned.Wait();
                    handle.reset();
                },
                "SelfJoin");
            assigned.Open();
            Testing::Latch().Wait();  // the thread stops the process meanwhile
            std::_Exit(1);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "!JoinedFromItsOwnThread\\(\\)");
}

// The child says how the start ended; before the fix it died on the start event instead.
TEST(ThreadRunFnDeathTest, AThreadTheSystemRefusesIsAnErrorThrownToTheCaller) {
    // Exit codes tell the endings apart: 2 means the limit could not be set, 1 that the thread
    // started, and 0 that a system_error was caught.
    EXPECT_EXIT(
        {
            if (!Testing::LimitAddressSpaceToCurrentUse()) std::_Exit(2);
            try {
                auto handle = Utils::ThreadRunFn([] {}, "Refused");
                std::fputs("started\n", stderr);
                std::_Exit(1);
            } catch (const std::system_error& e) {
                const bool unavailable = e.code() == std::errc::resource_unavailable_try_again;
                // Another system_error would also exit with 0, so only the printed text shows that
                // the right one arrived.
                std::fputs(unavailable ? "refused: resource unavailable\n" : e.what(), stderr);
                std::_Exit(0);
            }
        },
        testing::ExitedWithCode(0), "refused: resource unavailable");
}

}  // namespace
