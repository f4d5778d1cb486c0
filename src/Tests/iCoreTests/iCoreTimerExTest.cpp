#include "Tests/iCoreTests/iCoreTimerExTest.h"

#include <cstdint>

#include <boost/scoped_ptr.hpp>

#include "Platform/Sleep.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgTimer.h"
#include "iCore/MsgTimerEx.h"

namespace {

class SingleShotTimerTest : public iCore::MsgObject {
public:
    explicit SingleShotTimerTest(iCore::MsgThread& thread) : MsgObject(thread, ThreadOwned), m_timerEx(thread) {
        m_finishTimer.InitOwner(this);
        m_finishTimer.BindEvent(this, &SingleShotTimerTest::OnTimerEvent);
        m_timerEx.Start([this] { ++m_shotsCounter; }, 50, false);
        m_finishTimer.Start(150, false);
    }

private:
    void OnTimerEvent(iCore::MsgTimerT<int>* /*pTimer*/) {
        TUT_ASSERT(m_shotsCounter == 1);
        getMsgThread().Stop();
    }

    iCore::MsgTimerEx m_timerEx;
    iCore::MsgTimerT<int> m_finishTimer;
    std::int32_t m_shotsCounter = 0;
};

// Its function takes three intervals, so ticks queue up behind it; after the fourth call
// stops the timer, the ticks still queued must not reach the function.
class TimerTest : public iCore::MsgObject {
public:
    explicit TimerTest(iCore::MsgThread& thread) : MsgObject(thread, ThreadOwned), m_timerEx(thread) {
        m_finishTimer.InitOwner(this);
        m_finishTimer.BindEvent(this, &TimerTest::OnTimerEvent);
        m_timerEx.Start([this] { OnTick(); }, 50, true);
        m_finishTimer.Start(350, false);
    }

private:
    static constexpr std::int32_t c_expectedShotsCount = 4;

    void OnTick() {
        TUT_ASSERT(m_shotsCounter < c_expectedShotsCount);
        ++m_shotsCounter;
        Platform::SleepMs(150);
        if (m_shotsCounter == c_expectedShotsCount) m_timerEx.Stop();
    }

    void OnTimerEvent(iCore::MsgTimerT<int>* /*pTimer*/) {
        TUT_ASSERT(m_shotsCounter == c_expectedShotsCount);
        getMsgThread().Stop();
    }

    iCore::MsgTimerEx m_timerEx;
    iCore::MsgTimerT<int> m_finishTimer;
    std::int32_t m_shotsCounter = 0;
};

// Deletes a busy periodic function timer, with ticks queued, from another timer's function.
class RecursiveMsgObjectDeletionTest : public iCore::MsgObject {
public:
    explicit RecursiveMsgObjectDeletionTest(iCore::MsgThread& thread)
        : MsgObject(thread, ThreadOwned), m_timer1(new iCore::MsgTimerEx(thread)), m_timer2(new iCore::MsgTimerEx(thread)) {
        m_timer2->Start([] { Platform::SleepMs(300); }, 50, true);
        m_timer1->Start(
            [this] {
                m_timer2.reset();
                getMsgThread().Stop();
            },
            100, false);
    }

    ~RecursiveMsgObjectDeletionTest() override {
        m_timer2.reset();
        m_timer1.reset();
    }

private:
    boost::scoped_ptr<iCore::MsgTimerEx> m_timer1;
    boost::scoped_ptr<iCore::MsgTimerEx> m_timer2;
};

// Far beyond the longest scenario (about 650 ms): a scenario whose last handler never runs
// fails instead of waiting for ever.
constexpr std::int32_t c_scenarioLimitMs = 20000;

template <class T>
void RunTest(iCoreTests::FirstFailure& failure) {
    iCoreTests::RunUntilThreadEnds(
        "TimerEx test thread", [](iCore::MsgThread& thread) { new T(thread); },  // thread-owned: the thread destroys it
        failure, c_scenarioLimitMs);
}

}  // namespace

namespace iCoreTests {

void TimerExTest() {
    RunScenario([](FirstFailure& failure) {
        RunTest<SingleShotTimerTest>(failure);
        if (!failure.Failed()) RunTest<TimerTest>(failure);
        if (!failure.Failed()) RunTest<RecursiveMsgObjectDeletionTest>(failure);
    });
}

}  // namespace iCoreTests
