#include "Tests/iCoreTests/iCoreTimerTest.h"

#include <atomic>
#include <cstdint>
#include <iostream>

#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/TimerBase.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgTimer.h"
#include "iCore/ThreadRunner.h"

namespace {

struct TestParams {
    std::int32_t m_interval = 50;
    std::int32_t m_count = 8;
    std::int32_t m_avg = 0;  // out: the average tick interval in ms
};

// Destructions of TimerTest; written on the runner's thread, read on the checking thread.
class DestructionCount {
public:
    std::int32_t Get() const { return m_value.load(); }
    void Set(std::int32_t value) { m_value.store(value); }
    void Inc() { m_value.fetch_add(1); }

private:
    std::atomic<std::int32_t> m_value{0};
};

DestructionCount GDestructed;

class MsgObjectTest : public iCore::MsgObject {
public:
    MsgObjectTest(iCore::MsgThread& thread, std::atomic<std::int32_t>* pReadyFlag, TestParams& params)
        : MsgObject(thread, NotOwned), m_pReadyFlag(pReadyFlag), m_params(&params) {
        m_timer.InitOwner(this);
        m_timer.BindEvent(this, &MsgObjectTest::OnTimer);
        m_ticks.Start();
        m_timer.setTag(m_counter);
        m_timer.Start(static_cast<std::uint32_t>(m_params->m_interval), true);
    }

private:
    void OnTimer(iCore::MsgTimerT<int>* pT) {
        // The tag belongs to the timer: what the last tick stored is what this one reads.
        TUT_ASSERT(pT->getTag() == m_counter);
        const std::int32_t counter = ++m_counter;
        pT->setTag(counter);
        if (counter < m_params->m_count) return;
        m_params->m_avg = static_cast<std::int32_t>(m_ticks.Elapsed() / static_cast<std::uint32_t>(counter));
        // Rebinding needs a timer that is not armed: a periodic one stops first.
        m_timer.Stop();
        m_timer.BindEvent(this, &MsgObjectTest::OnFinish);
        m_timer.Start(10, false);
    }

    void OnFinish(iCore::MsgTimerT<int>* /*pT*/) { AsyncSetReadyForDeleteFlag(m_pReadyFlag); }

    iCore::MsgTimerT<int> m_timer;
    std::atomic<std::int32_t> m_counter{0};
    std::atomic<std::int32_t>* m_pReadyFlag;
    TestParams* m_params;
    Utils::TimerTicks m_ticks;
};

class TimerTest {
public:
    TimerTest(iCore::IThreadRunner& runner, TestParams& params) : m_object(runner.GetThread(), &runner.DoneFlag(), params) {
        TUT_ASSERT(runner.GetThread().InCurrentThreadContext());
    }
    virtual ~TimerTest() { GDestructed.Inc(); }

private:
    MsgObjectTest m_object;
};

void NewStyleTest(bool quiet) {
    iCoreTests::RunScenario([quiet](iCoreTests::FirstFailure& failure) {
        GDestructed.Set(0);
        TestParams params;
        iCore::ThreadRunner runner(800);
        runner.SetPriority(Platform::Thread::Priority::BelowNormal);
        runner.SetCreateTimeoutMs(45000);
        iCoreTests::KeepFailureEvents events(failure);
        const bool completed = runner.Run<TimerTest>("TimerTest", params, &events, 50);
        if (failure.Failed()) return;
        if (!completed) TUT_ASSERT(0 && "Timeout");
        TUT_ASSERT(GDestructed.Get() == 1);
        // Never below the interval (a timer never fires early); the upper bound is loose, so
        // that only a timer that does not keep its period fails, not a busy machine.
        TUT_ASSERT(params.m_avg >= params.m_interval && params.m_avg < 2 * params.m_interval);
        if (!quiet) std::cout << "Avg. " << params.m_avg << std::endl;
    });
}

}  // namespace

namespace iCoreTests {

void TimerTest() { NewStyleTest(true); }

}  // namespace iCoreTests
