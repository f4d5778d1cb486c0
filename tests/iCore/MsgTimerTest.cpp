// Message timers on the shared timer thread, real clock: what an owner sees.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ESS/Exceptions.h"
#include "Platform/Sleep.h"
#include "Support/Latch.h"
#include "iCore/IMsgTimer.h"
#include "iCore/MsgTimer.h"
#include "iCore/MsgTimerEx.h"
#include "iCore/TimerThread.h"

#include "MsgThreadTestUtils.h"

namespace {

using iCore::MsgTimerT;
using iCoreTest::c_normal;
using iCoreTest::RunOnThread;

class Owner : public iCore::MsgObject {
public:
    explicit Owner(iCore::MsgThread& thread)
        : MsgObject(thread, NotOwned), m_timer(this, &Owner::OnTimer), m_probe(this, &Owner::OnProbe) {}

    void OnTimer(MsgTimerT<int>* /*pTimer*/) {
        m_calls.fetch_add(1);
        if (m_restartOnce.exchange(false)) {
            m_timer.Stop();
            m_timer.Start(5, false);
        }
    }
    void OnProbe(MsgTimerT<int>* /*pTimer*/) {}

    // On the thread: arms the timer (and a probe due just after it), waits until the timer
    // thread has queued the timer's event, then runs after, all inside one message, so the
    // event is queued but not yet run when after runs.
    template <class After>
    void ArmAndWaitUntilQueued(MsgTimerT<int>& timer, After after) {
        timer.Start(5, false);
        m_probe.Start(6, false);
        EXPECT_TRUE(Testing::Eventually([this] { return !m_probe.IsActive(); }));
        after();
    }

    MsgTimerT<int> m_timer;
    MsgTimerT<int> m_probe;
    std::atomic<int> m_calls{0};
    std::atomic<bool> m_restartOnce{false};
};

class MsgTimerTest : public ::testing::Test {
protected:
    MsgTimerTest() : m_thread("TimerTest", c_normal, true, true), m_owner(m_thread) {}

    iCore::MsgThread m_thread;
    Owner m_owner;
};

TEST_F(MsgTimerTest, IntervalsOutsideOneMsToFifteenDaysAreRefusedLeavingTheTimerAsItWas) {
    struct Case {
        std::int64_t interval;
        const char* refused;  // null: accepted
    };
    const Case cases[] = {
        {0, "Bad iCore::MsgTimer interval: 0"},
        {1, nullptr},
        {1296000000, nullptr},
        {1296000001, "Bad iCore::MsgTimer interval: 1296000001"},
        {-1, "Bad iCore::MsgTimer interval: 4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        m_owner.m_timer.Start(100000, false);
        const auto interval = static_cast<std::uint32_t>(static_cast<int>(c.interval));
        if (c.refused == nullptr) {
            EXPECT_NO_THROW(m_owner.m_timer.Start(interval, false));
            m_owner.m_timer.Stop();
            continue;
        }
        try {
            m_owner.m_timer.Start(interval, false);
            ADD_FAILURE() << "accepted";
        } catch (const ESS::Exception& e) {
            EXPECT_EQ(e.Text(), ESS::ToWide(c.refused));
        }
        EXPECT_TRUE(m_owner.m_timer.IsActive());  // still armed with its old settings
        m_owner.m_timer.Stop();
        EXPECT_FALSE(m_owner.m_timer.IsActive());
    }
}

TEST_F(MsgTimerTest, AStopAfterTheEventWasQueuedStillDeliversThatOneCall) {
    ASSERT_TRUE(RunOnThread(
        m_thread, [this] { m_owner.ArmAndWaitUntilQueued(m_owner.m_timer, [this] { m_owner.m_timer.Stop(); }); }));
    ASSERT_TRUE(RunOnThread(m_thread, [] {}));
    EXPECT_EQ(m_owner.m_calls.load(), 1);
}

TEST_F(MsgTimerTest, AHandlerThatStopsAndStartsItsOneShotGetsOneMoreCall) {
    m_owner.m_restartOnce = true;
    m_owner.m_timer.Start(5, false);
    EXPECT_TRUE(Testing::Eventually([this] { return m_owner.m_calls.load() == 2; }));
    EXPECT_TRUE(Testing::Eventually([this] { return !m_owner.m_timer.IsActive(); }));
    EXPECT_EQ(m_owner.m_calls.load(), 2);
}

TEST_F(MsgTimerTest, GetTagBeforeSetTagIsFatal) {
    EXPECT_DEATH(static_cast<void>(m_owner.m_timer.getTag()), "!m_tagEmpty");
    m_owner.m_timer.setTag(7);
    EXPECT_EQ(m_owner.m_timer.getTag(), 7);
}

TEST_F(MsgTimerTest, RebindingAnArmedTimerIsFatal) {
    m_owner.m_timer.Start(100000, false);
    EXPECT_DEATH(m_owner.m_timer.BindEvent(&m_owner, &Owner::OnProbe), "!m_active");
    m_owner.m_timer.Stop();
}

TEST(TimerThreadLife, TheLastMessageThreadStopsTheTimerThreadAndANewOneStartsAnother) {
    if (iCore::TimerThread::InstanceForTest() != nullptr) GTEST_SKIP() << "another message thread is alive";
    {
        iCore::MsgThread thread("Life", c_normal, true, true);
        EXPECT_NE(iCore::TimerThread::InstanceForTest(), nullptr);
    }
    EXPECT_EQ(iCore::TimerThread::InstanceForTest(), nullptr);
    iCore::MsgThread again("Life", c_normal, true, true);
    EXPECT_NE(iCore::TimerThread::InstanceForTest(), nullptr);
}

// A timer of the test's own, armed directly at a timer thread: opens its latch when it
// fires. Driven under the timer lock, as every timer is.
class LatchTimer : public iCore::IMsgTimer {
public:
    std::int32_t Deactivate() override { return m_active.exchange(0); }
    void Activate(std::uint32_t startTick, std::uint32_t intervalMs, bool /*periodic*/) override {
        m_active = 1;
        m_startTick = startTick;
        m_interval = intervalMs;
    }
    std::uint32_t GetWaitTime(std::uint32_t now) const override {
        const std::uint32_t elapsed = now - m_startTick;
        return elapsed < m_interval ? m_interval - elapsed : 0;
    }
    bool TryFire(std::uint32_t now, bool force) override {
        if (!force && GetWaitTime(now) != 0) return false;
        static_cast<void>(Deactivate());
        m_fired.Open();
        return true;
    }
    bool Rearm(std::uint32_t /*now*/) override { return false; }
    void NotifyMsgObjectDestroyed(iCore::MsgObjectBase* /*pObject*/) override {}
    bool DeactivateIfOnThread(iCore::MsgThread* /*pThread*/) override { return false; }
    std::string OwnerInfo() const override { return "LatchTimer"; }

    Testing::Latch m_fired;

private:
    std::atomic<std::int32_t> m_active{0};
    std::uint32_t m_startTick = 0;
    std::uint32_t m_interval = 0;
};

// While a retiring timer thread and its successor both live, a wake-up for a new timer must
// reach the thread that holds it. Two fresh timer threads are put to sleep in turn until
// their first watchdog second (a fired probe's pass holds the timer lock until its thread
// sleeps); then one of them gets a 1 ms timer, which fires at once only when its own thread
// is woken. Each of the two sleepers gets it in one round.
TEST(TimerThreadLife, AWakeUpReachesTheTimerThreadItIsMeantFor) {
    for (const int target : {0, 1}) {
        SCOPED_TRACE(target);
        LatchTimer probes[2];
        LatchTimer timer;
        std::unique_ptr<iCore::TimerThread> threads[2] = {iCore::TimerThread::CreateUnsharedForTest(),
                                                          iCore::TimerThread::CreateUnsharedForTest()};
        for (int i : {0, 1}) {
            threads[i]->StartTimer(&probes[i], 1, false);
            ASSERT_TRUE(probes[i].m_fired.Wait());
        }
        threads[target]->StartTimer(&timer, 1, false);
        EXPECT_TRUE(timer.m_fired.Wait(std::chrono::milliseconds(500)));
        threads[target]->StopTimer(&timer);  // unlisted before its thread ends, fired or not
    }
}

// Restarts its 1 ms one-shot from each call, timing every interval on the steady clock
// from just before the start to the call; on its thread only.
class OneMsChain : public iCore::MsgObject {
public:
    using Clock = std::chrono::steady_clock;

    OneMsChain(iCore::MsgThread& thread, int count)
        : MsgObject(thread, NotOwned), m_timer(this, &OneMsChain::OnTimer), m_left(count) {}

    void Begin() {
        PostLambda([this] { Restart(); });
    }

    Testing::Latch m_done;
    std::vector<Clock::duration> m_intervals;  // read once m_done is open

private:
    void Restart() {
        m_started = Clock::now();
        m_timer.Start(1, false);
    }

    void OnTimer(MsgTimerT<int>* /*pTimer*/) {
        m_intervals.push_back(Clock::now() - m_started);
        if (--m_left > 0) {
            Restart();
        } else {
            m_done.Open();
        }
    }

    MsgTimerT<int> m_timer;
    int m_left;
    Clock::time_point m_started;
};

// The tick count is whole milliseconds: a timer that counted from the tick it was started
// in would often fire well before its interval.
TEST(MsgTimerClock, NoTimerFiresBeforeItsInterval) {
    iCore::MsgThread thread("OneMsChain", c_normal, true, true);
    OneMsChain chain(thread, 300);
    chain.Begin();
    ASSERT_TRUE(chain.m_done.Wait());
    ASSERT_TRUE(RunOnThread(thread, [] {}));  // the last call has returned
    ASSERT_EQ(chain.m_intervals.size(), 300u);
    int early = 0;
    for (const auto interval : chain.m_intervals) {
        if (interval < std::chrono::milliseconds(1)) ++early;
    }
    const auto shortest = *std::min_element(chain.m_intervals.begin(), chain.m_intervals.end());
    EXPECT_EQ(early, 0) << "shortest "
                        << std::chrono::duration_cast<std::chrono::microseconds>(shortest).count() << " us";
}

// --- delayed functions of a message object -------------------------------------------

TEST_F(MsgTimerTest, ADelayedFunctionRunsOnceAndAPeriodicOneUntilTheObjectGoes) {
    std::atomic<int> once{0};
    std::atomic<int> periodic{0};
    m_owner.PostDelayed([&] { once.fetch_add(1); }, 5, false);
    m_owner.PostDelayed([&] { periodic.fetch_add(1); }, 5, true);
    EXPECT_TRUE(Testing::Eventually([&] { return periodic.load() >= 3; }));
    EXPECT_EQ(once.load(), 1);
}

TEST_F(MsgTimerTest, PendingDelayedFunctionsDieWithTheirObject) {
    std::atomic<int> calls{0};
    {
        Owner shortLived(m_thread);
        ASSERT_TRUE(RunOnThread(m_thread, [&] { shortLived.RunDelayed([&] { calls.fetch_add(1); }, 100000, false); }));
    }
    ASSERT_TRUE(RunOnThread(m_thread, [] {}));
    EXPECT_EQ(calls.load(), 0);
}

// The timer thread builds the events of delayed functions without touching their object:
// none of them refers to it, so an object destroyed on its thread while a periodic one
// keeps firing races with nothing (ThreadSanitizer saw the timer thread read the object
// while its destructor ran), and the queued events die unrun.
TEST_F(MsgTimerTest, FiringDelayedFunctionsNeverReferToTheirObject) {
    std::atomic<int> calls{0};
    int refsArmed = -1;
    int refsAfterFirings = -1;
    ASSERT_TRUE(RunOnThread(m_thread, [&] {
        auto* pOwner = new Owner(m_thread);
        pOwner->RunDelayed([&] { calls.fetch_add(1); }, 1, true);
        refsArmed = pOwner->SafeRefCount();
        // The thread is busy here: every firing meanwhile queues an event.
        Platform::SleepMs(30);
        refsAfterFirings = pOwner->SafeRefCount();
        delete pOwner;
    }));
    ASSERT_TRUE(RunOnThread(m_thread, [] {}));
    EXPECT_EQ(refsAfterFirings, refsArmed);
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(MsgTimerTest, ADelayOfZeroOrLessRunsThroughTheQueueNeverInline) {
    for (int delay : {0, -5}) {
        bool ranInline = true;
        std::atomic<bool> ran{false};
        ASSERT_TRUE(RunOnThread(m_thread, [&] {
            m_owner.PostDelayed([&] { ran = true; }, delay, false);
            ranInline = ran.load();
        }));
        ASSERT_TRUE(RunOnThread(m_thread, [] {}));
        EXPECT_FALSE(ranInline);
        EXPECT_TRUE(ran.load());
    }
}

TEST_F(MsgTimerTest, RunDelayedRefusesBadDelays) {
    EXPECT_DEATH(m_owner.RunDelayed([] {}, 0, false), "delayMs > 0");
    bool threw = false;
    ASSERT_TRUE(RunOnThread(m_thread, [&] {
        try {
            m_owner.RunDelayed([] {}, 1296000001, false);
        } catch (const ESS::Exception& e) {
            threw = e.Text() == L"Bad iCore::MsgTimer interval: 1296000001";
        }
    }));
    EXPECT_TRUE(threw);
}

// --- function timers --------------------------------------------------------------------

class MsgTimerExTest : public MsgTimerTest {
protected:
    MsgTimerExTest() {
        EXPECT_TRUE(RunOnThread(m_thread, [this] { m_ex = std::make_unique<iCore::MsgTimerEx>(m_thread); }));
    }
    ~MsgTimerExTest() override {
        EXPECT_TRUE(RunOnThread(m_thread, [this] { m_ex.reset(); }));
    }

    void OnThread(const std::function<void()>& fn) { ASSERT_TRUE(RunOnThread(m_thread, fn)); }
    void Drain() {
        // Two rounds: an expiry handled in the first may post its clean-up for the second.
        OnThread([] {});
        OnThread([] {});
    }

    std::unique_ptr<iCore::MsgTimerEx> m_ex;
    std::atomic<int> m_first{0};
    std::atomic<int> m_second{0};
};

TEST_F(MsgTimerExTest, AStopAfterTheExpiryWasQueuedCallsNothing) {
    OnThread([this] {
        m_ex->Start([this] { m_first.fetch_add(1); }, 5, false);
        m_owner.m_probe.Start(6, false);
        EXPECT_TRUE(Testing::Eventually([this] { return !m_owner.m_probe.IsActive(); }));
        m_ex->Stop();
    });
    Drain();
    EXPECT_EQ(m_first.load(), 0);
    EXPECT_EQ(m_ex->InnerCount(), 0u);
}

TEST_F(MsgTimerExTest, OnlyTheLastStartedFunctionIsEverCalled) {
    OnThread([this] {
        m_ex->Start([this] { m_first.fetch_add(1); }, 5, true);
        m_ex->Start([this] { m_second.fetch_add(1); }, 5, false);
    });
    EXPECT_TRUE(Testing::Eventually([this] { return m_second.load() == 1; }));
    Drain();
    EXPECT_EQ(m_first.load(), 0);
    EXPECT_EQ(m_second.load(), 1);
    EXPECT_EQ(m_ex->InnerCount(), 0u);
}

TEST_F(MsgTimerExTest, RestartingFromInsideTheCallbackRunsItAgainAndRetiresTheOldTimer) {
    std::function<void()> fn;
    fn = [this, &fn] {
        if (m_first.fetch_add(1) == 0) m_ex->Start(fn, 5, false);
    };
    OnThread([this, &fn] { m_ex->Start(fn, 5, false); });
    EXPECT_TRUE(Testing::Eventually([this] { return m_first.load() == 2; }));
    Drain();
    EXPECT_EQ(m_first.load(), 2);
    EXPECT_EQ(m_ex->InnerCount(), 0u);
}

TEST_F(MsgTimerExTest, StoppingAPeriodicTimerFromItsCallbackEndsTheCalls) {
    OnThread([this] {
        m_ex->Start(
            [this] {
                if (m_first.fetch_add(1) == 2) m_ex->Stop();
            },
            2, true);
    });
    EXPECT_TRUE(Testing::Eventually([this] { return m_first.load() >= 3; }));
    // Let further periods pass: none reaches the function.
    std::atomic<int> later{0};
    OnThread([&] { m_owner.RunDelayed([&] { later = 1; }, 30, false); });
    EXPECT_TRUE(Testing::Eventually([&] { return later.load() == 1; }));
    Drain();
    EXPECT_EQ(m_first.load(), 3);
}

TEST_F(MsgTimerExTest, StartWithABadIntervalStopsTheRunningTimerAndThrows) {
    bool threw = false;
    OnThread([&] {
        m_ex->Start([this] { m_first.fetch_add(1); }, 5, true);
        try {
            m_ex->Start([this] { m_second.fetch_add(1); }, 0, false);
        } catch (const ESS::Exception& e) {
            threw = e.Text() == L"Bad iCore::MsgTimer interval: 0";
        }
    });
    EXPECT_TRUE(threw);
    std::atomic<int> later{0};
    OnThread([&] { m_owner.RunDelayed([&] { later = 1; }, 30, false); });
    EXPECT_TRUE(Testing::Eventually([&] { return later.load() == 1; }));
    Drain();
    EXPECT_EQ(m_first.load() + m_second.load(), 0);
    EXPECT_EQ(m_ex->InnerCount(), 0u);
}

TEST_F(MsgTimerExTest, StopOnAnIdleTimerDoesNothing) {
    OnThread([this] { m_ex->Stop(); });
    EXPECT_EQ(m_ex->InnerCount(), 0u);
}

TEST_F(MsgTimerExTest, StartOrStopFromAnotherThreadIsFatal) {
    EXPECT_DEATH(m_ex->Stop(), "getMsgThread\\(\\).InCurrentThreadContext\\(\\)");
}

}  // namespace
