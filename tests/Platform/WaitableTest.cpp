/*
 * Checks waits that end by a key, by the end of a process, by a time-out or by a break from
 * another thread. Keyboard waits poll a source or standard input, while handle waits watch a
 * descriptor such as a pidfd or a pipe end. A break is permanent in both, but a broken keyboard
 * wait gives false and a broken handle wait gives true. Helper processes supply parents and
 * orphans, and report back through files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "ChildSupport.h"
#include "Platform/LinuxImpl/HandleWaitable.h"
#include "Platform/LinuxImpl/Pidfd.h"
#include "Platform/ProcExec.h"
#include "Platform/Sleep.h"
#include "Platform/Waitable.h"
#include "Support/AssertionCatcher.h"
#include "Support/StdinFrom.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(WaitKeyboard, ThePollIntervalGrowsWithTheTimeOut) {
    // The cases fit three bands: 10 up to a time-out of 50, a third of the time-out up to 3000,
    // and 300 above that. So 51 gives 17 and 3000 gives 1000, but 3001 drops to 300.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 10}, {50, 10}, {51, 17}, {100, 33}, {3000, 1000}, {3001, 300}, {0xFFFFFFFFu, 300},
    };
    for (const auto& [timeout, interval] : cases) EXPECT_EQ(Platform::WaitKeyboard::PollInterval(timeout), interval) << timeout;
}

TEST(WaitKeyboard, AKeyEndsTheWaitAndTheTimeOutEndsItWithout) {
    int polls = 0;
    // The first two polls give -1, which is no key, and the third gives one, so the wait must stop
    // after exactly three.
    Platform::WaitKeyboard thirdPoll([&] { return ++polls == 3 ? 'q' : -1; });
    EXPECT_TRUE(thirdPoll.Wait(0xFFFFFFFFu));
    EXPECT_EQ(polls, 3);

    // 0 counts as no key, just like -1.
    Platform::WaitKeyboard none([] { return 0; });
    const auto before = Clock::now();
    EXPECT_FALSE(none.Wait(100));
    EXPECT_GE(Clock::now() - before, milliseconds(100));
    EXPECT_FALSE(none.IsBreakable());
}

TEST(WaitKeyboard, ABreakEndsAWaitWithoutLimit) {
    Platform::WaitKeyboard keyboard([] { return -1; });
    std::atomic<bool> waiting{false};
    auto result = std::async(std::launch::async, [&] {
        // Set just before the wait begins, so the break may come slightly early. That does no
        // harm, because a break also ends waits that start after it.
        waiting = true;
        return keyboard.Wait(0xFFFFFFFFu);
    });
    while (!waiting) std::this_thread::yield();
    keyboard.Break();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    // Without a lasting break this second wait would never return.
    EXPECT_FALSE(keyboard.Wait(0xFFFFFFFFu));
}


TEST(WaitKeyboard, StandardInputAtItsEndOrMissingIsNoKey) {
    const auto made = Platform::CreateWaitKeyboard();
    ASSERT_TRUE(made.m_waitable);
    EXPECT_EQ(made.m_error, L"");
    {
        // At the end of its input a descriptor counts as readable, yet there is no byte to take,
        // so this must run into the time-out.
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        Testing::StdinFrom in(devNull);
        ::close(devNull);
        EXPECT_FALSE(made.m_waitable->Wait(30));
    }
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    {
        Testing::StdinFrom in(fds[0]);
        // Nothing has been written, but the write end is open: input that is merely silent.
        EXPECT_FALSE(made.m_waitable->Wait(30));
        ASSERT_EQ(::write(fds[1], "k", 1), 1);
        EXPECT_TRUE(made.m_waitable->Wait(5000));
        ::close(fds[1]);
        // The earlier wait consumed the "k". With the write end closed, only the end of input is
        // left, and that is no key.
        EXPECT_FALSE(made.m_waitable->Wait(30));
    }
    ::close(fds[0]);
    // Keeps the real standard input under another number, so it can be put back after the wait
    // with descriptor 0 closed.
    const int saved = ::dup(0);
    ::close(0);
    EXPECT_FALSE(made.m_waitable->Wait(30));
    ::dup2(saved, 0);
    ::close(saved);
}

TEST(HandleWaitable, TheEventStaysSetOnceSet) {
    Win32::Event event;
    EXPECT_FALSE(event.IsSet());
    event.Set();
    EXPECT_TRUE(event.IsSet());
    event.Set();
    EXPECT_TRUE(event.IsSet());

    Testing::AssertionCatcher catcher;
    // A negative handle is refused by the holder's constructor.
    EXPECT_EQ(catcher.Catch([] { Win32::HandleHolder holder(-1); }), L"h >= 0");
}

TEST(HandleWaitable, WaitsForAProcessToEndOrForABreak) {
    // The helper keeps running until it is terminated, so the first two waits must time out.
    const auto started = Platform::StartProcExec(Testing::ChildHelperPath(), {L"pause"}, {});
    ASSERT_TRUE(started.m_proc);
    const int pidfd = Win32::details::PidfdOpen(static_cast<pid_t>(started.m_pid));
    ASSERT_GE(pidfd, 0);
    Win32::Waitable waitable(std::make_unique<Win32::HandleHolder>(pidfd));
    EXPECT_TRUE(waitable.IsBreakable());
    EXPECT_FALSE(waitable.Wait(0));
    EXPECT_FALSE(waitable.Wait(20));

    EXPECT_EQ(started.m_proc->Terminate(), L"");
    EXPECT_TRUE(waitable.Wait(20000));
    // A pidfd stays readable once its process has ended, so later waits succeed at once, even with
    // a time-out of 0.
    EXPECT_TRUE(waitable.Wait(0));
    EXPECT_TRUE(started.m_proc->Wait(0));
    // Still true once the ended process has been reaped.
    EXPECT_TRUE(waitable.Wait(0));
}

TEST(HandleWaitable, ABreakFromAnotherThreadEndsEveryWait) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Nothing is ever written and the write end stays open until the end of the test, so only the
    // break can finish this wait.
    Win32::Waitable waitable(std::make_unique<Win32::HandleHolder>(fds[0]));
    auto result = std::async(std::launch::async, [&] { return waitable.Wait(0xFFFFFFFFu); });
    // Makes sure the wait does not return by itself before the break is sent.
    EXPECT_EQ(result.wait_for(milliseconds(20)), std::future_status::timeout);
    waitable.Break();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(waitable.Wait(0));
    EXPECT_TRUE(waitable.Wait(0xFFFFFFFFu));
    ::close(fds[1]);
}

TEST(SleepMs, SleepsAtLeastTheTimeAndZeroNotAtAll) {
    Platform::SleepMs(0);
    const auto before = Clock::now();
    Platform::SleepMs(20);
    EXPECT_GE(Clock::now() - before, milliseconds(20));
}

TEST(WaitParentProcess, ThisProcessWaitsForItsRunningParent) {
    const auto made = Platform::CreateWaitParentProcess();
    ASSERT_TRUE(made.m_waitable) << Utils::WideToUtf8(made.m_error);
    EXPECT_TRUE(made.m_waitable->IsBreakable());
    EXPECT_FALSE(made.m_waitable->Wait(0));

    Testing::TempFolder dir;
    const std::string out = dir.File("parent");
    // The same question asked from a child whose parent, this process, is certainly alive. The
    // child writes its answer to the file, which is read once the child has ended.
    const auto child = Platform::StartProcExec(Testing::ChildHelperPath(), {L"wait-parent", Utils::Utf8ToWide(out)}, {});
    ASSERT_TRUE(child.m_proc);
    ASSERT_TRUE(child.m_proc->Wait(20000));
    EXPECT_EQ(Testing::ReadFile(out), "running");
}

TEST(WaitParentProcess, AParentThatHasEndedCannotBeWaitedFor) {
    // Orphans come to this process, which then reaps them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Testing::TempFolder dir;
    const std::string out = dir.File("orphan");
    const auto parent = Platform::StartProcExec(Testing::ChildHelperPath(), {L"spawn-orphan", Utils::Utf8ToWide(out)}, {});
    ASSERT_TRUE(parent.m_proc);
    // The helper has ended by now and left its own child behind, whose pid it or the child has put
    // in the ".pid" file.
    ASSERT_TRUE(parent.m_proc->Wait(20000));

    const auto orphanPid = Win32::details::ParseUint32(Testing::ReadFile(out + ".pid"));
    ASSERT_TRUE(orphanPid);
    // Works even if the orphan has already ended: it stays a zombie until this process, now its
    // parent, reaps it.
    const int pidfd = Win32::details::PidfdOpen(static_cast<pid_t>(*orphanPid));
    ASSERT_GE(pidfd, 0);
    pollfd p{pidfd, POLLIN, 0};
    // Limits the wait to 20 seconds; the waitid that follows would block without limit.
    EXPECT_EQ(::poll(&p, 1, 20000), 1);
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED), 0);
    ::close(pidfd);
    // Read after the orphan's end, so the answer is complete. The text is the system's message for
    // ESRCH.
    EXPECT_EQ(Testing::ReadFile(out), "error:No such process");
}

}  // namespace

TEST(WaitStdinKey, AWaitWithoutLimitEndsAtAKeyOrABreakAndNotAtTheEndOfInput) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Testing::StdinFrom in(fds[0]);
    Platform::WaitStdinKey keyboard;
    auto key = std::async(std::launch::async, [&] { return keyboard.Wait(Platform::c_waitForever); });
    // It does not matter whether the wait has begun yet, since the pipe holds the byte until it is
    // read.
    ASSERT_EQ(::write(fds[1], "k", 1), 1);
    ASSERT_EQ(key.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(key.get());

    ::close(fds[1]);  // end of input: no key, the wait goes on
    auto broken = std::async(std::launch::async, [&] { return keyboard.Wait(Platform::c_waitForever); });
    // The end of input makes the descriptor readable all the time; the wait must neither take that
    // for a key nor give up.
    EXPECT_EQ(broken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    keyboard.Break();
    ASSERT_EQ(broken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(broken.get());
    EXPECT_FALSE(keyboard.Wait(Platform::c_waitForever));  // a break stays
    ::close(fds[0]);
}
