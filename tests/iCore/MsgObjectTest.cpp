/*
 * Checks how message objects die and what becomes of the messages still queued for them. Most
 * tests hold the thread inside a message that opens one latch and blocks on another, so that the
 * queue can be filled in a known order before anything runs. Deletion is then tried from another
 * thread, from another object's message, and asynchronously from the object's own message. The
 * death tests run a misuse in a child process and match its exit code and error output.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ESS/Exceptions.h"
#include "Platform/AbortProcess.h"
#include "Support/Latch.h"
#include "Utils/SafeRef.h"
#include "Utils/VirtualInvoke.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadTestUtils.h"

namespace {

using iCore::MsgThread;
using iCoreTest::c_normal;
using iCoreTest::RunOnThread;
using iCoreTest::TestObj;
using iCoreTest::Tracker;

TEST(MsgObjectTest, DestroyFromAnotherThreadDropsTheObjectsQueuedMessagesAndWaitsForItsThread) {
    MsgThread thread("XDestroy", c_normal, true, true);
    // Carries the blocking message, so that the message being executed does not belong to the
    // object under destruction.
    auto* gate = new TestObj(thread);
    auto* target = new TestObj(thread);
    std::atomic<bool> destroyed{false};
    target->m_pDestroyed = &destroyed;

    Testing::Latch running, release;
    gate->PostLambda([&] {
        running.Open();
        ASSERT_TRUE(release.Wait());
    });
    // From here the thread is held inside the gate's message, so what is posted next stays queued.
    ASSERT_TRUE(running.Wait());
    std::atomic<int> deleted{0};
    for (int i = 0; i < 3; ++i) target->PutTracked(&deleted);

    // Once the destruction has begun, a put through the interface is refused with an
    // exception; then the thread may go on.
    std::wstring refusal;
    std::thread helper([&] {
        // A separate thread is needed because the delete below blocks the test's thread until
        // release opens. The held thread also keeps the destruction from finishing, so target can
        // still be used here.
        if (!Testing::Eventually([&] { return target->DestroyRequested(); })) return;
        auto* pMsg = new iCore::MsgSimple<TestObj*, void (TestObj::*)()>(gate, &TestObj::Nop);
        try {
            static_cast<iCore::IMsgObject*>(target)->PutMsg(pMsg);
        } catch (const ESS::Exception& e) {
            refusal = e.Text();
        }
        // The refused put did not take the message over, so it is still the caller's to delete.
        delete pMsg;
        release.Open();
    });
    delete target;  // returns once the thread processed the destruction
    helper.join();

    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(refusal, L"Destroy requested");
    MsgThread::Stats stats;
    ASSERT_TRUE(Testing::Eventually([&] { return thread.GetStatsIfIdle(stats); }));
    // Counts target alone, as the gate is deleted after the statistics are taken.
    EXPECT_EQ(stats.objDestroyed, 1);
    EXPECT_EQ(deleted.load(), 3);  // every queued message deleted, none run
    delete gate;
}

// The destroy processing is queued behind the stop: the thread deletes it unrun, and the
// destroying thread then waits for the loop's end, not for processing that never comes.
TEST(MsgObjectTest, DestroyFromAnotherThreadWhileTheStopIsPendingWaitsForTheLoopsEnd) {
    MsgThread thread("XDestroyStop", c_normal, true, true);
    auto* target = new TestObj(thread);
    std::atomic<bool> destroyed{false};
    target->m_pDestroyed = &destroyed;
    std::thread destroyer;
    Testing::Latch stopped;

    thread.AsyncVirtualInvoke(new Utils::VIFunctor<std::function<void()>>([&] {
        // Every task is a message to the thread's tasker: one more reference to it means the
        // destroy task is built and, under the same queue lock, queued behind this one.
        const Utils::SafeRefServer* tasker = thread.CurrentMsg()->Destination();
        const std::int32_t before = tasker->SafeRefCount();
        // Deleting from a separate thread is what makes this a foreign destruction; the lambda
        // itself runs on the object's own thread.
        destroyer = std::thread([target] { delete target; });
        EXPECT_TRUE(Testing::Eventually([&] { return tasker->SafeRefCount() > before; }));
        // Called from within the running message, so the loop ends before it reaches the destroy
        // task waiting behind it.
        thread.Stop();
        stopped.Open();
    }));

    ASSERT_TRUE(stopped.Wait());
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    // A timeout of zero is enough: the delete returned only after the loop had ended.
    EXPECT_TRUE(thread.WaitLoopEnded(0));
}

TEST(MsgObjectTest, DestroyOnItsThreadRemovesOnlyItsOwnMessagesAndKeepsTheOthersInOrder) {
    MsgThread thread("Purge", c_normal, true, false);
    TestObj *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        a = new TestObj(thread);
        b = new TestObj(thread);
        c = new TestObj(thread);
    }));
    Testing::Latch running, release;
    std::atomic<int> bDeleted{0};
    c->PostLambda([&] {
        running.Open();
        ASSERT_TRUE(release.Wait());
        // Runs on the objects' own thread while messages for a and b wait in turn behind it.
        delete b;  // from a message addressed to another object
    });
    ASSERT_TRUE(running.Wait());
    // The queue becomes a1, b, a2, b, a3. Removing the two messages of b has to leave a1, a2, a3
    // in that order.
    a->PostLambda([a] { a->Record("a1"); });
    b->PutTracked(&bDeleted);
    a->PostLambda([a] { a->Record("a2"); });
    b->PutTracked(&bDeleted);
    a->PostLambda([a] { a->Record("a3"); });
    release.Open();

    std::vector<std::string> log;
    // Queued behind the three messages of a, so the log is complete when it is copied.
    ASSERT_TRUE(RunOnThread(thread, [&] {
        log = a->m_log;
        delete a;
        delete c;
    }));
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(bDeleted.load(), 2);
}

TEST(MsgObjectTest, AsyncDeleteFromItsOwnMessageDeletesItAfterTheMessagesQueuedBefore) {
    MsgThread thread("AsyncDel", c_normal, true, false);
    TestObj* obj = nullptr;
    std::atomic<bool> destroyed{false};
    std::vector<std::string> log;  // filled on the thread
    ASSERT_TRUE(RunOnThread(thread, [&] {
        obj = new TestObj(thread);
        obj->m_pDestroyed = &destroyed;
    }));
    Testing::Latch done;
    obj->PostLambda([&] {
        // Posted before the deletion is requested, so it still finds the object alive and logs
        // \"queued before\".
        obj->PostLambda([&] { log.push_back(destroyed ? "late" : "queued before"); });
        obj->AsyncDelete();
        // AsyncDelete returns with the object intact, which lets the running message finish.
        log.push_back(destroyed ? "gone" : "still here");
        // Sent through the thread and not through obj, and queued behind the deletion, so the
        // object is gone once the latch opens.
        thread.RunStrong([&] { done.Open(); });
    });
    ASSERT_TRUE(done.Wait());
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(log, (std::vector<std::string>{"still here", "queued before"}));
}

TEST(MsgObjectTest, ReadyForDeleteFlagIsSetAfterWhatWasQueuedBefore) {
    MsgThread thread("Flag", c_normal, true, true);
    // Declared after the thread and therefore destroyed before it, while the loop can still take
    // part in the destruction.
    TestObj obj(thread);
    Testing::Latch running, release;
    obj.PostLambda([&] {
        running.Open();
        ASSERT_TRUE(release.Wait());
    });
    ASSERT_TRUE(running.Wait());
    std::atomic<std::int32_t> flag{0};
    obj.AsyncSetReadyForDeleteFlag(&flag);
    // The thread is still held by the lambda above, so the message that sets the flag cannot have
    // run.
    EXPECT_EQ(flag.load(), 0);
    release.Open();
    EXPECT_TRUE(Testing::Eventually([&] { return flag.load() == 1; }));
}

TEST(MsgObjectDeathTest, DestroyingAnObjectFromItsOwnMessageIsFatal) {
    EXPECT_EXIT(
        {
            MsgThread thread("DelSelf", c_normal, true, false);
            ASSERT_TRUE(RunOnThread(thread, [&] {
                auto* obj = new TestObj(thread);
                // The message being executed belongs to the very object that it deletes, and the
                // destructor ends the process for that.
                obj->PostLambda([obj] { delete obj; });
            }));
            Testing::Latch().Wait();  // the thread ends the process meanwhile
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "Delete self!");
}

// The last thread argument is false, so building the object on the test's thread breaks the check.
// The expected output is a regular expression, hence the escaped parentheses in the asserted text.
TEST(MsgObjectDeathTest, CreatingAnObjectOffItsCheckedThreadIsFatal) {
    EXPECT_EXIT(
        {
            MsgThread thread("Checked", c_normal, true, false);
            TestObj obj(thread);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "getMsgThread\\(\\)\\.InCurrentThreadContext\\(\\)");
}

TEST(MsgObjectDeathTest, PostToAnObjectUnderDestructionWithoutRaiseIsFatal) {
    EXPECT_EXIT(
        {
            MsgThread thread("NoRaise", c_normal, true, true);
            auto* gate = new TestObj(thread);
            auto* target = new TestObj(thread);
            Testing::Latch running;
            Testing::Latch release;
            gate->PostLambda([&] {
                running.Open();
                ASSERT_TRUE(release.Wait());
            });
            ASSERT_TRUE(running.Wait());
            std::thread helper([&] {
                // Posts once the destruction has begun. PostLambda is fatal at this point, whereas
                // PutMsg through the interface reports the same refusal as an exception.
                if (Testing::Eventually([&] { return target->DestroyRequested(); })) target->PostLambda([] {});
            });
            delete target;
            helper.join();
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "Destroy requested");
}

}  // namespace
