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

namespace {

constexpr std::uint32_t c_runLimitMs = 5000;
constexpr std::uint32_t c_deleteLimitMs = 45000;
constexpr std::uint32_t c_pollMs = 50;

// Every check runs in the constructor, on the object's own message thread.
class ThreadContextTest : public iCore::MsgObject {
public:
    ThreadContextTest(iCore::MsgThread& thread, std::atomic<std::int32_t>* done)
        : iCore::MsgObject(thread, NotOwned), m_done(done) {
        m_context = thread.CreateContext();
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

// The object is created and deleted on a message thread of its own; a failure there is kept
// and rethrown here, after the thread has stopped.
void ThreadContextTests() {
    iCoreTests::RunScenario([](iCoreTests::FirstFailure& failure) {
        iCore::MsgThread thread("TestThreadContext", Platform::Thread::Priority::BelowNormal, false, false);
        failure.Watch(thread);
        thread.Run();

        std::atomic<std::int32_t> done{0};
        std::atomic<ThreadContextTest*> object{nullptr};
        iCoreTests::PostToThread(thread, [&] { object = new ThreadContextTest(thread, &done); });
        const bool completed = iCoreTests::PollUntil([&] { return done.load() != 0; }, failure, c_runLimitMs, c_pollMs);

        std::atomic<std::int32_t> deleted{0};
        iCoreTests::PostToThread(thread, [&] {
            delete object.exchange(nullptr);
            deleted.exchange(1);
        });
        const bool gone = iCoreTests::PollUntil([&] { return deleted.load() != 0; }, failure, c_deleteLimitMs, c_pollMs);
        thread.Wait(0, true);
        TUT_ASSERT(gone && "Timeout");
        TUT_ASSERT(completed && "Timeout");
    });
}

}  // namespace UtilsTests
