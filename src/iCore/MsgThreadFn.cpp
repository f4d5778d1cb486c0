#include "iCore/MsgThreadFn.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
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

// What a blocked caller waits for. Finished is set whether the function ran or its task
// was dropped; the task's last reference may go on either thread, so the signal takes no
// side (a one-waiter handshake event would refuse a signal from its own waiter).
class BlockedCall {
public:
    void Finish(bool ran, std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finished) return;
        m_finished = true;
        m_ran = ran;
        m_error = std::move(error);
        m_cond.notify_all();
    }

    // Rethrows the function's exception; throws when the function was dropped unrun.
    void WaitAndReport(const MsgThread& thread) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_finished; });
        // Taken out: the exception then dies on this thread, whichever side lets go of the
        // call last (its count lives in the uninstrumented runtime, unseen by race checkers).
        if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
        if (!m_ran) {
            ESS::Throw<ESS::Exception>(
                ESS_LOCATION, "MsgThreadFnBlocked: thread " + thread.Name() + " stopped before running the function");
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_finished = false;
    bool m_ran = false;
    std::exception_ptr m_error;
};

// Runs the function for a blocked caller and releases the caller from its destructor, so a
// task that the thread deletes unrun at its stop releases it too.
class BlockedRunner : public MsgThread::AsyncTask {
public:
    BlockedRunner(const boost::function<void()>& fn, boost::shared_ptr<BlockedCall> call)
        : m_fn(fn), m_call(std::move(call)) {}
    ~BlockedRunner() override { m_call->Finish(false, nullptr); }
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
        m_call->Finish(true, std::move(error));
    }

private:
    boost::function<void()> m_fn;
    boost::shared_ptr<BlockedCall> m_call;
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
    auto call = boost::make_shared<BlockedCall>();
    thread.RunAsyncTask(boost::make_shared<BlockedRunner>(fn, call));
    call->WaitAndReport(thread);
}

void MsgThreadFnDelayed(MsgThread& thread, const boost::function<void()>& fn, int delayMs) {
    ESS_ASSERT(fn && delayMs > 0);
    // Refused here rather than in the start message, where it would reach the thread's
    // message processor instead of the caller.
    details::CheckTimerInterval(static_cast<std::uint32_t>(delayMs));
    new DelayedRunner(thread, fn, delayMs);  // owned by the thread; deletes itself after running
}

}  // namespace iCore
