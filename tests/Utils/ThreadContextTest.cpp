/*
 * Runs a thread context against a real queue thread and checks where and when its work runs, then
 * checks the deadlock detector that tracks which thread waits for which. MakeContext() gives the
 * context a callback that puts work on the queue, and run() takes it off in order. Latches hold
 * the thread at a chosen point, and Drain() proves that earlier work has finished before results
 * are read. Errors that stop the process are run in death test children.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/AbortProcess.h"
#include "Platform/Thread.h"
#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"
#include "Utils/DeadlockDetector.h"
#include "Utils/ThreadContext.h"
#include "Utils/ThreadNames.h"

namespace {

// A minimal queue thread standing in for a message thread: runs posted work in order and
// swallows what the work throws (counting it), as a thread's own error handling would.
class QueueThread : public Platform::Thread {
public:
    explicit QueueThread(const std::string& name) : Platform::Thread(name) { start(Priority::Default); }
    // The stop flag is set by queued work, so work posted earlier still runs first. The join has
    // to happen here, because the members that run() uses are destroyed right after this body.
    ~QueueThread() {
        Post([this] { m_stop = true; });
        Join();
    }

    void Post(const Utils::ThreadContext::Work& work) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(work);
        m_cond.notify_one();
    }

    std::unique_ptr<Utils::ThreadContext> MakeContext() {
        Testing::Latch started;
        Post([&] { started.Open(); });
        EXPECT_TRUE(started.Wait());
        // The callback drops the delay, so delayed work is queued at once. It also keeps a plain
        // pointer to this thread, so the context must not post after the thread object is gone.
        return std::make_unique<Utils::ThreadContext>(
            [this](const Utils::ThreadContext::Work& work, std::int32_t) { Post(work); }, false, getID());
    }

    // Waits until everything posted before this call has run.
    bool Drain() {
        Testing::Latch drained;
        Post([&] { drained.Open(); });
        return drained.Wait();
    }

    int Thrown() const { return m_thrown.load(); }

private:
    void run() override {
        while (!m_stop) {
            Utils::ThreadContext::Work work;
            {
                // The lock covers only the queue access: work runs after it is released, so work
                // may post to its own thread without locking the mutex twice.
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cond.wait(lock, [this] { return !m_queue.empty(); });
                work = m_queue.front();
                m_queue.pop_front();
            }
            try {
                work();
            } catch (const std::exception&) {
                ++m_thrown;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Utils::ThreadContext::Work> m_queue;
    bool m_stop = false;  // touched only on the thread
    std::atomic<int> m_thrown{0};
};

TEST(ThreadContext, ACrossThreadSyncCallRunsOnTheTargetAndReturnsEvenWhenTheWorkThrows) {
    QueueThread target("ctx-target");
    auto context = target.MakeContext();
    EXPECT_FALSE(context->IsCurrent());

    Platform::ThreadId ranOn = 0;
    context->RunSync([&] { ranOn = Platform::GetCurrentThreadID(); }, 10000);
    EXPECT_EQ(ranOn, target.getID());

    context->RunSync([] { throw std::runtime_error("work failed"); }, 10000);
    // The throw is counted in the loop's catch block, outside the work itself, so the queue is
    // drained before the count is read.
    ASSERT_TRUE(target.Drain());
    EXPECT_EQ(target.Thrown(), 1);

    // The registrations are gone: the same call again is no "duplicate".
    bool again = false;
    context->RunSync([&] { again = true; }, 10000);
    EXPECT_TRUE(again);
}

TEST(ThreadContext, OnItsOwnThreadSyncRunsInlineAndAsyncIsQueued) {
    QueueThread target("ctx-target");
    auto context = target.MakeContext();

    std::optional<int> syncAtReturn, asyncAtReturn;
    bool current = false;
    int syncValue = 0;
    std::atomic<int> asyncValue{0};
    Testing::Latch checked;
    target.Post([&] {
        current = context->IsCurrent();
        context->RunSync([&] { syncValue = 1; });
        syncAtReturn = syncValue;
        // The thread is still busy with this posted function, so the queued work cannot start
        // before the next line reads 0.
        context->RunAsync([&] { asyncValue = 1; });
        asyncAtReturn = asyncValue.load();
        checked.Open();
    });
    ASSERT_TRUE(checked.Wait());
    ASSERT_TRUE(target.Drain());
    EXPECT_TRUE(current);
    EXPECT_EQ(syncAtReturn, 1);
    EXPECT_EQ(asyncAtReturn, 0);
    EXPECT_EQ(asyncValue.load(), 1);
}

TEST(ThreadContext, WorkQueuedThroughADestroyedContextNeverRuns) {
    QueueThread target("ctx-target");
    auto context = target.MakeContext();
    Testing::Latch gate;
    // Holding the thread at the gate keeps both calls in the queue until the context is gone.
    // Their queue entries still run after the gate opens, but do not reach the functions passed
    // in.
    target.Post([&] { gate.Wait(); });
    std::atomic<int> runs{0};
    context->RunAsync([&] { ++runs; });
    context->RunAsync([&] { ++runs; }, 5);
    context.reset();
    gate.Open();
    ASSERT_TRUE(target.Drain());
    EXPECT_EQ(runs.load(), 0);
}

TEST(ThreadContext, RefusalsAreAssertions) {
    QueueThread target("ctx-target");
    auto context = target.MakeContext();
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { Utils::ThreadContext bad({}, true); }), L"runInThreadFn");
    EXPECT_EQ(catcher.Catch([&] { context->RunAsync({}); }), L"fn");
    EXPECT_EQ(catcher.Catch([&] { context->RunSync({}); }), L"fn");

    // A call that times out is a programming error; the target still finishes the work later.
    Testing::Latch gate;
    target.Post([&] { gate.Wait(); });
    EXPECT_EQ(catcher.Catch([&] { context->RunSync([] {}, 20); }), L"state != CallOutcome::State::Pending");
    gate.Open();
    // The posted function refers to the gate, which is destroyed before the thread object, so it
    // must have finished by then.
    ASSERT_TRUE(target.Drain());
}

TEST(DeadlockDetector, RemovingAnUnknownBlockIsAnAssertion) {
    // The returned function removes the registered pair. Its first call succeeds; the second finds
    // no entry, so the index check fails.
    auto remove = Utils::DeadlockDetector::RegisterBlock(101, 202);
    remove();
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch(remove), L"i >= 0");
}

TEST(DeadlockDetector, ThreadTextsAreNameAndIdOrTheIdAlone) {
    const Platform::ThreadId self = Platform::GetCurrentThreadID();
    const std::string selfName = Utils::ThreadNames::Instance().GetName(self);
    ASSERT_FALSE(selfName.empty());
    const Platform::ThreadId unnamed = 4000000001u;
    EXPECT_EQ(Utils::DeadlockDetector::FailureText("Deadlock detected", unnamed, self),
              "Deadlock detected; 4000000001 -> " + selfName + " (" + std::to_string(self) + ")");
}

TEST(DeadlockDetectorDeathTest, TheSameBlockTwiceIsFatal) {
    EXPECT_EXIT(
        {
            auto remove = Utils::DeadlockDetector::RegisterBlock(303, 404);
            Utils::DeadlockDetector::RegisterBlock(303, 404);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "duplicate; 303 -> 404");
}

// A waits in a synchronous call to B, whose work then calls A synchronously: the second
// call is the one refused, and the text names B first, then A.
TEST(DeadlockDetectorDeathTest, ATwoThreadCycleIsFatalAndNamesBothThreads) {
    // The long wait keeps the child alive while the two threads reach the cycle. The pattern
    // allows extra text after the given names and any numeric ids.
    EXPECT_EXIT(
        {
            QueueThread a("ctx-a");
            QueueThread b("ctx-b");
            auto toA = a.MakeContext();
            auto toB = b.MakeContext();
            a.Post([&] { toB->RunSync([&] { toA->RunSync([] {}); }); });
            Testing::Latch never;
            never.Wait(std::chrono::seconds(20));
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode),
        "Deadlock detected; ctx-b[^ ]* \\([0-9]+\\) -> ctx-a[^ ]* \\([0-9]+\\)");
}

}  // namespace
