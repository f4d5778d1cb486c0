// The "ThreadContext" suite: a context made for a message thread, used on that thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/ThreadContext.h"
#include "Utils/TimerBase.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/ThreadRunner.h"

namespace {

constexpr int c_runTimeoutMs = 5000;
constexpr int c_createTimeoutMs = 45000;
constexpr int c_pollMs = 50;

// Every check runs in the constructor, on the object's own message thread.
class ThreadContextTest : public iCore::MsgObject {
public:
    ThreadContextTest(iCore::IThreadRunner& runner, int /*param*/)
        : iCore::MsgObject(runner.GetThread(), NotOwned), m_done(&runner.DoneFlag()) {
        m_context = runner.GetThread().CreateContext();
        m_testValue = 0;

        int value = 0;
        m_context->RunSync([&value] { value = 1; }, 0xFFFFFFFF);
        TUT_ASSERT(value == 1);

        TestContextAsync(1);
        // Queued behind this constructor, which still runs on the thread.
        TUT_ASSERT(m_testValue == 0);
        TestContextAsync(0);

        // Both queued tasks are dropped when the thread reaches them: neither runs (the
        // second would fail its own check).
        m_context.reset();
        m_done->exchange(1);
    }
    ~ThreadContextTest() override {}

private:
    void TestContextAsync(int value) {
        m_context->RunAsync(
            [this, value] {
                m_testValue = value;
                Utils::TimerTicks timer;
                timer.Start();
                while (timer.Elapsed() < 1000) {
                }
                TUT_ASSERT(m_testValue == 1);
                m_testValue = 0;
            },
            0);
    }

    std::atomic<std::int32_t>* m_done;
    std::unique_ptr<Utils::ThreadContext> m_context;
    int m_testValue = 0;
};

}  // namespace

namespace UtilsTests {

// The object is created and deleted on an object runner's thread; a failure there is kept
// and rethrown here, after the thread has stopped.
void ThreadContextTests() {
    iCoreTests::RunScenario([](iCoreTests::FirstFailure& failure) {
        iCore::ThreadRunner tests(c_runTimeoutMs);
        tests.SetPriority(Platform::Thread::Priority::BelowNormal);
        tests.SetCreateTimeoutMs(c_createTimeoutMs);
        iCoreTests::KeepFailureEvents events(failure);
        int p = 0;
        const bool completed = tests.Run<ThreadContextTest>("TestThreadContext", p, &events, c_pollMs);
        if (!completed && !failure.Failed()) {
            ESS::Throw<ESS::TutException>(ESS_LOCATION, "tests.Run<ThreadContextTest>(\"TestThreadContext\", p ) && \"Timeout\"");
        }
    });
}

}  // namespace UtilsTests
