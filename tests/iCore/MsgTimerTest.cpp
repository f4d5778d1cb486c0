// Message timers on the shared timer thread, real clock: what an owner sees.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ESS/Exceptions.h"
#include "Support/Latch.h"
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
