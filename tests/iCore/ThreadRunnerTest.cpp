/*
 * Runs a Probe under ThreadRunner and checks the result of Run together with the events an
 * observer receives. A Plan selects whether the Probe finishes, keeps the run alive, hangs, throws
 * or stops its thread, and collects the counters of what happened. Run returns true once DoneFlag
 * is set to 1, and false after a time-out, a failed constructor or a thread that stopped first.
 * Plan and Observer are shared with the runner's thread, so they are declared before the runner
 * and read after Run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Platform/AbortProcess.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgTimer.h"
#include "iCore/ThreadRunner.h"

namespace {

using iCore::IThreadRunner;
using iCore::ThreadRunner;

// What an object under run does; its counters are read after Run returned.
struct Plan {
    enum Kind { DoneAtOnce, DoneAfterKeepAlives, NeverDone, ThrowInConstructor, StopOwnThread, ThrowInMessage };
    Kind kind = DoneAtOnce;
    bool threadOwned = false;
    std::atomic<int> constructed{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> destroyedOnItsThread{0};
    std::atomic<int> ticks{0};
};

class Probe : public iCore::MsgObject {
public:
    Probe(IThreadRunner& runner, Plan& plan)
        : MsgObject(runner.GetThread(), plan.threadOwned ? ThreadOwned : NotOwned),
          m_runner(runner),
          m_plan(plan),
          m_timer(this, &Probe::OnTick) {
        // Thrown before the constructed count rises, and a constructor that throws gets no
        // destructor call, so constructed and destroyed both stay 0.
        if (plan.kind == Plan::ThrowInConstructor) throw std::runtime_error("no probe");
        plan.constructed.fetch_add(1);
        switch (plan.kind) {
            case Plan::DoneAtOnce:
                // Raised while the object is still being constructed; Run must count this as done
                // too.
                runner.DoneFlag() = 1;
                break;
            case Plan::DoneAfterKeepAlives:
                // 20 ticks of 100 ms take about 2000 ms, well over the 800 ms time-out of this
                // case, while the gap between two KeepAlive calls stays far below it.
                m_timer.Start(100, true);
                break;
            case Plan::StopOwnThread:
                // Posted, so the thread stops after the object is fully made; the run then counts
                // as stopped, not as a failed creation.
                PostLambda([this] { getMsgThread().Stop(); });
                break;
            case Plan::ThrowInMessage:
                PostLambda([] { throw std::runtime_error("probe failed"); });
                break;
            // NeverDone lands here and does nothing, which leaves the time-out to end the run.
            default:
                break;
        }
    }
    ~Probe() override {
        m_plan.destroyed.fetch_add(1);
        if (getMsgThread().InCurrentThreadContext()) m_plan.destroyedOnItsThread.fetch_add(1);
    }

private:
    // Keeps the run alive well past its time-out, then finishes.
    void OnTick(iCore::MsgTimerT<int>* /*pTimer*/) {
        m_runner.KeepAlive();
        // fetch_add returns the old value, so the twentieth tick gives 19 + 1 == 20. The test
        // expects exactly 20 ticks, so the run has to end before the next one is handled.
        if (m_plan.ticks.fetch_add(1) + 1 == 20) m_runner.DoneFlag() = 1;
    }

    IThreadRunner& m_runner;
    Plan& m_plan;
    iCore::MsgTimerT<int> m_timer;
};

// Counts what the runner reports; handles message exceptions and may end the run on them.
class Observer : public iCore::IThreadRunnerEvents {
public:
    void OnCreateFailed(IThreadRunner&) override { m_createFailed.fetch_add(1); }
    void OnTimeout(IThreadRunner&) override { m_timeouts.fetch_add(1); }
    void OnThreadStopped(IThreadRunner&) override { m_stopped.fetch_add(1); }
    void OnMsgException(IThreadRunner& runner, const std::exception& e, bool& handled) override {
        m_lastException = e.what();
        m_exceptions.fetch_add(1);
        // Handling an exception does not finish the run; for that DoneFlag is set as well, and Run
        // then returns true.
        handled = true;
        if (m_endRunOnException) runner.DoneFlag() = 1;
    }

    bool m_endRunOnException = false;
    std::atomic<int> m_createFailed{0};
    std::atomic<int> m_timeouts{0};
    std::atomic<int> m_stopped{0};
    std::atomic<int> m_exceptions{0};
    std::string m_lastException;  // written on the runner's thread, read after Run
};

TEST(ThreadRunnerTest, OutcomeOfARunFollowsWhatTheObjectDoes) {
    struct Case {
        const char* name;
        Plan::Kind kind;
        bool threadOwned;
        int runTimeoutMs;
        bool endRunOnException;
        bool result;
        int timeouts, stopped, createFailed, exceptions;
        int destroyedOnItsThread;
    };
    // The numbers after the result are timeouts, stopped, createFailed, exceptions and
    // destroyedOnItsThread. A throwing constructor is reported twice, as a failed creation and as
    // an exception, and leaves no finished Probe to destroy, hence 1, 1, 0.
    const Case cases[] = {
        {"done in its constructor", Plan::DoneAtOnce, false, 40000, false, true, 0, 0, 0, 0, 1},
        {"thread-owned, done in its constructor", Plan::DoneAtOnce, true, 40000, false, true, 0, 0, 0, 0, 1},
        {"kept alive past the time-out, then done", Plan::DoneAfterKeepAlives, false, 800, false, true, 0, 0, 0, 0, 1},
        {"never done", Plan::NeverDone, false, 800, false, false, 1, 0, 0, 0, 1},
        {"constructor throws", Plan::ThrowInConstructor, false, 40000, false, false, 0, 0, 1, 1, 0},
        {"stops its own thread", Plan::StopOwnThread, false, 0, false, false, 0, 1, 0, 0, 1},
        {"thread-owned, stops its own thread", Plan::StopOwnThread, true, 0, false, false, 0, 1, 0, 0, 1},
        {"an exception the observer turns into the end", Plan::ThrowInMessage, false, 40000, true, true, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, because its counters only ever grow.
        Plan plan;
        plan.kind = c.kind;
        plan.threadOwned = c.threadOwned;
        Observer observer;
        observer.m_endRunOnException = c.endRunOnException;
        ThreadRunner runner(c.runTimeoutMs);
        EXPECT_EQ(runner.Run<Probe>("Probe", plan, &observer, 50), c.result);
        EXPECT_EQ(observer.m_timeouts.load(), c.timeouts);
        EXPECT_EQ(observer.m_stopped.load(), c.stopped);
        EXPECT_EQ(observer.m_createFailed.load(), c.createFailed);
        EXPECT_EQ(observer.m_exceptions.load(), c.exceptions);
        // Made at most once and always destroyed, once and on its own thread.
        EXPECT_EQ(plan.destroyed.load(), plan.constructed.load());
        // The expected 1 holds for both ownership modes: a Probe that the thread does not own must
        // be destroyed there as well.
        EXPECT_EQ(plan.destroyedOnItsThread.load(), c.destroyedOnItsThread);
        if (c.kind == Plan::DoneAfterKeepAlives) {
            EXPECT_EQ(plan.ticks.load(), 20);
        }
    }
}

TEST(ThreadRunnerTest, ObserverSeesTheExceptionOfTheConstructor) {
    Plan plan;
    plan.kind = Plan::ThrowInConstructor;
    Observer observer;
    ThreadRunner runner(0);
    EXPECT_FALSE(runner.Run<Probe>("Probe", plan, &observer, 50));
    // The string has no lock; reading it is fine because Run has returned and the runner's thread
    // no longer writes to it.
    EXPECT_EQ(observer.m_lastException, "no probe");
}

TEST(ThreadRunnerDeathTest, MisuseIsFatal) {
    struct Case {
        const char* name;
        void (*misuse)();
        const char* text;
    };
    // The first case asks for the runner before Run has set one up. The second throws from a
    // posted message with no observer to handle it, so the process ends and the exception's text
    // appears in the output.
    const Case cases[] = {
        {"runner asked for before any run", [] { static_cast<void>(ThreadRunner(0).getThreadRunner()); },
         ">>>\nm_helper.get\\(\\) != 0\n<<<"},
        {"a message exception without an observer",
         [] {
             Plan plan;
             plan.kind = Plan::ThrowInMessage;
             static_cast<void>(ThreadRunner(0).Run<Probe>("Probe", plan, nullptr, 50));
         },
         "HookThread is null; probe failed; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needs both the fatal exit code and the matching text, so an exit for another reason does
        // not pass.
        EXPECT_EXIT(c.misuse(), testing::ExitedWithCode(Platform::c_fatalExitCode), c.text);
    }
}

}  // namespace
