#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "Platform/ThreadId.h"
#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"
#include "Utils/ThreadNames.h"
#include "Utils/ThreadRunFn.h"

namespace {

std::string CurrentName() { return Utils::ThreadNames::Instance().GetName(Platform::GetCurrentThreadID()); }

TEST(ThreadRunFn, NamesTheThreadAfterItsCreatorWithADefault) {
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

}  // namespace
