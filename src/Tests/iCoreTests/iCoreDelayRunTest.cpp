#include "Tests/iCoreTests/iCoreDelayRunTest.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "Platform/Timing.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/ThreadRunner.h"

namespace {

// The object's run ends a little over 500 ms after its creation; far beyond that, without
// any sign of life, the run has failed.
constexpr int c_runTimeoutMs = 10000;
constexpr int c_pollMs = 50;

class Test : public iCore::MsgObject {
public:
    Test(iCore::IThreadRunner& runner, int& /*params*/) : iCore::MsgObject(runner.GetThread(), NotOwned), m_runner(runner) {
        for (int i = 0; i < m_total; ++i) {
            const std::uint32_t delay = 50 * static_cast<std::uint32_t>(i + 1);
            const std::uint32_t start = Platform::GetTickCount();
            PostDelayed([this, start, delay] { Deleayed(start, delay); }, static_cast<int>(delay), false);
        }
        PostDelayed([this] { CheckAllDone(); }, 5, true);
    }

private:
    void Deleayed(std::uint32_t start, std::uint32_t delay) {
        ++m_count;
        // Unsigned: right across the wrap of the tick count.
        const bool ok = Platform::GetTickCount() - start >= delay;
        TUT_ASSERT(ok);
    }

    void CheckAllDone() {
        if (m_count == m_total) m_runner.DoneFlag().exchange(1);
    }

    iCore::IThreadRunner& m_runner;
    int m_count = 0;
    int m_total = 10;
};

}  // namespace

namespace iCoreTests {

void iCoreDelayRunTest() {
    RunScenario([](FirstFailure& failure) {
        iCore::ThreadRunner test(c_runTimeoutMs);
        test.SetPriority(Platform::Thread::Priority::BelowNormal);
        KeepFailureEvents events(failure);
        int params = 0;  // the object ignores it
        const bool completed = test.Run<Test>("DelayRunTest", params, &events, c_pollMs);
        if (!completed && !failure.Failed()) {
            ESS::Throw<ESS::TutException>(ESS_LOCATION, "test.Run<Test>(\"DelayRunTest\", params)");
        }
    });
}

}  // namespace iCoreTests
