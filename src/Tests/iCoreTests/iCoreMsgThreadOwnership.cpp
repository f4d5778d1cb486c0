#include "Tests/iCoreTests/iCoreMsgThreadOwnership.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>

#include "ESS/Raise.h"
#include "Platform/Sleep.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/AppEntry.h"
#include "Utils/ThreadContext.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadFn.h"

namespace {

// A scenario ends its thread by itself; a thread still running after this long fails the
// check and is stopped, instead of hanging the run.
constexpr std::int32_t c_endLimitMs = 20000;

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

void RunUntilThreadEnds(const std::function<void(iCore::MsgThread&)>& startUp, iCoreTests::FirstFailure& failure) {
    iCoreTests::RunUntilThreadEnds("test", startUp, failure, c_endLimitMs);
}

// The thread-owned object that is still alive when the loop ends is destroyed by the thread.
void DeleteByThread(iCoreTests::FirstFailure& failure) {
    std::int32_t destroyCounter = 0;
    RunUntilThreadEnds(
        [&destroyCounter](iCore::MsgThread& thread) {
            new X(thread, &destroyCounter);
            iCore::MsgThreadFnDelayed(thread, [&thread] { thread.Stop(); }, 1);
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

// A delayed run still pending when the thread stops is dropped, and the thread does not
// wait for its delay.
void StopBeforeTimer(iCoreTests::FirstFailure& failure) {
    auto b = std::make_shared<bool>(false);
    RunUntilThreadEnds(
        [b](iCore::MsgThread& thread) {
            std::unique_ptr<Utils::ThreadContext> context = thread.CreateContext();
            context->RunAsync([b] { *b = true; }, 120000);
            iCore::MsgThreadFn(thread, [&thread] { thread.Stop(); });
        },  // the context dies here: what it posted and has not started is skipped
        failure);
    TUT_ASSERT(*b == false);
}

// A delayed run executes on the thread, and a stop requested from inside it ends the loop.
void StopAfterTimer(iCoreTests::FirstFailure& failure) {
    auto b = std::make_shared<bool>(false);
    RunUntilThreadEnds(
        [b](iCore::MsgThread& thread) {
            iCore::MsgThreadFnDelayed(
                thread,
                [b, &thread] {
                    *b = true;
                    thread.Stop();
                },
                1);
        },
        failure);
    TUT_ASSERT(*b == true);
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
    RunScenario(StopBeforeTimer);
    RunScenario(StopAfterTimer);
}

}  // namespace iCoreTests
