/*
 * Checks the loop of MsgThread: how it orders messages put by itself and by others, what happens
 * to queued messages at a stop, who owns a message that is refused, and when statistics can be
 * read. TestObj logs what ran on the thread, and latches hold the loop in one message while the
 * test fills the queue or looks at it from outside. Logs are copied on the thread itself, so they
 * need no lock. Outcomes that end the process are checked in death tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ESS/Exceptions.h"
#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadTestUtils.h"

namespace {

using iCore::MsgThread;
using iCoreTest::c_normal;
using iCoreTest::RunOnThread;
using iCoreTest::TestObj;

// Each link records itself and posts the next one to its own thread.
void Chain(TestObj* obj, int n, int last, Testing::Latch* done) {
    obj->Record("s" + std::to_string(n));
    if (n == last) {
        done->Open();
        return;
    }
    // The lambda copies bare pointers, so obj and done have to outlive the chain. The last link
    // posts nothing, so no link is left in the queue once done is open.
    obj->PostLambda([=] { Chain(obj, n + 1, last, done); });
}

TEST(MsgThreadTest, SelfPostingHandlerLetsAnotherThreadsMessageInAfterFourOfAPass) {
    MsgThread thread("Fair", c_normal, true, false);
    TestObj* obj = nullptr;
    ASSERT_TRUE(RunOnThread(thread, [&] { obj = new TestObj(thread); }));

    Testing::Latch started, incomingPut, done;
    obj->PostLambda([&] {
        obj->Record("M0");
        started.Open();
        ASSERT_TRUE(incomingPut.Wait());
        Chain(obj, 1, 8, &done);  // s1 runs in this message, s2 on is posted
    });
    ASSERT_TRUE(started.Wait());
    // M0 is still waiting, so X is in the queue before s2 is posted. Since s4 has posted s5 by the
    // time X is let in, X runs behind s5, and s6, posted by s5 later, comes after X.
    obj->PostLambda([obj] { obj->Record("X"); });
    incomingPut.Open();
    ASSERT_TRUE(done.Wait());

    std::vector<std::string> log;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        log = obj->m_log;
        delete obj;
    }));
    // The pass that began with M0 runs M0, s2, s3, s4 (four messages) and then lets the
    // incoming X in behind the self-posted s5.
    const std::vector<std::string> expected{"M0", "s1", "s2", "s3", "s4", "s5", "X", "s6", "s7", "s8"};
    EXPECT_EQ(log, expected);
}

TEST(MsgThreadTest, SelfPostedMessagesRunBackToBackWithoutSleeping) {
    MsgThread thread("BackToBack", c_normal, true, false);
    TestObj* obj = nullptr;
    Testing::Latch done;
    MsgThread::Stats before, after;
    // link(1) runs in the starting task and each link up to 199 posts the next, so 199 messages
    // follow. Both readings are taken inside a message, so the processed count differs by 199
    // whether a message is counted before or after it runs. An equal waitCount means the loop did
    // not sleep in between.
    std::function<void(int)> link = [&](int n) {
        if (n == 200) {
            after = thread.GetStats();
            done.Open();
            return;
        }
        obj->PostLambda([&link, n] { link(n + 1); });
    };
    ASSERT_TRUE(RunOnThread(thread, [&] {
        obj = new TestObj(thread);
        before = thread.GetStats();
        link(1);
    }));
    ASSERT_TRUE(done.Wait());
    ASSERT_TRUE(RunOnThread(thread, [&] { delete obj; }));
    EXPECT_EQ(after.waitCount, before.waitCount);
    EXPECT_GE(after.msgProcessed - before.msgProcessed, 199);
}

TEST(MsgThreadTest, StopDeletesQueuedMessagesUnexecutedAndRunsStrongFunctionsOnTheThread) {
    // Relaxed: the object outlives the loop, so the queue itself must let go of its messages.
    MsgThread thread("Stop", c_normal, true, true);
    auto* obj = new TestObj(thread);
    Testing::Latch running, release;
    std::atomic<Platform::ThreadId> loopThread{0}, strongThread{0};
    obj->PostLambda([&] {
        loopThread = Platform::Thread::GetCurrentThreadID();
        running.Open();
        ASSERT_TRUE(release.Wait());
    });
    ASSERT_TRUE(running.Wait());

    std::atomic<int> deleted{0};
    // The loop is still held by the first message, so the three messages and the strong function
    // are queued when Stop is called. Each message owns a Tracker: deleted reaching 3 with
    // m_executed at 0 shows they were deleted without being run.
    for (int i = 0; i < 3; ++i) obj->PutTracked(&deleted);
    thread.RunStrong([&] { strongThread = Platform::Thread::GetCurrentThreadID(); });
    thread.Stop();
    thread.Stop();  // twice is harmless
    release.Open();
    thread.Wait(10000, false);

    EXPECT_EQ(obj->m_executed.load(), 0);
    EXPECT_EQ(deleted.load(), 3);
    // Both ids start at 0, so without this check the comparison below would also pass if neither
    // function had run.
    EXPECT_NE(loopThread.load(), 0u);
    EXPECT_EQ(strongThread.load(), loopThread.load());
    EXPECT_FALSE(thread.IsRunning());
    thread.Stop();  // a stopped thread ignores it
    delete obj;     // the thread no longer runs: the object only unbinds
}

TEST(MsgThreadTest, StopOnAThreadNeverStartedDoesNothing) {
    // The third argument false leaves the thread unstarted. A Stop at this point must not be
    // remembered, or the later Run would not leave the thread running.
    MsgThread thread("Idle", c_normal, false, false);
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    thread.Run();
    EXPECT_TRUE(thread.IsRunning());
}

TEST(MsgThreadTest, FirstCheckSignatureOfEveryThreadIs134775813) {
    // The first value goes to the thread's own tasker; the objects made next get the
    // following ones.
    MsgThread fresh("SigFresh", c_normal, false, false);
    EXPECT_EQ(fresh.GenerateCheck(), 134775813);
    const int secondValue = fresh.GenerateCheck();
    EXPECT_NE(secondValue, 0);
    EXPECT_NE(secondValue, 134775813);
    for (const char* name : {"SigA", "SigB"}) {
        SCOPED_TRACE(name);
        MsgThread thread(name, c_normal, true, false);
        std::int32_t first = 0, second = 0;
        ASSERT_TRUE(RunOnThread(thread, [&] {
            TestObj a(thread), b(thread);
            first = a.CheckSignature();
            second = b.CheckSignature();
        }));
        // The tasker took 134775813, so a gets the value that fresh gave on its second call,
        // whatever the thread's name; b gets the one after.
        EXPECT_EQ(first, secondValue);
        EXPECT_NE(second, 0);
        EXPECT_NE(second, first);
    }
}

TEST(MsgThreadTest, PutToAStoppedThreadThrowsAndLeavesTheMessageWithTheCaller) {
    MsgThread thread("Gone", c_normal, true, true);
    auto* obj = new TestObj(thread);
    const Platform::ThreadId id = thread.getID();
    thread.Wait(10000, true);

    std::ostringstream expected;
    expected << "Can't execute PutMsg because thread " << thread.Name() << "[" << reinterpret_cast<const void*>(id)
             << "] is not running";
    std::atomic<int> deleted{0};
    using Msg = iCore::MsgParam<TestObj*, void (TestObj::*)(iCoreTest::Tracker*), iCoreTest::Tracker*>;
    auto* pMsg = new Msg(obj, &TestObj::Touch, new iCoreTest::Tracker(&deleted), false);
    try {
        // Neither way of putting takes the message over when it fails, by exception or by false.
        // That leaves the caller to delete it, and with it the Tracker it owns.
        obj->PutMsgToThread(pMsg, false);
        ADD_FAILURE() << "no exception";
    } catch (const ESS::Exception& e) {
        EXPECT_EQ(e.Text(), ESS::ToWide(expected.str()));
    }
    EXPECT_FALSE(obj->TryPutMsgToThread(pMsg));
    EXPECT_EQ(deleted.load(), 0);  // still the caller's
    delete pMsg;
    EXPECT_EQ(deleted.load(), 1);
    delete obj;
}

TEST(MsgThreadTest, StatsFromAnotherThreadOnlyWhileTheLoopSleeps) {
    MsgThread thread("Stats", c_normal, true, false);
    TestObj* obj = nullptr;
    ASSERT_TRUE(RunOnThread(thread, [&] { obj = new TestObj(thread); }));
    Testing::Latch running, release;
    obj->PostLambda([&] {
        running.Open();
        ASSERT_TRUE(release.Wait());
    });
    ASSERT_TRUE(running.Wait());

    MsgThread::Stats stats;
    EXPECT_FALSE(thread.GetStatsIfIdle(stats));
    {
        Testing::AssertionCatcher catcher;
        EXPECT_EQ(catcher.Catch([&] { (void)thread.GetStats(); }), L"m_sleeping");
    }
    release.Open();
    // The loop goes to sleep some time after release opens, so the stats are polled.
    ASSERT_TRUE(Testing::Eventually([&] { return thread.GetStatsIfIdle(stats); }));
    EXPECT_EQ(stats.queueSize, 0);
    EXPECT_EQ(stats.objCreated, 2);  // the thread's own tasker and obj
    EXPECT_EQ(stats.objDestroyed, 0);
    EXPECT_GE(stats.msgProcessed, 2);
    ASSERT_TRUE(RunOnThread(thread, [&] { delete obj; }));
}

TEST(MsgThreadTest, DestroyListDiesInOrderOfAdditionAtStop) {
    std::vector<int> order;  // written on the thread, read after it was joined
    struct Owned : TestObj {
        Owned(MsgThread& t, std::vector<int>& order, int id) : TestObj(t, ThreadOwned), m_order(order), m_id(id) {}
        ~Owned() override { m_order.push_back(m_id); }
        std::vector<int>& m_order;
        int m_id;
    };
    {
        MsgThread thread("Owned", c_normal, true, false);
        ASSERT_TRUE(RunOnThread(thread, [&] {
            new Owned(thread, order, 1);
            auto* two = new Owned(thread, order, 2);
            new Owned(thread, order, 3);
            delete two;  // leaves the list at once
        }));
        thread.Wait(10000, true);
    }
    // Deleting the second object writes 2 at once and takes it off the list; the stop then
    // destroys 1 and 3 in the order they were added.
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
}

TEST(MsgThreadDeathTest, ObjectStillBoundAtStopEndsTheProcessWithTheLeakCounts) {
    EXPECT_EXIT(
        {
            MsgThread thread("Leak", c_normal, true, false);
            ASSERT_TRUE(RunOnThread(thread, [&] {
                // Created 3 are the tasker, kept and the temporary object; destroyed 2 are the
                // temporary and the tasker, so kept is the one left over.
                auto* kept = new TestObj(thread);
                (void)kept;
                delete new TestObj(thread);
            }));
            thread.Wait(10000, true);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "Msg object leak: created 3 != destroyed 2");
}

// No blocked caller waits for this message, so there is nobody to hand the exception to, and the
// process ends with a report that names MsgThread::run.
TEST(MsgThreadDeathTest, MessageThatEscapesWithAnUnhandledExceptionEndsTheProcess) {
    EXPECT_EXIT(
        {
            MsgThread thread("Throws", c_normal, true, true);
            TestObj obj(thread);
            obj.PostLambda([] { throw std::runtime_error("boom"); });
            thread.Wait(10000, false);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "MsgThread::run");
}

}  // namespace
