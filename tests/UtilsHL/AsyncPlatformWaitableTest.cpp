/*
 * Runs CreateAsyncPlatformWaitable on a fake waitable and checks how often, and on which thread,
 * the callback arrives. Owner has a worker thread and a cross-thread reference host living on it;
 * Setup creates the callback there, and PostProvider passes closures to that worker. The tests
 * complete or destroy the wait, then run an empty ExecSync on the owner's worker, so that a
 * callback already posted is counted before the result is read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/WaitForever.h"
#include "Platform/Waitable.h"
#include "Support/FakeWaitable.h"
#include "Support/Latch.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/WorkerThread.h"
#include "UtilsHL/AsyncPlatformWaitable.h"

namespace {

constexpr std::uint32_t c_noLimit = Platform::c_waitForever;

// The callback's owner: a host on a worker thread.
struct Owner {
    std::unique_ptr<Utils::IWorkerThread> m_worker = Utils::CreateBackgroundThread("Owner");
    // Created, used and reset on m_worker's thread, not on the test's.
    std::unique_ptr<Utils::CtRefImpl::CrossThreadRefHostEx<1>> m_host;
    std::atomic<int> m_calls{0};
    std::atomic<Platform::ThreadId> m_calledOn{0};

    // Defined after the PostProvider<Owner> specialisation, which must be declared before any use
    // that would instantiate the template for Owner.
    Owner();
    ~Owner() {
        // Waiting here leaves m_host empty by the time the members are destroyed on the test
        // thread.
        EXPECT_TRUE(m_worker->ExecSync([this] { m_host.reset(); }, c_noLimit));
    }

    UtilsHL::AsyncWaitableSetup Setup() {
        UtilsHL::AsyncWaitableSetup setup;
        EXPECT_TRUE(m_worker->ExecSync(
            [&] {
                setup.callback = m_host->CreateRef([this] {
                    ++m_calls;
                    m_calledOn = Platform::GetCurrentThreadID();
                });
            },
            c_noLimit));
        return setup;
    }

    Platform::ThreadId Id() {
        Platform::ThreadId id = 0;
        EXPECT_TRUE(m_worker->ExecSync([&id] { id = Platform::GetCurrentThreadID(); }, c_noLimit));
        return id;
    }
};

}  // namespace

// Hands closures to the owner's worker. The returned function holds owner by reference, so it must
// not be called once the Owner is gone.
template <>
struct Utils::CtRefImpl::PostProvider<Owner> {
    static PostFn Make(Owner& owner) {
        return [&owner](const Closure& fn) { owner.m_worker->Exec(fn); };
    }
};

namespace {

Owner::Owner() {
    // Without a limit the call returns only once the host exists.
    static_cast<void>(m_worker->ExecSync(
        [this] { m_host = std::make_unique<Utils::CtRefImpl::CrossThreadRefHostEx<1>>(*this); }, c_noLimit));
}

TEST(AsyncPlatformWaitable, ACompletedWaitCallsBackOnceOnTheOwnersThread) {
    for (bool breakable : {true, false}) {
        Owner owner;
        auto state = std::make_shared<Testing::FakeWaitable::State>();
        auto setup = owner.Setup();
        setup.pollIntervalMs = 20;
        auto waiting = UtilsHL::CreateAsyncPlatformWaitable(std::make_unique<Testing::FakeWaitable>(state, breakable), setup);
        state->Complete();
        ASSERT_TRUE(Testing::Eventually([&] { return owner.m_calls.load() == 1; }));
        // Ending the wait and then draining the worker gives a second callback the chance to show
        // up before the count is checked.
        waiting.reset();
        EXPECT_TRUE(owner.m_worker->ExecSync([] {}, c_noLimit));
        EXPECT_EQ(owner.m_calls.load(), 1);
        EXPECT_EQ(owner.m_calledOn.load(), owner.Id());
        EXPECT_EQ(state->m_threadName, "AsyncWaitable/main");
    }
}

TEST(AsyncPlatformWaitable, DestructionEndsAPendingWaitWithoutACallback) {
    for (bool breakable : {true, false}) {
        Owner owner;
        auto state = std::make_shared<Testing::FakeWaitable::State>();
        auto setup = owner.Setup();
        setup.threadName = "Waiter";
        auto waiting = UtilsHL::CreateAsyncPlatformWaitable(std::make_unique<Testing::FakeWaitable>(state, breakable), setup);
        // Makes sure that the destruction meets a wait in progress, not a thread that has yet to
        // start.
        ASSERT_TRUE(Testing::Eventually([&] { return state->m_waits.load() > 0; }));
        waiting.reset();  // broken, or stopped within one poll interval
        EXPECT_TRUE(owner.m_worker->ExecSync([] {}, c_noLimit));
        EXPECT_EQ(owner.m_calls.load(), 0);
        EXPECT_EQ(state->m_threadName, "Waiter/main");
    }
}

TEST(AsyncPlatformWaitable, WaitingForCompletionHoldsTheDestructionAndStillPostsNothing) {
    Owner owner;
    auto state = std::make_shared<Testing::FakeWaitable::State>();
    auto setup = owner.Setup();
    setup.waitForCompletion = true;
    auto waiting = UtilsHL::CreateAsyncPlatformWaitable(std::make_unique<Testing::FakeWaitable>(state, true), setup);
    std::atomic<bool> destroying{false};
    std::atomic<bool> destroyed{false};
    // The reset blocks until the wait completes, and it is the test thread that completes it, so
    // the reset needs a thread of its own.
    std::thread destroyer([&] {
        destroying = true;
        waiting.reset();
        destroyed = true;
    });
    ASSERT_TRUE(Testing::Eventually([&] { return destroying.load(); }));
    EXPECT_FALSE(Testing::Eventually([&] { return destroyed.load(); }, std::chrono::milliseconds(50)));
    state->Complete();
    destroyer.join();
    EXPECT_TRUE(owner.m_worker->ExecSync([] {}, c_noLimit));
    EXPECT_EQ(owner.m_calls.load(), 0);
    // The fake was breakable, so this shows that the wait was left to finish rather than cut
    // short.
    EXPECT_FALSE(state->m_broken);
}

}  // namespace
