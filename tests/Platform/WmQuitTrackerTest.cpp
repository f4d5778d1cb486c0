/*
 * Checks quit trackers from outside: the tests post messages to a tracker's thread id or send real
 * signals to their own process, then look at what the callback got. The callback writes to locals
 * of the test and opens a latch. The test waits on that latch before it destroys the tracker and
 * compares the results.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/LinuxImpl/ThreadMessageQueue.h"
#include "Platform/LinuxImpl/WmQuitTracker.h"
#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"

namespace {

// What a tracker's callback saw, handed over from the tracker's thread.
struct Seen {
    std::mutex m_mutex;
    std::vector<std::pair<bool, std::string>> m_messages;
    Testing::Latch m_quit;

    void Add(const Win32::TrackedMsgInfo& info) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // The text is made here by calling m_text and kept as a string, so the test can
            // compare it after the callback has returned.
            m_messages.emplace_back(info.m_isQuit, info.m_text());
        }
        // Opened only after the message is stored and the lock released: a test woken by the latch
        // finds the quit already in m_messages.
        if (info.m_isQuit) m_quit.Open();
    }
    std::vector<std::pair<bool, std::string>> Messages() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
};

TEST(WmQuitTracker, ReportsEachMessageAndEndsWithTheQuit) {
    // Declared before the tracker, so it is destroyed after it even when an ASSERT leaves early;
    // the callback holds a reference to it.
    Seen seen;
    auto tracker = Win32::NewWmQuitTracker([&](const Win32::TrackedMsgInfo& info) { seen.Add(info); });
    const std::uint32_t thread = Win32::WmQuitTrackerThreadId(*tracker);
    ASSERT_NE(thread, 0u);
    // The queue is there as soon as the tracker is.
    ASSERT_TRUE(Win32::PostThreadMessage(thread, 0x0400, 5, -1));
    ASSERT_TRUE(Win32::PostThreadMessage(thread, Win32::c_wmQuit, 0, 0));
    ASSERT_TRUE(seen.m_quit.Wait());
    tracker.reset();  // posts nothing more and returns
    // The whole list is compared, so an extra, missing or swapped message fails too. The posted -1
    // must come out signed, and only the second entry carries the quit flag.
    const std::vector<std::pair<bool, std::string>> expected = {{false, "type 'DDM_SETFMT', wParam 5, lParam -1"},
                                                                {true, "type 'WM_QUIT', wParam 0, lParam 0"}};
    EXPECT_EQ(seen.Messages(), expected);
}

TEST(WmQuitTracker, DestroyingAnIdleTrackerReportsNothing) {
    for (int round = 0; round < 20; ++round) {
        Seen seen;
        auto tracker = Win32::NewWmQuitTracker([&](const Win32::TrackedMsgInfo& info) { seen.Add(info); });
        tracker.reset();
        // Read after the reset, so a message reported during the teardown would show up as well.
        EXPECT_TRUE(seen.Messages().empty());
    }
}

TEST(WmQuitTracker, OnlyTheQuitReachesTheQuitFunction) {
    Testing::Latch quit;
    // Needs no lock: the callback increments it before opening the latch, and the test reads it
    // after the wait.
    int calls = 0;
    auto tracker = Win32::CreateWmQuitTracker([&] {
        ++calls;
        quit.Open();
    });
    const std::uint32_t thread = Win32::WmQuitTrackerThreadId(*tracker);
    // Posted ahead of the quit, so it has had its turn when the latch opens; if it reached the
    // callback, calls would be 2.
    ASSERT_TRUE(Win32::PostThreadMessage(thread, 0x0401, 0, 0));
    ASSERT_TRUE(Win32::PostThreadMessage(thread, Win32::c_wmQuit, 0, 0));
    ASSERT_TRUE(quit.Wait());
    tracker.reset();
    EXPECT_EQ(calls, 1);
}

TEST(WmQuitTracker, TermAndInterruptArriveAsQuitWhileATrackerLives) {
    // A null new action makes sigaction only read the current handling.
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    // The second round needs the handling installed anew, as the first round's tracker is already
    // destroyed.
    for (int signal : {SIGTERM, SIGINT}) {
        Testing::Latch quit;
        auto tracker = Win32::CreateWmQuitTracker([&] { quit.Open(); });
        // Sent to the test process itself: under the default action either signal would end the
        // whole test program.
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        EXPECT_TRUE(quit.Wait()) << signal;
        tracker.reset();
    }
    // The process's own handling is back once no tracker is left.
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(WmQuitTracker, TwoTrackersBothGetTheSignal) {
    Testing::Latch first;
    Testing::Latch second;
    auto one = Win32::CreateWmQuitTracker([&] { first.Open(); });
    auto two = Win32::CreateWmQuitTracker([&] { second.Open(); });
    // One signal has to open both latches, so a tracker that kept it from the other would fail the
    // test.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_TRUE(first.Wait());
    EXPECT_TRUE(second.Wait());
}

TEST(WmQuitTracker, AnEmptyCallbackIsAFault) {
    Testing::AssertionCatcher catcher;
    // The two expected texts differ, so one factory's assertion cannot pass for the other's.
    EXPECT_EQ(catcher.Catch([] { Win32::CreateWmQuitTracker(std::function<void()>()); }), L"callback");
    EXPECT_EQ(catcher.Catch([] { Win32::NewWmQuitTracker(std::function<void(const Win32::TrackedMsgInfo&)>()); }),
              L"m_callback");
}

}  // namespace
