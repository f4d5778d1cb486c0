#include "iCore/MsgThreadFn.h"

#include <cstdint>
#include <exception>
#include <utility>

#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "Platform/WaitForever.h"
#include "Utils/CallOutcome.h"
#include "Utils/FuncRAII.h"
#include "Utils/SafeRef.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgTimer.h"

namespace iCore {

namespace {

class Runner : public MsgThread::AsyncTask {
public:
    explicit Runner(const boost::function<void()>& fn) : m_fn(fn) {}
    void Execute() override { m_fn(); }

private:
    boost::function<void()> m_fn;
};

// Runs the function for a blocked caller and settles the caller's outcome, with the
// function's exception; a task that the thread deletes unrun at its stop settles it as
// dropped from its destructor.
class BlockedRunner : public MsgThread::AsyncTask {
public:
    BlockedRunner(const boost::function<void()>& fn, boost::shared_ptr<Utils::CallOutcome> outcome)
        : m_fn(fn), m_outcome(std::move(outcome)) {}
    ~BlockedRunner() override { m_outcome->Settle(Utils::CallOutcome::State::Dropped); }
    BlockedRunner(const BlockedRunner&) = delete;
    BlockedRunner& operator=(const BlockedRunner&) = delete;

    void Execute() override {
        std::exception_ptr error;
        try {
            m_fn();
        } catch (...) {
            // Carried to the caller: the failure is the caller's to handle, not the thread's.
            error = std::current_exception();
        }
        m_outcome->Settle(Utils::CallOutcome::State::Ran, std::move(error));
    }

private:
    boost::function<void()> m_fn;
    boost::shared_ptr<Utils::CallOutcome> m_outcome;
};

// Runs a function once after a delay on its thread, then deletes itself. Owned by the
// thread, which destroys it unrun when its loop ends first.
class DelayedRunner : public MsgObject {
public:
    DelayedRunner(MsgThread& thread, const boost::function<void()>& fn, int delayMs)
        : MsgObject(thread, ThreadOwned), m_timer(this, &DelayedRunner::OnTimer), m_fn(fn) {
        // Counted from when this message runs, behind what is queued already.
        using StartMsg = MsgParam<DelayedRunner*, void (DelayedRunner::*)(int), int>;
        PutMsgToThread(new StartMsg(this, &DelayedRunner::Start, delayMs, false), false);
    }

private:
    void Start(int delayMs) { m_timer.Start(static_cast<std::uint32_t>(delayMs), false); }

    void OnTimer(MsgTimerT<int>* /*pTimer*/) {
        Utils::FuncRAII deleteAfter([this] { AsyncDelete(); });  // also when m_fn throws
        m_fn();
    }

    MsgTimerT<int> m_timer;
    boost::function<void()> m_fn;
};

}  // namespace

void MsgThreadFn(MsgThread& thread, const boost::function<void()>& fn) {
    ESS_ASSERT(fn);
    thread.RunAsyncTask(boost::make_shared<Runner>(fn));
}

void MsgThreadFnBlocked(MsgThread& thread, const boost::function<void()>& fn) {
    ESS_ASSERT(fn);
    if (thread.InCurrentThreadContext()) {
        fn();
        return;
    }
    // Counted while the call lasts: the thread object must not go while a caller waits on it.
    Utils::SafeRef<MsgThread> ref(&thread);
    auto outcome = boost::make_shared<Utils::CallOutcome>();
    thread.RunAsyncTask(boost::make_shared<BlockedRunner>(fn, outcome));
    const Utils::CallOutcome::State state = outcome->Wait(Platform::c_waitForever);
    if (std::exception_ptr error = outcome->TakeError()) std::rethrow_exception(error);
    if (state == Utils::CallOutcome::State::Dropped) {
        ESS::Throw<ESS::Exception>(
            ESS_LOCATION, "MsgThreadFnBlocked: thread " + thread.Name() + " stopped before running the function");
    }
}

void MsgThreadFnDelayed(MsgThread& thread, const boost::function<void()>& fn, int delayMs) {
    ESS_ASSERT(fn && delayMs > 0);
    // Refused here rather than in the start message, where it would reach the thread's
    // message processor instead of the caller.
    details::CheckTimerInterval(static_cast<std::uint32_t>(delayMs));
    new DelayedRunner(thread, fn, delayMs);  // owned by the thread; deletes itself after running
}

}  // namespace iCore
