#include "Tests/iCoreTests/iCoreDelayRunTest.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "Platform/Timing.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"

namespace {

// The hosted object's run is expected to end a little over 500 ms after it was created.
constexpr std::uint32_t c_runLimitMs = 10000;
constexpr std::uint32_t c_pollMs = 50;

// What a hosted object sees of its host.
class IThreadRunner {
public:
    virtual iCore::MsgThread& getThread() = 0;
    // The object stores 1 here when its run is complete.
    virtual std::atomic<std::int32_t>* CompletionFlag() = 0;

protected:
    ~IThreadRunner() = default;
};

// Hosts one object on a message thread of its own: creates the thread and the object on
// it, polls the object's completion flag, then deletes the object on its thread and ends
// the thread. Run is true when the flag came up within the limit.
class ObjectHost : public IThreadRunner {
public:
    explicit ObjectHost(iCoreTests::FirstFailure& failure) : m_failure(failure) {}

    template <class T, class Params>
    bool Run(const std::string& name, Params& params) {
        m_completed.exchange(0);
        iCore::MsgThread thread(name, Platform::Thread::Priority::BelowNormal, true, true);
        m_failure.Watch(thread);
        m_pThread = &thread;
        T* pObject = nullptr;  // touched on the thread only
        iCoreTests::PostToThread(thread, [&] { pObject = new T(*this, params); });
        const bool completed =
            iCoreTests::PollUntil([this] { return m_completed.load() != 0; }, m_failure, c_runLimitMs, c_pollMs);
        // Queued behind the creation, so it finds the object even when the run timed out.
        iCoreTests::PostToThread(thread, [&] {
            delete pObject;
            thread.Stop();
        });
        thread.Wait(0, false);
        m_pThread = nullptr;
        return completed;
    }

    iCore::MsgThread& getThread() override { return *m_pThread; }
    std::atomic<std::int32_t>* CompletionFlag() override { return &m_completed; }

private:
    iCoreTests::FirstFailure& m_failure;
    iCore::MsgThread* m_pThread = nullptr;
    std::atomic<std::int32_t> m_completed{0};
};

class Test : public iCore::MsgObject {
public:
    Test(IThreadRunner& runner, int& /*params*/) : iCore::MsgObject(runner.getThread(), NotOwned), m_runner(runner) {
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
        if (m_count == m_total) m_runner.CompletionFlag()->exchange(1);
    }

    IThreadRunner& m_runner;
    int m_count = 0;
    int m_total = 10;
};

}  // namespace

namespace iCoreTests {

void iCoreDelayRunTest() {
    RunScenario([](FirstFailure& failure) {
        ObjectHost test(failure);
        int params = 0;  // the object ignores it
        TUT_ASSERT(test.Run<Test>("DelayRunTest", params));
    });
}

}  // namespace iCoreTests
