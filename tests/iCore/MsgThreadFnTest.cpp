/*
 * Exercises the ways to hand a function to a message thread: posted, blocked until it ran,
 * delayed, and through the thread's ThreadContext. Results come back through captured references,
 * so a latch, a blocked call or a join has to come before they are read. Where the order of queued
 * work matters, a running task holds the loop until the rest is in the queue. The stop tests check
 * that a blocked caller is let go with an error instead of waiting for work that will not run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "Platform/AbortProcess.h"
#include "Support/Latch.h"
#include "Support/ThrownText.h"
#include "Utils/SafeRef.h"
#include "Utils/ThreadContext.h"
#include "Utils/VirtualInvoke.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/MsgThreadTestUtils.h"

namespace {

using iCore::MsgThread;
using iCoreTest::c_normal;
using iCoreTest::RunOnThread;
using iCoreTest::TestObj;

TEST(MsgThreadFnTest, PostedFunctionsRunInPostingOrderBehindWhatIsQueued) {
    MsgThread thread("FnOrder", c_normal, true, false);
    TestObj* obj = nullptr;
    ASSERT_TRUE(RunOnThread(thread, [&] { obj = new TestObj(thread); }));

    // The first message holds the loop until release opens, so "queued" and the twenty functions
    // are in the queue together. Without it the loop could run each function as it arrives, and
    // the order would prove little.
    Testing::Latch release;
    obj->PostLambda([&] { ASSERT_TRUE(release.Wait()); });
    obj->PostLambda([obj] { obj->Record("queued"); });
    for (int i = 0; i < 20; ++i) iCore::MsgThreadFn(thread, [obj, i] { obj->Record(std::to_string(i)); });
    release.Open();

    std::vector<std::string> log;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        log = obj->m_log;
        delete obj;
    }));
    std::vector<std::string> expected{"queued"};
    for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(log, expected);
}

TEST(MsgThreadFnTest, BlockedCallOnItsOwnThreadRunsInline) {
    MsgThread thread("FnInline", c_normal, true, false);
    std::vector<std::string> order;
    // The caller is the target thread here. If the call queued its function and waited, the loop
    // could not get to it, so the function has to run inside the call; "fn" before "after" shows
    // that.
    ASSERT_TRUE(RunOnThread(thread, [&] {
        iCore::MsgThreadFnBlocked(thread, [&] { order.push_back("fn"); });
        order.push_back("after");
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"fn", "after"}));
}

TEST(MsgThreadFnTest, BlockedCallFromAnotherThreadReturnsAfterTheFunctionRanThere) {
    MsgThread thread("FnBlocked", c_normal, true, false);
    bool onTarget = false;
    std::atomic<bool> ran{false};
    iCore::MsgThreadFnBlocked(thread, [&] {
        onTarget = thread.InCurrentThreadContext();
        ran = true;
    });
    EXPECT_TRUE(ran.load());  // not later: the call has returned
    EXPECT_TRUE(onTarget);
}

TEST(MsgThreadFnTest, ExceptionOfTheFunctionReachesTheBlockedCaller) {
    MsgThread thread("FnThrows", c_normal, true, false);
    struct Case {
        const char* name;
        void (*fn)();
        std::string expected;
    };
    const Case cases[] = {
        {"standard", [] { throw std::runtime_error("boom"); }, "boom"},
        {"ESS", [] { ESS::Throw<ESS::Exception>(ESS_LOCATION, "refused"); }, "refused"},
        {"not standard", [] { throw 7; }, "7"},
    };
    // caught stays empty if nothing is thrown, and the search then fails. The ESS case has to
    // arrive as a std::exception, as no other handler here would take it; the int 7 becomes "7".
    // Looking for a part of the text allows what() to hold more than the message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string caught;
        try {
            iCore::MsgThreadFnBlocked(thread, c.fn);
        } catch (const std::exception& e) {
            caught = e.what();
        } catch (int value) {
            caught = std::to_string(value);
        }
        EXPECT_NE(caught.find(c.expected), std::string::npos) << caught;
    }
    bool stillRuns = false;
    iCore::MsgThreadFnBlocked(thread, [&] { stillRuns = true; });
    EXPECT_TRUE(stillRuns);
}

TEST(MsgThreadFnTest, BlockedCallDroppedByAStoppingThreadReleasesTheCallerWithAnError) {
    MsgThread thread("FnDropped", c_normal, true, false);
    std::atomic<bool> ran{false};
    std::wstring error;
    std::thread caller;
    Testing::Latch stopped;

    // The caller is started from a task already running on the thread, so the loop cannot take the
    // caller's function before Stop is called.
    thread.AsyncVirtualInvoke(new Utils::VIFunctor<std::function<void()>>([&] {
        // Every task is a message to the thread's tasker: one more reference to it means the
        // caller's task is built and, under the same queue lock, queued behind this one.
        const Utils::SafeRefServer* tasker = thread.CurrentMsg()->Destination();
        const std::int32_t before = tasker->SafeRefCount();
        caller = std::thread(
            [&] { error = Testing::ThrownText([&] { iCore::MsgThreadFnBlocked(thread, [&] { ran = true; }); }); });
        EXPECT_TRUE(Testing::Eventually([&] { return tasker->SafeRefCount() > before; }));
        thread.Stop();  // the loop ends after this task; the caller's is dropped
        stopped.Open();
    }));

    // caller is assigned on the message thread, so the join has to wait for stopped: joining a
    // std::thread that does not yet hold a thread throws. After the join, error can be read
    // without a lock.
    ASSERT_TRUE(stopped.Wait());
    caller.join();  // returns only when the caller was released
    EXPECT_FALSE(ran.load());
    EXPECT_NE(error.find(L"stopped before running the function"), std::wstring::npos) << error;
}

TEST(MsgThreadFnTest, BlockedCallToAStoppedThreadThrowsAtOnce) {
    MsgThread thread("FnStopped", c_normal, true, false);
    thread.Wait(10000, true);
    bool ran = false;
    EXPECT_THROW(iCore::MsgThreadFnBlocked(thread, [&] { ran = true; }), ESS::Exception);
    EXPECT_FALSE(ran);
}

// A synchronous call through the thread's context that the thread never runs releases its
// caller with an error and leaves no deadlock registration behind: the same caller's next
// call is refused in turn, not taken for a second block of the same pair of threads.
TEST(MsgThreadFnTest, SyncCallThroughAContextThatTheThreadNeverRunsReleasesTheCallerWithAnError) {
    // stopFirst picks where the first call fails: false drops work that is already queued, true
    // has it refused at the put. error is the start of the text expected from that call.
    struct Case {
        const char* name;
        bool stopFirst;
        const wchar_t* error;
    };
    const Case cases[] = {
        {"dropped by a stopping thread", false, L"ThreadContext::RunSync: the target thread dropped the work unrun"},
        {"refused by a stopped thread", true, L"Can't execute PutMsg because thread CtxDropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MsgThread thread("CtxDropped", c_normal, true, false);
        std::unique_ptr<Utils::ThreadContext> context = thread.CreateContext();
        std::atomic<bool> ran{false};
        std::wstring first, second;
        // Both calls come from one thread because a deadlock registration left by the first would
        // show only when the same pair of threads blocks again.
        auto callTwice = [&] {
            first = Testing::ThrownText([&] { context->RunSync([&] { ran = true; }); });
            second = Testing::ThrownText([&] { context->RunSync([&] { ran = true; }); });
        };
        std::thread caller;
        if (c.stopFirst) {
            thread.Wait(0, true);
            caller = std::thread(callTwice);
        } else {
            Testing::Latch stopped;
            thread.AsyncVirtualInvoke(new Utils::VIFunctor<std::function<void()>>([&] {
                // As above: one more reference to the tasker means the caller's work is queued.
                const Utils::SafeRefServer* tasker = thread.CurrentMsg()->Destination();
                const std::int32_t before = tasker->SafeRefCount();
                caller = std::thread(callTwice);
                EXPECT_TRUE(Testing::Eventually([&] { return tasker->SafeRefCount() > before; }));
                thread.Stop();
                stopped.Open();
            }));
            ASSERT_TRUE(stopped.Wait());
        }
        caller.join();  // returns only when both calls released the caller
        EXPECT_FALSE(ran.load());
        // rfind from position 0 can match only at the start, so this tests a prefix and lets
        // further details follow. The second call just has to throw; its text is left open.
        EXPECT_EQ(first.rfind(c.error, 0), 0u) << first;
        EXPECT_NE(second, L"<nothing thrown>");
    }
}

// Message objects bound to the thread that are still alive, the thread's own tasker included.
std::int32_t LiveObjects(const MsgThread& thread) {
    MsgThread::Stats stats;
    // -1 stands for a thread that is busy. A real count is at least 1 while the tasker lives, so
    // polling with this function goes on until the loop sleeps.
    if (!thread.GetStatsIfIdle(stats)) return -1;
    return stats.objCreated - stats.objDestroyed;
}

TEST(MsgThreadFnTest, DelayedFunctionRunsOnceOnItsThreadAndItsRunnerGoesAfterwards) {
    MsgThread thread("FnDelayed", c_normal, true, false);
    std::atomic<int> runs{0};
    std::atomic<bool> onTarget{false};
    Testing::Latch fired;
    std::int32_t liveBefore = 0;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        // On a fresh thread the count is 1, the tasker. The delayed call adds its runner, giving
        // 2, and the count is back at 1 once the runner is gone.
        liveBefore = LiveObjects(thread);
        iCore::MsgThreadFnDelayed(
            thread,
            [&] {
                onTarget = thread.InCurrentThreadContext();
                runs.fetch_add(1);
                fired.Open();
            },
            50);
        EXPECT_EQ(LiveObjects(thread), liveBefore + 1);
        EXPECT_EQ(runs.load(), 0);
    }));
    ASSERT_TRUE(fired.Wait());
    // fired opens inside the function, while its runner still exists, so the count has to be
    // polled. Reading runs after that leaves no runner that could add a second run.
    EXPECT_TRUE(Testing::Eventually([&] { return LiveObjects(thread) == liveBefore; }));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(onTarget.load());
}

TEST(MsgThreadFnTest, DelayedFunctionOfAThreadThatStopsFirstNeverRuns) {
    // Declared outside the block so that it outlives the thread whose function refers to it.
    std::atomic<bool> ran{false};
    {
        MsgThread thread("FnDelayStop", c_normal, true, false);
        ASSERT_TRUE(RunOnThread(thread, [&] {
            iCore::MsgThreadFnDelayed(
                thread, [&] { ran = true; }, 5000);
        }));
        thread.Wait(10000, true);  // the object-leak check passes: the thread destroyed the runner
    }
    EXPECT_FALSE(ran.load());
}

TEST(MsgThreadFnTest, DelayedRunThroughAThreadContextRunsLaterOnTheThread) {
    MsgThread thread("FnContext", c_normal, true, false);
    std::unique_ptr<Utils::ThreadContext> context = thread.CreateContext();
    std::atomic<bool> onTarget{false};
    Testing::Latch fired;
    context->RunAsync(
        [&] {
            onTarget = thread.InCurrentThreadContext();
            fired.Open();
        },
        30);
    ASSERT_TRUE(fired.Wait());
    EXPECT_TRUE(onTarget.load());
}

TEST(MsgThreadFnTest, DelayBeyondTheTimerRangeIsRefusedInTheCaller) {
    MsgThread thread("FnDelayRange", c_normal, true, false);
    std::wstring text;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        // The exception is caught within the task that makes the call, which shows that the range
        // is checked during the call and not in a later message.
        text = Testing::ThrownText([&] {
            iCore::MsgThreadFnDelayed(
                thread, [] {}, 1296000001);
        });
    }));
    EXPECT_EQ(text, L"Bad iCore::MsgTimer interval: 1296000001");
}

TEST(MsgThreadFnDeathTest, EmptyFunctionOrNoDelayIsFatal) {
    struct Case {
        const char* name;
        void (*call)(MsgThread& thread);
        const char* text;
    };
    // The delayed case passes a usable function, so the 0 alone breaks the condition. The texts
    // are regular expressions searched for in the child's error output.
    const Case cases[] = {
        {"posted, empty", [](MsgThread& t) { iCore::MsgThreadFn(t, boost::function<void()>()); }, ">>>\nfn\n<<<"},
        {"blocked, empty", [](MsgThread& t) { iCore::MsgThreadFnBlocked(t, boost::function<void()>()); },
         ">>>\nfn\n<<<"},
        {"delayed by 0",
         [](MsgThread& t) {
             iCore::MsgThreadFnDelayed(
                 t, [] {}, 0);
         },
         ">>>\nfn && delayMs > 0\n<<<"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_EXIT runs the block in a child process. The thread is made inside it because a
        // forked child has only the thread that forked, so one made outside would not be running
        // there.
        EXPECT_EXIT(
            {
                MsgThread thread("FnMisuse", c_normal, true, false);
                c.call(thread);
            },
            testing::ExitedWithCode(Platform::c_fatalExitCode), c.text);
    }
}

}  // namespace
