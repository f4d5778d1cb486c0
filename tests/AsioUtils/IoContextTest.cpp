/*
 * Tests the process-wide I/O context that lives as long as some IoContextRef does. Handlers are
 * posted to it from the test thread, and latches and atomics carry what they saw back to the
 * checks. The count behind the references is shared by the whole process, so a test that leaves
 * one alive upsets those that expect to start from none. The later tests post calls through
 * cross-thread references, whose host is made and destroyed on the I/O thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "AsioUtils/IoContextCtRef.h"
#include "AsioUtils/IoContextHost.h"
#include "Support/AddressSpaceLimit.h"
#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/GlobalMutex.h"
#include "Utils/ThreadNames.h"

namespace {

using AsioUtils::IoContextHost;
using AsioUtils::IoContextRef;

// Runs fn on the I/O thread and waits for it.
template <class F>
void RunOnIo(boost::asio::io_context& context, F fn) {
    // Call this from outside the I/O thread only: from a handler, the wait would block the thread
    // that has to open the latch.
    Testing::Latch done;
    boost::asio::post(context, [&] {
        fn();
        done.Open();
    });
    ASSERT_TRUE(done.Wait());
}

struct IoThread {
    Platform::ThreadId id = 0;
    std::string name;
};

// Also serves as a barrier: its handler queues behind those posted earlier, so they have run by
// the time it returns. The name is looked up while the thread is alive, since it reads as empty
// after the join.
IoThread WhereHandlersRun(boost::asio::io_context& context) {
    IoThread t;
    RunOnIo(context, [&t] {
        t.id = Platform::GetCurrentThreadID();
        t.name = Utils::ThreadNames::Instance().GetName(t.id);
    });
    return t;
}

TEST(IoContext, TheFirstReferenceStartsTheThreadAndTheLastStopsIt) {
    ASSERT_EQ(IoContextHost::Instance().RefCount(), 0);
    IoThread first;
    boost::asio::io_context* pFirst = nullptr;
    {
        IoContextRef ref;
        pFirst = &ref.Context();
        first = WhereHandlersRun(ref.Context());
        // rfind from position 0 can match only at the start, so this is a prefix test: 0 for
        // "AsioIo/x", npos for "xAsioIo/".
        EXPECT_EQ(first.name.rfind("AsioIo/", 0), 0u) << first.name;
        {
            IoContextRef second;
            EXPECT_EQ(&second.Context(), pFirst);
            EXPECT_EQ(IoContextHost::Instance().RefCount(), 2);
        }
        // One reference left: same thread, same context.
        EXPECT_EQ(WhereHandlersRun(ref.Context()).id, first.id);
    }
    EXPECT_EQ(IoContextHost::Instance().RefCount(), 0);
    EXPECT_EQ(Utils::ThreadNames::Instance().GetName(first.id), "");  // joined

    IoContextRef again;  // a fresh thread
    EXPECT_NE(WhereHandlersRun(again.Context()).id, first.id);
}

TEST(IoContext, HandlersStillQueuedWhenTheLastReferenceGoesNeverRun) {
    std::atomic<bool> laterRan{false};
    Testing::Latch running;
    Testing::Latch release;
    boost::asio::io_context* pContext = nullptr;
    auto ref = std::make_unique<IoContextRef>();
    pContext = &ref->Context();
    boost::asio::post(*pContext, [&] {
        running.Open();
        release.Wait();
    });
    boost::asio::post(*pContext, [&] { laterRan = true; });
    ASSERT_TRUE(running.Wait());
    // This needs its own thread because reset() blocks the test thread in the join until the first
    // handler returns. That handler waits for release, so the context outlives the polling of
    // stopped().
    std::thread releaser([&] {
        // Released only once the stop is under way, so the loop cannot reach the second one.
        EXPECT_TRUE(Testing::Eventually([&] { return pContext->stopped(); }));
        release.Open();
    });
    ref.reset();  // stops and joins
    releaser.join();
    EXPECT_FALSE(laterRan.load());
}

// A handler still running while the last reference goes may print to the console, which
// takes the process-wide Utils lock: the stop must not hold that lock while it joins.
TEST(IoContext, AHandlerTakingTheUtilsLockDuringTheStopDoesNotHangIt) {
    Testing::Latch running;
    std::atomic<bool> tookLock{false};
    auto ref = std::make_unique<IoContextRef>();
    boost::asio::io_context* pContext = &ref->Context();
    boost::asio::post(*pContext, [&] {
        running.Open();
        // Waiting for the stop first makes the lock attempt fall while reset() is joining, not
        // before it.
        EXPECT_TRUE(Testing::Eventually([&] { return pContext->stopped(); }));
        Utils::GlobalMutexLock();
        Utils::GlobalMutexGuard guard;
        tookLock = true;
    });
    ASSERT_TRUE(running.Wait());
    ref.reset();
    EXPECT_TRUE(tookLock.load());
}

TEST(IoContext, TheContextOfNoReferenceIsRefused) {
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { IoContextHost::Instance().Context(); }), L"m_pContext");
    EXPECT_EQ(catcher.Catch([] { IoContextHost::Instance().RemoveRef(); }), L"m_counter > 0");
}

using Host = Utils::CtRefImpl::CrossThreadRefHostEx<1>;
using VoidRef = Utils::CtRefImpl::CrossThreadRef<std::function<void()>>;

TEST(IoContextDeathTest, AnIoThreadTheSystemRefusesIsThrownAndLeavesNoReference) {
    // The death test's child process takes the address space limit, so the other tests keep
    // theirs. Exit code 2 means the limit could not be set, 1 that the thread started after all, 0
    // that it was refused.
    EXPECT_EXIT(
        {
            if (!Testing::LimitAddressSpaceToCurrentUse()) std::_Exit(2);
            try {
                // When this constructor throws, no destructor runs for ref, so the count has to be
                // back at 0 by the constructor's own doing.
                IoContextRef ref;
                std::fputs("started\n", stderr);
                std::_Exit(1);
            } catch (const std::system_error&) {
                std::fprintf(stderr, "refused, references: %d\n", static_cast<int>(IoContextHost::Instance().RefCount()));
                std::_Exit(0);
            }
        },
        testing::ExitedWithCode(0), "refused, references: 0");
}

TEST(IoContextCrossThreadRef, CallsArePostedToTheIoThreadNeverRunInline) {
    IoContextRef io;
    boost::asio::io_context& context = io.Context();
    std::unique_ptr<Host> host;
    std::atomic<Platform::ThreadId> ranOn{0};
    VoidRef ref;
    // Starts as true so that the check below fails if the handler never gets to set it.
    bool inlineFromIo = true;
    RunOnIo(context, [&] {
        host = std::make_unique<Host>(context);
        ref = host->CreateRef([&ranOn] { ranOn = Platform::GetCurrentThreadID(); });
        EXPECT_TRUE(ref());
        inlineFromIo = ranOn.load() != 0;  // posting from the I/O thread itself still queues
    });
    EXPECT_FALSE(inlineFromIo);
    const IoThread io1 = WhereHandlersRun(context);  // behind the posted call
    EXPECT_EQ(ranOn.load(), io1.id);

    // 0 stands for "has not run", so a call that slipped through would leave the thread's id here.
    ranOn = 0;
    RunOnIo(context, [&] {
        EXPECT_TRUE(ref());  // queued ...
        // The queued call cannot run in between, as this handler still occupies the I/O thread.
        host.reset();        // ... and the host goes first
    });
    WhereHandlersRun(context);
    EXPECT_EQ(ranOn.load(), 0u);
    EXPECT_FALSE(ref());  // refused: nothing reaches the I/O thread
}

TEST(IoContextCrossThreadRef, AnEmptyClosureIsRefused) {
    IoContextRef io;
    auto post = AsioUtils::PostToContext(io.Context());
    Testing::AssertionCatcher catcher;
    // The assertion is raised within the call to post, on this thread, where the catcher sees it.
    EXPECT_EQ(catcher.Catch([&] { post({}); }), L"fn");
}

}  // namespace
