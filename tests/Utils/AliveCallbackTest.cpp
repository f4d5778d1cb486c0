#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"
#include "Utils/AliveCallback.h"

namespace {

using SafeAlive = Utils::AliveCallback<Utils::details::ThreadSafe>;
using UnsafeAlive = Utils::AliveCallback<Utils::details::ThreadUnsafe>;

TEST(AliveCallback, ThreadSafeDestructionWaitsForARunningHandler) {
    auto alive = std::make_unique<SafeAlive>();
    Testing::Latch handlerEntered;
    Testing::Latch releaseHandler;
    std::atomic<int> calls{0};
    std::function<void(int)> handler = alive->Wrap<void(int)>([&](int n) {
        handlerEntered.Open();
        releaseHandler.Wait();
        calls += n;
    });

    std::thread completion([&] { handler(1); });
    ASSERT_TRUE(handlerEntered.Wait());

    std::atomic<bool> destroying{false};
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        destroying = true;
        alive.reset();
        destroyed = true;
    });
    // The destructor cannot finish while the handler holds the proxy's lock.
    ASSERT_TRUE(Testing::Eventually([&] { return destroying.load(); }));
    EXPECT_FALSE(Testing::Eventually([&] { return destroyed.load(); }, std::chrono::milliseconds(50)));
    releaseHandler.Open();
    destroyer.join();
    completion.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(calls.load(), 1);

    handler(5);  // after the owner's death: dropped
    EXPECT_EQ(calls.load(), 1);
}

TEST(AliveCallback, ThreadSafeHandlersMayRunOnAnyThread) {
    SafeAlive alive;
    int sum = 0;  // guarded by the proxy's lock
    auto add = alive.Wrap<void(int)>([&sum](int n) { sum += n; });
    std::thread a([&] {
        for (int i = 0; i < 1000; ++i) add(1);
    });
    std::thread b([&] {
        for (int i = 0; i < 1000; ++i) add(2);
    });
    a.join();
    b.join();
    EXPECT_EQ(sum, 3000);
}

TEST(AliveCallback, ThreadUnsafeHandlersBelongToTheOwnersThread) {
    UnsafeAlive alive;
    int calls = 0;
    auto handler = alive.Wrap<void()>([&calls] { ++calls; });
    handler();
    EXPECT_EQ(calls, 1);
    std::optional<std::wstring> failure;
    std::thread([&] {
        Testing::AssertionCatcher catcher;
        failure = catcher.Catch([&] { handler(); });
    }).join();
    EXPECT_EQ(failure, L"Current()");
    EXPECT_EQ(calls, 1);
}

TEST(AliveCallback, AnEmptyInnerHandlerFailsOnlyWhileAlive) {
    std::function<void()> wrapped;
    {
        UnsafeAlive alive;
        wrapped = alive.Wrap(std::function<void()>());
        Testing::AssertionCatcher catcher;
        EXPECT_EQ(catcher.Catch([&] { wrapped(); }), L"boost::bad_function_call");
    }
    wrapped();  // dead: nothing happens
}

TEST(AliveCallbackDeathTest, ThreadUnsafeOwnerDestroyedOnAnotherThreadIsFatal) {
    EXPECT_EXIT(
        {
            auto alive = std::make_unique<UnsafeAlive>();
            std::thread([&] { alive.reset(); }).join();
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "Current\\(\\)");
}

// Before, both waited for ever on the non-recursive lock the running handler holds.
TEST(AliveCallbackDeathTest, AThreadSafeHandlerReenteringItsOwnerIsFatal) {
    EXPECT_EXIT(
        {
            SafeAlive alive;
            std::function<void()> sibling = alive.Wrap<void()>([] {});
            alive.Wrap<void()>([&sibling] { sibling(); })();
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "!data.HeldByCurrentThread\\(\\)");
    EXPECT_EXIT(
        {
            auto alive = std::make_unique<SafeAlive>();
            alive->Wrap<void()>([&alive] { alive.reset(); })();
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "!data.HeldByCurrentThread\\(\\)");
}

}  // namespace
