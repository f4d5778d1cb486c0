#include "Tests/iCoreTests/TestUtils.h"

#include <boost/make_shared.hpp>

#include "ESS/Raise.h"
#include "Platform/Sleep.h"
#include "TestFw2/Check.h"
#include "Utils/TimerBase.h"
#include "iCore/MsgThread.h"
#include "iCore/ThreadRunnerFunc.h"

namespace iCoreTests {

void TestProcess::Run() {
    Utils::TimerTicks timer;
    timer.Start();
    // The limit is tested before every sleep, so IsDone is never called after it passed.
    while (m_timeLimitMs == 0 || timer.Elapsed() < static_cast<std::uint32_t>(m_timeLimitMs)) {
        Platform::SleepMs(20);
        if (IsDone()) return;
    }
    if (FailOnTimeout()) ESS::Throw<ESS::TutException>(ESS_LOCATION, "0 && \"Wait fail!\"");
}

void FirstFailure::Watch(iCore::MsgThread& thread) { thread.Processor().AddErrorHook(this); }

void FirstFailure::Guard(const std::function<void()>& fn) noexcept {
    try {
        fn();
    } catch (...) {
        KeepCurrent();
    }
}

void FirstFailure::KeepCurrent() noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_first) m_first = std::current_exception();
}

bool FirstFailure::Failed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<bool>(m_first);
}

void FirstFailure::RethrowIfFailed() {
    std::exception_ptr first;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = m_first;
    }
    // The kept exception already went through the exception hooks when it was raised.
    if (first) std::rethrow_exception(first);
}

// Called inside the processor's catch: the exception in flight is the one to keep.
void FirstFailure::OnMsgException(const std::exception&, iCore::MsgBase*, bool& handled) {
    KeepCurrent();
    handled = true;
}

// Called inside the processor's catch, through the runner's error hook.
void KeepFailureEvents::OnMsgException(iCore::IThreadRunner& runner, const std::exception&, bool& handled) {
    m_failure.KeepCurrent();
    handled = true;
    runner.DoneFlag() = 1;
}

namespace {

// Keeps a failure of the thread's messages and ends the thread, which otherwise only the
// scenario itself would end.
class StopOnFailure : public iCore::IMsgProcessorErrorHook, public Utils::SafeRefServer {
public:
    StopOnFailure(FirstFailure& failure, iCore::MsgThread& thread) : m_failure(failure), m_thread(thread) {}
    void OnMsgException(const std::exception& e, iCore::MsgBase* pMsg, bool& handled) override {
        m_failure.OnMsgException(e, pMsg, handled);
        m_thread.Stop();
    }

private:
    FirstFailure& m_failure;
    iCore::MsgThread& m_thread;
};

}  // namespace

void RunUntilThreadEnds(const std::string& name, const std::function<void(iCore::MsgThread&)>& startUp,
                        FirstFailure& failure, std::int32_t limitMs) {
    iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, name);
    profile.m_priority = Platform::Thread::Priority::BelowNormal;
    profile.m_createTimeoutMs = 0;
    profile.m_runTimeoutMs = limitMs;
    profile.m_anyThreadWait = false;
    std::unique_ptr<StopOnFailure> hook;  // outlives the runner, and with it the thread
    iCore::MsgThread* pThread = nullptr;
    iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread& thread) {
        pThread = &thread;
        hook = std::make_unique<StopOnFailure>(failure, thread);
        thread.Processor().AddErrorHook(hook.get());
        startUp(thread);
    });
    if (!runner.JoinThread()) {
        pThread->Stop();  // the runner's destruction then waits for the thread's end
        ESS::Throw<ESS::TutException>(ESS_LOCATION, "0 && \"Timeout\"");
    }
}

namespace {

class FnTask : public iCore::MsgThread::AsyncTask {
public:
    explicit FnTask(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void Execute() override { m_fn(); }

private:
    std::function<void()> m_fn;
};

}  // namespace

void PostToThread(iCore::MsgThread& thread, std::function<void()> fn) {
    thread.RunAsyncTask(boost::make_shared<FnTask>(std::move(fn)));
}

void WaitForMsgCount(const iCore::MsgThread& thread, int count, std::uint32_t timeoutMs, const FirstFailure& failure) {
    Utils::TimerTicks timer;
    timer.Start();
    for (;;) {
        Platform::SleepMs(50);
        iCore::MsgThread::Stats stats;
        if (thread.GetStatsIfIdle(stats) && stats.msgProcessed >= count) return;
        if (failure.Failed()) return;
        TUT_ASSERT(thread.IsRunning());
        if (timer.Elapsed() >= timeoutMs) ESS::Throw<ESS::TutException>(ESS_LOCATION, "0 && \"Timeout\"");
    }
}

bool PollUntil(const std::function<bool()>& cond, const FirstFailure& failure, std::uint32_t limitMs,
               std::uint32_t pollMs) {
    Utils::TimerTicks timer;
    timer.Start();
    for (;;) {
        if (cond()) return true;
        if (failure.Failed() || timer.Elapsed() >= limitMs) return false;
        Platform::SleepMs(pollMs);
    }
}

void RunScenario(const std::function<void(FirstFailure& failure)>& scenario) {
    FirstFailure failure;
    failure.Guard([&] { scenario(failure); });
    failure.RethrowIfFailed();
}

}  // namespace iCoreTests
