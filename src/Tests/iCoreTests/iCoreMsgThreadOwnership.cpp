#include "Tests/iCoreTests/iCoreMsgThreadOwnership.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>

#include "ESS/Raise.h"
#include "Platform/Sleep.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/AppEntry.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"

namespace {

// A scenario ends its thread by itself; a thread still running after this long fails the
// check and is stopped, instead of hanging the run.
constexpr std::uint32_t c_endLimitMs = 20000;

class X : public iCore::MsgObject {
public:
    X(iCore::MsgThread& thread, std::int32_t* destroyCounter)
        : iCore::MsgObject(thread, ThreadOwned), m_destroyCounter(destroyCounter) {}

    ~X() override {
        ++*m_destroyCounter;
        if (m_stopThreadOnDestroy) getMsgThread().Stop();
    }

    void StopThreadOnDestroy() { m_stopThreadOnDestroy = true; }

private:
    std::int32_t* m_destroyCounter;
    bool m_stopThreadOnDestroy = false;
};

// A message thread "test" that runs startUp on itself, then is left to end by itself; returns
// after it has ended and been joined. Failures on the thread go to `failure`.
void RunUntilThreadEnds(const std::function<void(iCore::MsgThread&)>& startUp, iCoreTests::FirstFailure& failure) {
    iCore::MsgThread thread("test", Platform::Thread::Priority::BelowNormal, false, false);
    failure.Watch(thread);
    thread.Run();
    std::atomic<std::int32_t> started{0};
    iCoreTests::PostToThread(thread, [&thread, &startUp, &started] {
        startUp(thread);
        started.exchange(1);
    });
    // The system thread's body has finished (MsgThread's own State is the loop's state).
    const Platform::Thread& system = thread;
    if (!iCoreTests::PollUntil([&] { return system.State() == 2; }, failure, c_endLimitMs, 1)) {
        thread.Wait(0, true);
        ESS::Throw<ESS::TutException>(ESS_LOCATION, "0 && \"Timeout\"");
    }
    thread.Wait(0, false);
    TUT_ASSERT(started == 1);
}

// The thread-owned object that is still alive when the loop ends is destroyed by the thread.
// (The stop comes through the queue; a 1 ms delayed run takes its place once timers exist.)
void DeleteByThread(iCoreTests::FirstFailure& failure) {
    std::int32_t destroyCounter = 0;
    RunUntilThreadEnds(
        [&destroyCounter](iCore::MsgThread& thread) {
            new X(thread, &destroyCounter);
            thread.RunStrong([&thread] { thread.Stop(); });
        },
        failure);
    TUT_ASSERT(destroyCounter == 1);
}

// An asynchronous deletion takes the object off the thread's list: the ending thread must
// not destroy it again.
void SelfDelete(iCoreTests::FirstFailure& failure) {
    std::int32_t destroyCounter = 0;
    RunUntilThreadEnds(
        [&destroyCounter](iCore::MsgThread& thread) {
            X* x = new X(thread, &destroyCounter);
            x->AsyncDelete();
            x->StopThreadOnDestroy();
        },
        failure);
    TUT_ASSERT(destroyCounter == 1);
}

int ThreadOwnershipEntry(const Utils::ArgStringList&) {
    iCoreTests::ThreadOwnershipTests();
    std::cout << "done" << std::endl;
    return 0;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("iCoreThreadOwnershipTests", ThreadOwnershipEntry, true);

}  // namespace

namespace iCoreTests {

void ThreadOwnershipTests() {
    RunScenario(DeleteByThread);
    RunScenario(SelfDelete);
}

}  // namespace iCoreTests
