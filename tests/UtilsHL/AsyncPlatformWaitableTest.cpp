#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/WaitForever.h"
#include "Platform/Waitable.h"
#include "Support/Latch.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/ThreadNames.h"
#include "Utils/WorkerThread.h"
#include "UtilsHL/AsyncPlatformWaitable.h"

namespace {

constexpr std::uint32_t c_noLimit = Platform::c_waitForever;

// A waitable the test completes by hand; breakable or polled.
class FakeWaitable : public Platform::IBreakingWaitable {
public:
    struct State {
        std::mutex m_mutex;
        std::condition_variable m_cond;
        bool m_done = false;
        bool m_broken = false;
        std::atomic<int> m_waits{0};
        std::string m_threadName;

        void Complete() {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_cond.notify_all();
        }
    };

    FakeWaitable(std::shared_ptr<State> state, bool breakable) : m_state(std::move(state)), m_breakable(breakable) {}

    bool Wait(std::uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(m_state->m_mutex);
        if (m_state->m_waits++ == 0)
            m_state->m_threadName = Utils::ThreadNames::Instance().GetName(Platform::GetCurrentThreadID());
        auto over = [this] { return m_state->m_done || m_state->m_broken; };
        if (timeoutMs == c_noLimit) {
            m_state->m_cond.wait(lock, over);
            return true;
        }
        return m_state->m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), over);
    }

    void Break() override {
        std::lock_guard<std::mutex> lock(m_state->m_mutex);
        m_state->m_broken = true;
        m_state->m_cond.notify_all();
    }

    bool IsBreakable() const override { return m_breakable; }

private:
    std::shared_ptr<State> m_state;
    bool m_breakable;
};

// The callback's owner: a host on a worker thread.
struct Owner {
    std::unique_ptr<Utils::IWorkerThread> m_worker = Utils::CreateBackgroundThread("Owner");
    std::unique_ptr<Utils::CtRefImpl::CrossThreadRefHostEx<1>> m_host;
    std::atomic<int> m_calls{0};
    std::atomic<Platform::ThreadId> m_calledOn{0};

    Owner();
    ~Owner() {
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
        auto state = std::make_shared<FakeWaitable::State>();
        auto setup = owner.Setup();
        setup.pollIntervalMs = 20;
        auto waiting = UtilsHL::CreateAsyncPlatformWaitable(std::make_unique<FakeWaitable>(state, breakable), setup);
        state->Complete();
        ASSERT_TRUE(Testing::Eventually([&] { return owner.m_calls.load() == 1; }));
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
        auto state = std::make_shared<FakeWaitable::State>();
        auto setup = owner.Setup();
        setup.threadName = "Waiter";
        auto waiting = UtilsHL::CreateAsyncPlatformWaitable(std::make_unique<FakeWaitable>(state, breakable), setup);
        ASSERT_TRUE(Testing::Eventually([&] { return state->m_waits.load() > 0; }));
        waiting.reset();  // broken, or stopped within one poll interval
        EXPECT_TRUE(owner.m_worker->ExecSync([] {}, c_noLimit));
        EXPECT_EQ(owner.m_calls.load(), 0);
        EXPECT_EQ(state->m_threadName, "Waiter/main");
    }
}

TEST(AsyncPlatformWaitable, WaitingForCompletionHoldsTheDestructionAndStillPostsNothing) {
    Owner owner;
    auto state = std::make_shared<FakeWaitable::State>();
    auto setup = owner.Setup();
    setup.waitForCompletion = true;
    auto waiting = UtilsHL::CreateAsyncPlatformWaitable(std::make_unique<FakeWaitable>(state, true), setup);
    std::atomic<bool> destroying{false};
    std::atomic<bool> destroyed{false};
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
    EXPECT_FALSE(state->m_broken);
}

}  // namespace
