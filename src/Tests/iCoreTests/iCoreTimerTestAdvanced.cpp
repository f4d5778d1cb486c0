#include "Tests/iCoreTests/iCoreTimerTestAdvanced.h"

#include <atomic>
#include <cstdint>

#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/ManagedList.h"
#include "Utils/Random.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgTimer.h"

namespace {

constexpr std::int32_t CEVENT1 = 101;
constexpr std::int32_t CEVENT2 = 102;

constexpr std::int32_t c_timeLimitMs = 400;
constexpr int c_threadCount = 10;
constexpr int c_objectsPerThread = 2;

// One chain: a single shot whose handler rebinds the timer to the next handler, moves the
// tag on and starts it again, four handlers in a row. Built on the checking thread while
// the object's thread already runs; every handler runs on the object's thread.
class TimerManipulator : public iCore::MsgObject {
public:
    TimerManipulator(iCore::MsgThread& thread, std::uint32_t seed) : iCore::MsgObject(thread, NotOwned) {
        m_timer.InitOwner(this);
        m_timer.BindEvent(this, &TimerManipulator::OnTimerStart);
        m_start.exchange(0);
        m_finished.exchange(0);
        m_val.exchange(0);
        m_random = Utils::Random(seed);
        m_timer.setTag(100);
        m_timer.Start(50, false);
    }

    bool Finished() const { return m_finished.load() != 0; }

private:
    using Timer = iCore::MsgTimerT<int>;

    // A fired single shot is inactive inside its handler: it may be rebound and started
    // again without a stop.
    void OnTimerStart(Timer*) {
        m_start.exchange(1);
        m_timer.BindEvent(this, &TimerManipulator::OnTimerEvent1);
        ChangeTag(100, 101);
        StartNext();
    }

    void OnTimerEvent1(Timer*) {
        TUT_ASSERT(m_start);
        m_val.exchange(CEVENT1);
        m_timer.BindEvent(this, &TimerManipulator::OnTimerEvent2);
        ChangeTag(101, 102);
        StartNext();
    }

    void OnTimerEvent2(Timer*) {
        TUT_ASSERT(m_val == CEVENT1);
        m_val.exchange(CEVENT2);
        m_timer.BindEvent(this, &TimerManipulator::OnTimerFinish);
        ChangeTag(102, 199);
        StartNext();
    }

    void OnTimerFinish(Timer*) {
        TUT_ASSERT(m_val == CEVENT2);
        AsyncSetReadyForDeleteFlag(&m_finished);
    }

    // The tag set before a start must survive the firing and the rebinding.
    void ChangeTag(int oldTag, int newTag) {
        TUT_ASSERT(m_timer.getTag() == oldTag);
        m_timer.setTag(newTag);
    }

    void StartNext() { m_timer.Start(25 + m_random.Next(25), false); }

    Timer m_timer;
    std::atomic<std::int32_t> m_start{0};
    std::atomic<std::int32_t> m_finished{0};
    std::atomic<std::int32_t> m_val{0};
    Utils::Random m_random;
};

class ThreadWithObjs {
public:
    ThreadWithObjs(Platform::Thread::Priority priority, std::uint32_t seed, iCoreTests::FirstFailure& failure)
        : m_thread("ThreadWithObjs", priority, true, true), m_objs(true, false, c_objectsPerThread) {
        failure.Watch(m_thread);
        Utils::Random random(seed);
        for (int i = 0; i < c_objectsPerThread; ++i) {
            m_objs.Add(new TimerManipulator(m_thread, random.Next(0xFFFFFFFF)));
        }
    }

    // Finished chains have nothing armed or queued and may go from this thread while their
    // thread runs. An unfinished one may be inside a handler or have its next event on the
    // way: its thread stops first, so that nothing runs while the objects go.
    ~ThreadWithObjs() {
        if (!AllFinished()) m_thread.Wait(0, true);
    }

    ThreadWithObjs(const ThreadWithObjs&) = delete;
    ThreadWithObjs& operator=(const ThreadWithObjs&) = delete;

    bool AllFinished() const {
        for (std::size_t i = 0; i < m_objs.Size(); ++i) {
            if (!m_objs[i]->Finished()) return false;
        }
        return true;
    }

private:
    iCore::MsgThread m_thread;
    Utils::ManagedList<TimerManipulator> m_objs;  // destroyed before the thread
};

class TimerAdvancedTest : public iCoreTests::TestProcess {
public:
    explicit TimerAdvancedTest(iCoreTests::FirstFailure& failure)
        : iCoreTests::TestProcess(c_timeLimitMs), m_threads(true, false, c_threadCount) {
        Utils::Random random;
        for (int i = 0; i < c_threadCount; ++i) {
            const std::uint32_t seed = random.Next(0xFFFFFFFF);
            m_threads.Add(new ThreadWithObjs(Platform::Thread::Priority::BelowNormal, seed, failure));
        }
    }

private:
    bool IsDone() override {
        for (std::size_t i = 0; i < m_threads.Size(); ++i) {
            if (!m_threads[i]->AllFinished()) return false;
        }
        return true;
    }

    Utils::ManagedList<ThreadWithObjs> m_threads;
};

}  // namespace

namespace iCoreTests {

void iCoreTimerAdvancedTest() {
    RunScenario([](FirstFailure& failure) {
        TimerAdvancedTest test(failure);
        test.Run();
    });
}

}  // namespace iCoreTests
