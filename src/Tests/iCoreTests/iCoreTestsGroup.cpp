// Registers the "/iCore/" self-check group. Rows join the registration as their checks are
// built, in the group's table order: CreateDestroyMsgThread, SimpleMsgTest, ParamMsgTest,
// Benchmarks, SynchronSendingMsgTest, TimerTest, TimerAdvancedTest, TimerExTest, AsyncTests,
// DelayRunTest, RunThreadRunnerFuncTest, ThreadOwnershipTests, StrongExecTest, LifetimeCases,
// Fiber.

#include <cstdint>

#include "Platform/Sleep.h"
#include "TestFw2/TestFwStorage.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Tests/iCoreTests/ThreadRunnerFuncTest.h"
#include "Tests/iCoreTests/iCoreBenchmarks.h"
#include "Tests/iCoreTests/iCoreAsyncTests.h"
#include "Tests/iCoreTests/iCoreDelayRunTest.h"
#include "Tests/iCoreTests/iCoreFiberTests.h"
#include "Tests/iCoreTests/iCoreLifetimeCases.h"
#include "Tests/iCoreTests/iCoreMsgThreadOwnership.h"
#include "Tests/iCoreTests/iCoreSimpleMsgTest.h"
#include "Tests/iCoreTests/iCoreStrongMsgExec.h"
#include "Tests/iCoreTests/iCoreSynchronSendingMsgTest.h"
#include "Tests/iCoreTests/iCoreTimerExTest.h"
#include "Tests/iCoreTests/iCoreTimerTest.h"
#include "Tests/iCoreTests/iCoreTimerTestAdvanced.h"
#include "Utils/DelayInit.h"
#include "iCore/MsgThread.h"

namespace {

constexpr std::int32_t c_groupOrder = -97;

// A thread that is never started must be destroyable: nothing to stop or join, and its
// construction undone completely.
void CreateDestroyMsgThreadTest() {
    iCoreTests::RunScenario([](iCoreTests::FirstFailure&) {
        iCore::MsgThread thread("CreateDestroyMsgThreadTest", Platform::Thread::Priority::Normal, false, false);
        Platform::SleepMs(100);
    });
}

void Add(const char* name, TestFw2::Test::Fn fn) { TestFw2::Test::Register({nullptr, "/iCore/", name, fn, c_groupOrder}); }

void RegisterICoreTestsGroup() {
    Add("CreateDestroyMsgThread", CreateDestroyMsgThreadTest);
    Add("SimpleMsgTest", iCoreTests::iCoreSimpleMsgTest);
    Add("ParamMsgTest", iCoreTests::iCoreParamMsgTest);
    Add("Benchmarks", iCoreTests::BenchmarksTest);
    Add("SynchronSendingMsgTest", iCoreTests::iCoreSynchronSendingMsgTest);
    Add("TimerTest", iCoreTests::TimerTest);
    Add("TimerAdvancedTest", iCoreTests::iCoreTimerAdvancedTest);
    Add("TimerExTest", iCoreTests::TimerExTest);
    Add("AsyncTests", iCoreTests::AsyncTests);
    Add("DelayRunTest", iCoreTests::iCoreDelayRunTest);
    Add("RunThreadRunnerFuncTest", iCoreTests::RunThreadRunnerFuncTest);
    Add("ThreadOwnershipTests", iCoreTests::ThreadOwnershipTests);
    Add("StrongExecTest", iCoreTests::StrongExecTest);
    Add("LifetimeCases", iCoreTests::LifetimeCasesTest);
    Add("Fiber", [] { iCoreTests::FiberTests(true); });
}

const Utils::DelayInit::Functor g_groupRegistration(RegisterICoreTestsGroup, "iCoreTestsGroup registration", 0);

}  // namespace
