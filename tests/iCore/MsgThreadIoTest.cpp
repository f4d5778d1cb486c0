#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "AsioUtils/OwnIoContext.h"
#include "Platform/ThreadId.h"
#include "Support/Latch.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadTestUtils.h"

namespace {

using iCore::MsgThread;
using iCoreTest::c_normal;
using iCoreTest::RunOnThread;
using iCoreTest::TestObj;

// A thread that has made its I/O context waits in it: completions run on the thread, and
// messages put by other threads, by its completions and by itself still run, in order.
TEST(MsgThreadIo, CompletionsRunOnTheThreadAndEveryKindOfPutStillWakesIt) {
    MsgThread thread("Io", c_normal, true, false);
    std::shared_ptr<AsioUtils::OwnIoContext> io;
    TestObj* obj = nullptr;
    Platform::ThreadId loopId = 0;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        io = thread.IoContext();
        obj = new TestObj(thread);
        loopId = Platform::GetCurrentThreadID();
        EXPECT_EQ(thread.IoContext(), io) << "made once";
    }));

    // A message from another thread while the loop waits in the context.
    ASSERT_TRUE(RunOnThread(thread, [&] { obj->Record("from another thread"); }));

    // A completion posted from another thread, and the message it puts to its own thread.
    Testing::Latch done;
    Platform::ThreadId completionId = 0;
    ASSERT_TRUE(io->Post([&] {
        completionId = Platform::GetCurrentThreadID();
        obj->Record("completion");
        obj->PostLambda([&] {
            obj->Record("its message");
            done.Open();
        });
    }));
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(completionId, loopId);

    // A timer of the context, armed in a message; its completion ends a later wait.
    Testing::Latch fired;
    std::unique_ptr<boost::asio::steady_timer> timer;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        timer = std::make_unique<boost::asio::steady_timer>(io->Context(), std::chrono::milliseconds(20));
        timer->async_wait([&](const boost::system::error_code&) {
            obj->Record(Platform::GetCurrentThreadID() == loopId ? "timer on the thread" : "timer elsewhere");
            fired.Open();
        });
    }));
    ASSERT_TRUE(fired.Wait());

    std::vector<std::string> log;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        log = obj->m_log;
        timer.reset();
        delete obj;
    }));
    const std::vector<std::string> expected{"from another thread", "completion", "its message", "timer on the thread"};
    EXPECT_EQ(log, expected);
    thread.Wait(0, true);
}

// A completion run while the thread sleeps puts its message before the thread looks at its
// queues again, and the completion it starts runs after that: the two messages must run in
// the order they were put.
TEST(MsgThreadIo, MessagesOfSuccessiveCompletionsRunInTheOrderPut) {
    MsgThread thread("IoOrder", c_normal, true, false);
    std::shared_ptr<AsioUtils::OwnIoContext> io;
    TestObj* obj = nullptr;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        io = thread.IoContext();
        obj = new TestObj(thread);
    }));
    Testing::Latch done;
    ASSERT_TRUE(io->Post([&] {
        boost::asio::post(io->Context(), [&] {
            obj->PostLambda([&] {
                obj->Record("second");
                done.Open();
            });
        });
        obj->PostLambda([&] { obj->Record("first"); });
    }));
    ASSERT_TRUE(done.Wait());
    std::vector<std::string> log;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        log = obj->m_log;
        delete obj;
    }));
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    thread.Wait(0, true);
}

// A thread that keeps putting messages to itself never runs out of work, and its own
// puts raise no flag that would make it look elsewhere; the completions of its context
// still run meanwhile.
TEST(MsgThreadIo, CompletionsRunWhileTheThreadKeepsGivingItselfWork) {
    MsgThread thread("IoBusy", c_normal, true, false);
    TestObj* obj = nullptr;
    std::unique_ptr<boost::asio::steady_timer> timer;
    std::atomic<bool> fired{false};
    std::atomic<bool> giveUp{false};
    Testing::Latch idle;
    std::function<void()> keepBusy = [&] {
        if (fired || giveUp) return idle.Open();
        obj->PostLambda(keepBusy);
    };
    ASSERT_TRUE(RunOnThread(thread, [&] {
        obj = new TestObj(thread);
        // Due while the messages below keep the thread busy.
        timer = std::make_unique<boost::asio::steady_timer>(thread.IoContext()->Context(), std::chrono::milliseconds(20));
        timer->async_wait([&](const boost::system::error_code& ec) { fired = !ec; });
        obj->PostLambda(keepBusy);
    }));
    const bool ranWhileBusy = idle.Wait();
    giveUp = true;
    ASSERT_TRUE(idle.Wait());
    EXPECT_TRUE(ranWhileBusy);
    ASSERT_TRUE(RunOnThread(thread, [&] {
        timer.reset();
        delete obj;
    }));
    thread.Wait(0, true);
}

// Ready work (a send that went out at once) completes on the loop's next turn, never at
// once, and the loop does not wait in the context while some is queued: nothing else wakes
// it here. What ready work queues runs on the turn after.
TEST(MsgThreadIo, ReadyWorkRunsOnTheNextTurnWithoutAWait) {
    MsgThread thread("Io", c_normal, true, false);
    EXPECT_EQ(AsioUtils::OwnIoContext::ReadyWorkTaker(), nullptr) << "a thread that takes no ready work";
    std::shared_ptr<AsioUtils::OwnIoContext> io;
    TestObj* obj = nullptr;
    Testing::Latch done;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        io = thread.IoContext();
        EXPECT_EQ(AsioUtils::OwnIoContext::ReadyWorkTaker(), io.get());
        obj = new TestObj(thread);
        io->AddReady([&] {
            obj->Record("first");
            io->AddReady([&] {
                obj->Record("what the first queued");
                done.Open();
            });
            EXPECT_TRUE(io->HasReady());
        });
        obj->Record("queued");
    }));
    ASSERT_TRUE(done.Wait());
    std::vector<std::string> log;
    ASSERT_TRUE(RunOnThread(thread, [&] {
        log = obj->m_log;
        delete obj;
    }));
    EXPECT_EQ(log, (std::vector<std::string>{"queued", "first", "what the first queued"}));
    thread.Wait(0, true);
}

// What another thread posted before the loop ended still runs; after the end a post is
// refused, so a caller never waits for work that nothing will run.
TEST(MsgThreadIo, PostsMadeBeforeTheEndRunAndLaterOnesAreRefused) {
    auto thread = std::make_unique<MsgThread>("IoEnd", c_normal, true, false);
    std::shared_ptr<AsioUtils::OwnIoContext> io;
    Testing::Latch inMessage, posted;
    std::atomic<bool> ran{false};
    thread->AsyncVirtualInvoke(new Utils::VIFunctor<>([&] {
        io = thread->IoContext();
        inMessage.Open();
        ASSERT_TRUE(posted.Wait());
        thread->Stop();
    }));
    ASSERT_TRUE(inMessage.Wait());
    ASSERT_TRUE(io->Post([&] { ran = true; }));
    posted.Open();
    thread->Wait(0, false);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(io->Post([] {}));
}

}  // namespace
