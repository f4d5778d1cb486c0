// The timer thread's pass, driven with explicit ticks: real timers on a real message
// thread, armed in an engine of the test's own, so that the tick arithmetic (the wrap,
// jumps, equal due times, re-arming) and the watchdog's timing are checked exactly.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ESS/ExceptionHook.h"
#include "ESS/Exceptions.h"
#include "Support/Latch.h"
#include "iCore/MsgTimer.h"
#include "iCore/TimerEngine.h"
#include "iCore/TimerThread.h"
#include "iCore/TimerThreadUser.h"

#include "MsgThreadTestUtils.h"

namespace {

using iCore::MsgTimerT;
using iCoreTest::c_normal;

std::atomic<std::uint32_t> g_fakeTick{0};
std::uint32_t FakeTick() { return g_fakeTick.load(); }

class Owner : public iCore::MsgObject {
public:
    explicit Owner(iCore::MsgThread& thread)
        : MsgObject(thread, NotOwned), a(this, &Owner::OnTimer), b(this, &Owner::OnTimer) {}

    void OnTimer(MsgTimerT<int>* pTimer) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_fired.push_back(pTimer);
    }
    std::vector<MsgTimerT<int>*> Fired() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_fired;
    }
    void Nop() {}

    MsgTimerT<int> a;
    MsgTimerT<int> b;

private:
    std::mutex m_lock;
    std::vector<MsgTimerT<int>*> m_fired;
};

class TimerEngineTest : public ::testing::Test {
protected:
    TimerEngineTest() : m_thread("EngineTest", c_normal, true, true), m_owner(m_thread) {}
    ~TimerEngineTest() override {
        // Ours, not the shared timer thread's: unlisted here before the timers go.
        m_engine.Timers().Remove(&m_owner.a);
        m_engine.Timers().Remove(&m_owner.b);
    }

    // Every event queued so far has run.
    std::vector<MsgTimerT<int>*> FiredSoFar() {
        EXPECT_TRUE(iCoreTest::RunOnThread(m_thread, [] {}));
        return m_owner.Fired();
    }

    void Arm(MsgTimerT<int>& timer, std::uint32_t now, std::uint32_t interval, bool periodic) {
        m_engine.Timers().Arm(&timer, now, interval, periodic);
    }

    std::vector<std::string> m_reports;
    iCore::TimerEngine m_engine{
        iCore::TimerThreadProfile{5, 5000, [this](const std::string& t) { m_reports.push_back(t); }}, 0, &FakeTick};
    iCore::MsgThread m_thread;
    Owner m_owner;
};

TEST_F(TimerEngineTest, EqualDueTimesFireNewestFirstInOnePass) {
    Arm(m_owner.a, 1000, 50, false);
    Arm(m_owner.b, 1000, 50, false);
    EXPECT_EQ(m_engine.Pass(1050), 1u);
    EXPECT_TRUE(FiredSoFar().empty());
    g_fakeTick = 1051;
    m_engine.Pass(1051);
    EXPECT_EQ(FiredSoFar(), (std::vector<MsgTimerT<int>*>{&m_owner.b, &m_owner.a}));
    EXPECT_FALSE(m_owner.a.IsActive());
    EXPECT_TRUE(m_engine.Timers().Empty());
}

TEST_F(TimerEngineTest, ATimerArmedJustBeforeTheWrapFiresAfterItsInterval) {
    const std::uint32_t start = 0xFFFFFFF0u;
    Arm(m_owner.a, start, 32, false);
    Arm(m_owner.b, start, 100, false);  // ordered after a, though its due tick is smaller as a number
    EXPECT_EQ(m_engine.Pass(0xFFFFFFFFu), 18u);
    EXPECT_EQ(m_engine.Pass(0x10u), 1u);
    EXPECT_TRUE(FiredSoFar().empty());
    m_engine.Pass(0x11u);
    EXPECT_EQ(FiredSoFar(), (std::vector<MsgTimerT<int>*>{&m_owner.a}));
    m_engine.Pass(0x55u);
    EXPECT_EQ(FiredSoFar(), (std::vector<MsgTimerT<int>*>{&m_owner.a, &m_owner.b}));
}

TEST_F(TimerEngineTest, APeriodicTimerCountsItsNextPeriodFromTheRearmNotMakingUpMissedOnes) {
    Arm(m_owner.a, 0, 100, true);
    g_fakeTick = 260;  // the pass itself took 10 ms
    m_engine.Pass(250);
    EXPECT_EQ(FiredSoFar().size(), 1u);  // two periods late, one firing
    EXPECT_TRUE(m_owner.a.IsActive());
    EXPECT_EQ(m_engine.Pass(300), 61u);
    g_fakeTick = 361;
    m_engine.Pass(361);
    EXPECT_EQ(FiredSoFar().size(), 2u);
}

TEST_F(TimerEngineTest, StartingAnArmedTimerMovesItsDueTime) {
    Arm(m_owner.a, 0, 100, false);
    Arm(m_owner.a, 80, 100, false);
    m_engine.Pass(180);
    EXPECT_TRUE(FiredSoFar().empty());
    g_fakeTick = 181;
    m_engine.Pass(181);
    EXPECT_EQ(FiredSoFar().size(), 1u);
}

TEST_F(TimerEngineTest, OnlyABackwardJumpBeyondTheThresholdFiresEverythingAndIsReported) {
    struct Case {
        std::uint32_t back;
        bool jump;
    };
    for (const Case c : {Case{4000, false}, Case{5000, false}, Case{6000, true}}) {
        SCOPED_TRACE(c.back);
        m_reports.clear();
        m_engine.Pass(20000);
        Arm(m_owner.a, 10000, 50000, false);
        Arm(m_owner.b, 10000, 60000, true);
        g_fakeTick = 20000 - c.back;
        const std::size_t before = FiredSoFar().size();
        m_engine.Pass(20000 - c.back);
        EXPECT_EQ(FiredSoFar().size() - before, c.jump ? 2u : 0u);
        if (c.jump) {
            ASSERT_EQ(m_reports.size(), 1u);
            EXPECT_EQ(m_reports[0], "TimerThread data changed; prev 20000; curr " + std::to_string(20000 - c.back));
            EXPECT_FALSE(m_owner.a.IsActive());
            EXPECT_TRUE(m_owner.b.IsActive());  // periodic: armed again from the new tick
        } else {
            EXPECT_TRUE(m_reports.empty());
        }
        m_engine.Timers().Remove(&m_owner.a);
        m_engine.Timers().Remove(&m_owner.b);
    }
}

TEST_F(TimerEngineTest, TheForwardWrapIsNoJump) {
    m_engine.Pass(0xFFFFF000u);
    m_engine.Pass(0x00000100u);
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(TimerEngineTest, WithNothingArmedThePassWaitsForTheNextWatchdogSecond) {
    EXPECT_EQ(m_engine.Pass(1000), 1000u);
    EXPECT_EQ(m_engine.Pass(1400), 600u);
}

// Keeps the process going after a watchdog report and records its text.
class WatchdogCatcher : public ESS::ExceptionHook {
public:
    void Hook(const ESS::BaseException* e) override {
        std::wstring text = e->Text();
        if (text.find(L"Watchdog for thread!! ") != 0) return;
        m_texts.push_back(std::string(text.begin(), text.end()));
        throw iCore::TimerThread::SuppressWatchdogException();
    }
    std::vector<std::string> m_texts;
};

TEST_F(TimerEngineTest, TheWatchdogReportsAThreadStuckInOneMessageOnceAndNeverAnIdleOne) {
    WatchdogCatcher catcher;
    iCore::TimerThreadUser stuck(2000, iCore::TimerThreadUser::NotRegistered{});
    iCore::TimerThreadUser idle(2000, iCore::TimerThreadUser::NotRegistered{});
    m_engine.AddUser(&stuck);
    m_engine.AddUser(&idle);

    auto* pMsg = new iCore::MsgSimple<Owner*, void (Owner::*)()>(&m_owner, &Owner::Nop);
    stuck.MsgStarted(pMsg);  // the thread enters one long message
    std::vector<std::uint32_t> reportedAt;
    for (std::uint32_t now = 1000; now <= 8000; now += 1000) {
        const std::size_t before = catcher.m_texts.size();
        m_engine.Pass(now);
        if (catcher.m_texts.size() != before) reportedAt.push_back(now);
    }
    stuck.MsgLeaving();
    delete pMsg;
    stuck.MsgEnded();

    m_engine.RemoveUser(&stuck);
    m_engine.RemoveUser(&idle);
    // Seen busy first at 1000; more than 2000 ms later without a change is 4000.
    EXPECT_EQ(reportedAt, std::vector<std::uint32_t>{4000});
    ASSERT_EQ(catcher.m_texts.size(), 1u);
    EXPECT_NE(catcher.m_texts[0].find("Watchdog for thread!! Msg "), std::string::npos);
    EXPECT_NE(catcher.m_texts[0].find("Owner"), std::string::npos);
}

TEST_F(TimerEngineTest, AJumpRestartsTheWatchdogsObservation) {
    WatchdogCatcher catcher;
    iCore::TimerThreadUser busy(2000, iCore::TimerThreadUser::NotRegistered{});
    m_engine.AddUser(&busy);
    busy.SetActivityForTest(7);
    m_engine.Pass(10000);  // seen at 10000
    m_engine.Pass(11000);
    m_engine.Pass(4000);  // the clock went back: observation starts over at 4000
    m_engine.Pass(5000);  // counter 7 differs from the reset value: seen anew
    m_engine.Pass(7000);
    EXPECT_TRUE(catcher.m_texts.empty());
    m_engine.Pass(8000);
    EXPECT_EQ(catcher.m_texts.size(), 1u);
    EXPECT_EQ(catcher.m_texts.empty() ? "" : catcher.m_texts[0], "Watchdog for thread!! ");  // no message running
    busy.SetActivityForTest(0);
    m_engine.RemoveUser(&busy);
}

}  // namespace
