#include "Tests/iCoreTests/iCoreStrongMsgExec.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Platform/Thread.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/AppEntry.h"
#include "Utils/IBasicInterface.h"
#include "Utils/ThreadRunFn.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgProcessor.h"
#include "iCore/MsgThread.h"

// A check on a message thread, in a destructor or on a plain thread: nothing may be thrown
// there, so a failure is kept for the checking thread and the scenario goes on to its end.
#define KEEP_CHECK(failure, cond) (failure).Guard([&] { TUT_ASSERT(cond); })

namespace {

// Both scenarios end their thread by themselves (the longest after about a second); one whose
// thread never stops fails after this long instead of hanging the run.
constexpr std::int32_t c_runLimitMs = 20000;
// How long the run thread waits for the message thread to give up its task reference.
constexpr std::uint32_t c_releaseLimitMs = 5000;

// Runs startUp on a message thread "Test" and returns once something on that thread has
// stopped it and both runner threads are joined.
template <class F>
void RunOnTestThread(iCoreTests::FirstFailure& failure, const F& startUp) {
    iCoreTests::RunUntilThreadEnds("Test", [&startUp](iCore::MsgThread&) { startUp(); }, failure, c_runLimitMs);
}

namespace IgnoredExec {

// The first message stops the thread; the function queued behind it runs only when it was
// handed over as a strong function, and then after the first message.
class X : public iCore::MsgObject {
public:
    X(iCoreTests::FirstFailure& failure, bool* flag, bool strong) : iCore::MsgObject(ThreadOwned) {
        auto pFirstMsgExecuted = std::make_shared<bool>(false);
        PostLambda([pFirstMsgExecuted, this] {
            *pFirstMsgExecuted = true;
            getMsgThread().Stop();
        });
        auto second = [&failure, pFirstMsgExecuted, flag] {
            KEEP_CHECK(failure, *pFirstMsgExecuted);
            *flag = true;
        };
        if (strong) {
            getMsgThread().RunStrong(boost::function<void()>(second));
        } else {
            PostLambda(second);
        }
    }
};

void Run(iCoreTests::FirstFailure& failure, bool strong) {
    bool flag = false;
    RunOnTestThread(failure, [&failure, &flag, strong] { new X(failure, &flag, strong); });  // thread-owned
    // A message behind the stop is never executed: its function must not have set the flag.
    if (strong) {
        TUT_ASSERT(flag);
    } else {
        TUT_ASSERT(!flag);
    }
}

}  // namespace IgnoredExec

namespace TaskDtorInWrongContext {

enum Flow : std::int32_t { fWaitExec = 0, fWaitDtor = 1, fCompleted = 2 };

// Executed once on the message thread; destroyed on whichever thread drops the last reference.
class Task : public iCore::MsgThread::AsyncTask {
public:
    Task(iCoreTests::FirstFailure& failure, bool* correctContext, std::atomic<std::int32_t>& flow)
        : m_failure(failure), m_correctContext(correctContext), m_flow(flow) {}

    void Execute() override {
        KEEP_CHECK(m_failure, !m_id);
        KEEP_CHECK(m_failure, m_flow == fWaitExec);
        m_flow = fWaitDtor;
        m_id = Platform::Thread::GetCurrentThreadID();
    }

    ~Task() override {
        KEEP_CHECK(m_failure, m_id);
        KEEP_CHECK(m_failure, m_flow == fWaitDtor);
        m_flow = fCompleted;
        *m_correctContext = m_id && *m_id == Platform::Thread::GetCurrentThreadID();
    }

private:
    iCoreTests::FirstFailure& m_failure;
    bool* m_correctContext;
    // Written here on two threads; read by the final check of X, which nothing else orders.
    std::atomic<std::int32_t>& m_flow;
    boost::optional<Platform::ThreadId> m_id;  // the thread that executed the task
};

class X : public iCore::MsgObject {
public:
    X(iCoreTests::FirstFailure& failure, bool* correctContext, bool correctOrder)
        : iCore::MsgObject(ThreadOwned),
          m_failure(failure),
          m_correctContext(correctContext),
          m_correctOrder(correctOrder) {
        PostLambda([this] { Start(); });
    }

    // Waits for the run thread, which has ended long before (its wait is bounded).
    ~X() override { m_runThread.reset(); }

private:
    void Start() {
        m_runThread = Utils::ThreadRunFn([this] { m_failure.Guard([this] { RunThreadBody(); }); }, "");
        PostLambda([this] {
            RunDelayed(
                [this] {
                    KEEP_CHECK(m_failure, m_flow == fCompleted);
                    getMsgThread().Stop();
                },
                1000, false);
        });
    }

    // On the run thread "ThreadRunFn".
    void RunThreadBody() {
        boost::shared_ptr<Task> task(new Task(m_failure, m_correctContext, m_flow));
        getMsgThread().RunAsyncTask(task);
        if (!m_correctOrder) {
            // Holds the task until the message thread has executed it and let go of it, so
            // that the last reference, and the destruction, are this thread's.
            const bool released =
                iCoreTests::PollUntil([&task] { return task.use_count() == 1; }, m_failure, c_releaseLimitMs, 1);
            KEEP_CHECK(m_failure, released);
        }
    }

    iCoreTests::FirstFailure& m_failure;
    bool* m_correctContext;
    std::unique_ptr<Utils::IVirtualDestroy> m_runThread;
    std::atomic<std::int32_t> m_flow{fWaitExec};
    bool m_correctOrder;
};

void Run(iCoreTests::FirstFailure& failure, bool correctOrder) {
    bool correctContext = false;
    RunOnTestThread(failure, [&failure, &correctContext, correctOrder] {
        new X(failure, &correctContext, correctOrder);  // thread-owned
    });
    // Held back by the run thread, the task can only end there. In the other order the
    // race between the two releases is allowed either way.
    if (!correctOrder) TUT_ASSERT(!correctContext);
}

}  // namespace TaskDtorInWrongContext

// Every variant: the plain message and the strong function behind a stop, a task destroyed
// on the message thread and one destroyed on the thread that made it. Prints nothing.
int StrongEntry(const Utils::ArgStringList&) {
    iCoreTests::RunScenario([](iCoreTests::FirstFailure& failure) { IgnoredExec::Run(failure, false); });
    iCoreTests::RunScenario([](iCoreTests::FirstFailure& failure) { IgnoredExec::Run(failure, true); });
    iCoreTests::RunScenario([](iCoreTests::FirstFailure& failure) { TaskDtorInWrongContext::Run(failure, false); });
    iCoreTests::RunScenario([](iCoreTests::FirstFailure& failure) { TaskDtorInWrongContext::Run(failure, true); });
    return 0;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("iCoreStrong", StrongEntry, true);

}  // namespace

namespace iCoreTests {

void StrongExecTest() {
    RunScenario([](FirstFailure& failure) { IgnoredExec::Run(failure, true); });
}

}  // namespace iCoreTests
