/*
 * Tests the handshake between a thread that waits and one that calls Ready(). Ready() blocks until
 * a wait has begun, and a wait, even one that timed out, leaves the event open so that later calls
 * pass straight through. By default the event is bound to the thread that built it as the only
 * waiter; passing false lifts that. An event must have been made ready before it is destroyed,
 * which is why the tests signal even events they no longer wait for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/make_shared.hpp>

#include "Platform/AbortProcess.h"
#include "Platform/WaitForever.h"
#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"
#include "Utils/ThreadSyncEvent.h"

namespace {

using Utils::ThreadSyncEvent;
using namespace std::chrono_literals;

TEST(ThreadSyncEvent, AnEarlyReadyWaitsForTheWaiterAndIsNotLost) {
    ThreadSyncEvent event;
    std::atomic<bool> readyReturned{false};
    std::thread signaller([&] {
        event.Ready();
        readyReturned = true;
    });
    // A count of 1 shows that the signaller is already held inside Ready(), so the false flag
    // below is not just a late start.
    ASSERT_TRUE(Testing::Eventually([&] { return event.BlockedReadyCount() == 1; }));
    EXPECT_FALSE(readyReturned.load());  // blocked until somebody waits
    EXPECT_TRUE(event.Wait(Platform::c_waitForever));
    signaller.join();
    EXPECT_TRUE(readyReturned.load());
    EXPECT_EQ(event.ReadyCount(), 1u);
}

TEST(ThreadSyncEvent, PollingSeesOnlyAReadyThatIsAlreadyThere) {
    {
        ThreadSyncEvent event(false);
        EXPECT_FALSE(event.Wait(0));
        event.Ready();  // the event is open now: passes straight through
    }
    ThreadSyncEvent event;
    std::thread signaller([&] { event.Ready(); });
    ASSERT_TRUE(Testing::Eventually([&] { return event.BlockedReadyCount() == 1; }));
    EXPECT_TRUE(event.Wait(0));
    signaller.join();
}

TEST(ThreadSyncEvent, ATimedOutWaitLeavesTheEventOpen) {
    ThreadSyncEvent event(false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    event.Ready();  // returns at once: the event is open
    event.Ready();
    EXPECT_EQ(event.ReadyCount(), 2u);
}

TEST(ThreadSyncEvent, ASharedEventOutlivesAWaiterThatGaveUp) {
    auto event = boost::make_shared<ThreadSyncEvent>();
    Testing::Latch late;
    // The signaller captures its own copy of the pointer, so the event is still alive for the late
    // signal after this thread drops its copy.
    std::thread signaller([event, &late] {
        late.Wait();
        Utils::SignalSyncEvent(event);
    });
    EXPECT_FALSE(event->Wait(10));
    event.reset();
    late.Open();
    signaller.join();
}

TEST(ThreadSyncEvent, ATimedWaitReturnsAsSoonAsTheSignalComes) {
    ThreadSyncEvent event;
    std::thread signaller([&] { event.Ready(); });
    EXPECT_TRUE(event.Wait(10000));
    signaller.join();
}

TEST(ThreadSyncEvent, ABoundEventRefusesTheWrongThreads) {
    ThreadSyncEvent event;  // bound to this thread
    {
        Testing::AssertionCatcher catcher;
        EXPECT_EQ(catcher.Catch([&] { event.Ready(); }), L"Platform::Thread::GetCurrentThreadID() != m_waitThreadID.get()");
    }
    std::optional<std::wstring> fromOther;
    std::thread([&] {
        Testing::AssertionCatcher catcher;
        fromOther = catcher.Catch([&] { static_cast<void>(event.Wait(0)); });
    }).join();
    EXPECT_EQ(fromOther, L"Platform::Thread::GetCurrentThreadID() == m_waitThreadID.get()");

    // The refused calls above did not make the event ready, so a proper handshake is needed before
    // it is destroyed.
    std::thread signaller([&] { event.Ready(); });
    EXPECT_TRUE(event.Wait(Platform::c_waitForever));
    signaller.join();
}

TEST(ThreadSyncEvent, AnUnboundEventMayBeWaitedForAnywhere) {
    auto event = boost::make_shared<ThreadSyncEvent>(false);
    bool got = false;
    std::thread waiter([&] { got = event->Wait(Platform::c_waitForever); });
    event->Ready();
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(ThreadSyncEventDeathTest, DestroyingAnEventNeverMadeReadyIsFatal) {
    EXPECT_EXIT({ ThreadSyncEvent event; }, testing::ExitedWithCode(Platform::c_fatalExitCode), "m_readyDone.Get\\(\\)");
    // A wait that times out does not count as ready, so destruction still stops the process.
    EXPECT_EXIT(
        {
            ThreadSyncEvent event;
            static_cast<void>(event.Wait(0));
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "m_readyDone.Get\\(\\)");
}

}  // namespace
