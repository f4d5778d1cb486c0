/*
 * Starts threads through a runner and checks when its construction, joins and destruction return
 * and what they report. TimedObject and OneShot can end their thread from inside, which lets the
 * waiting paths finish. Echo and its two derived classes record whether they were destroyed on
 * their own thread, for the proxy and host tests. Results come back through atomics and latches
 * that must outlive the thread writing to them, so scopes and declaration order matter here. The
 * misuse cases run in a death-test child, because the expected outcome is the end of the process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/AbortProcess.h"
#include "Support/Latch.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgTimer.h"
#include "iCore/ThreadRunnerFunc.h"
#include "iCore/ThreadRunnerProxyObj.h"

namespace {

using iCore::MsgThread;
using iCore::RunnerDestructor;
using iCore::ThreadRunnerFunc;
using iCore::ThreadRunnerFuncProfile;

// Fires once after its delay; optionally stops its own thread then. Thread-owned, so the
// thread destroys it when it stops.
class TimedObject : public iCore::MsgObjectOwned {
public:
    TimedObject(MsgThread& thread, std::uint32_t delayMs, bool stopThread, std::atomic<bool>* fired)
        : MsgObjectOwned(thread), m_timer(this, &TimedObject::OnTimer), m_stopThread(stopThread), m_fired(fired) {
        // Started in the body, after the member initialisers, so m_stopThread and m_fired are set
        // before OnTimer can read them.
        m_timer.Start(delayMs, false);
    }

private:
    void OnTimer(iCore::MsgTimerT<int>* /*pTimer*/) {
        // Stored before the Stop, so a test that reads the flag once the thread has ended sees it.
        m_fired->store(true);
        if (m_stopThread) getMsgThread().Stop();
    }

    iCore::MsgTimerT<int> m_timer;
    bool m_stopThread;
    // Belongs to the test and must outlive the object's thread.
    std::atomic<bool>* m_fired;
};

TEST(ThreadRunnerFuncTest, CreationTimeOutWithAnOutFlagReturnsAndDestructionWaitsForTheRunFunction) {
    ThreadRunnerFuncProfile profile(RunnerDestructor::Stop, "SlowStart");
    // The run function blocks on the latch, so creation cannot complete within these 500 ms and
    // the constructor has to return through its time-out path.
    profile.m_createTimeoutMs = 500;
    Testing::Latch release;
    std::atomic<bool> runReturned{false};
    bool timedOut = false;
    {
        ThreadRunnerFunc runner(
            profile,
            [&](MsgThread&) {
                EXPECT_TRUE(release.Wait());
                runReturned = true;
            },
            &timedOut);
        EXPECT_TRUE(timedOut);
        EXPECT_FALSE(runReturned.load());
        // Must happen before the scope closes: the destructor waits for the run function, which is
        // parked on this latch.
        release.Open();
    }
    // Read straight after the scope with no other wait, so it holds only if the destructor waited
    // for the run function to finish.
    EXPECT_TRUE(runReturned.load());
}

TEST(ThreadRunnerFuncTest, JoinInWaitModeTimesOutWhileTheObjectKeepsItsThreadAndTheDestructorWaitsQuietly) {
    ThreadRunnerFuncProfile profile(RunnerDestructor::Wait, "LateEnd");
    profile.m_runTimeoutMs = 500;
    std::atomic<bool> fired{false};
    {
        // Filled by the run function on the new thread; the test relies on the runner's
        // constructor returning after that function.
        TimedObject* object = nullptr;
        // Far beyond the join's limit; the test ends the thread itself once the join gave up.
        ThreadRunnerFunc runner(profile,
                                [&](MsgThread& thread) { object = new TimedObject(thread, 60000, true, &fired); });
        // The join gives up after 500 ms while the timer needs 60000, so it returns false with the
        // thread running and the object still valid.
        EXPECT_FALSE(runner.JoinThread());
        // Posted so that Stop is called on the object's own thread. Without it the destructor,
        // which waits in this mode, would have nothing to end its wait before its limit.
        object->PostLambda([object] { object->getMsgThread().Stop(); });
    }
    EXPECT_FALSE(fired.load());
}

TEST(ThreadRunnerFuncTest, EndModeDecidesWhetherDestructionStopsTheThreadOrWaitsForIt) {
    struct Case {
        const char* name;
        RunnerDestructor mode;
        std::uint32_t delayMs;
        bool firedAfterDestruction;
    };
    // Both rows let the object stop its own thread on firing, so the mode decides the outcome. In
    // the Stop mode destruction comes long before the 5000 ms are over and the flag stays false;
    // in the Wait mode the destructor blocks about 500 ms until OnTimer has set it.
    const Case cases[] = {
        {"stop: the timer never fires", RunnerDestructor::Stop, 5000, false},
        {"wait: the object stops its own thread", RunnerDestructor::Wait, 500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> fired{false};
        {
            ThreadRunnerFunc runner(ThreadRunnerFuncProfile(c.mode, "EndMode"),
                                    [&](MsgThread& thread) { new TimedObject(thread, c.delayMs, true, &fired); });
        }
        EXPECT_EQ(fired.load(), c.firedAfterDestruction);
    }
}

TEST(ThreadRunnerFuncTest, AnyThreadMayJoinWhenTheProfileSaysSo) {
    ThreadRunnerFuncProfile profile(RunnerDestructor::Stop, "AnyJoin");
    profile.m_anyThreadWait = true;
    auto runner = std::make_unique<ThreadRunnerFunc>(profile, [](MsgThread&) {});
    // A plain bool is enough: it is written on the other thread and read after other.join(), which
    // orders the two.
    bool joined = false;
    std::thread other([&] {
        // The run function leaves nothing behind that would stop the thread, so in the Stop mode
        // the join itself has to end it. The reset that follows moves the destruction to the
        // joining thread too.
        joined = runner->JoinThread();
        runner.reset();
    });
    other.join();
    EXPECT_TRUE(joined);
}

// Nothing on the thread would ever stop it in the Wait mode: the failure itself must.
TEST(ThreadRunnerFuncTest, ExceptionOfTheRunFunctionReachesTheConstructorAfterBothThreadsEndedInEitherEndMode) {
    for (const RunnerDestructor mode : {RunnerDestructor::Stop, RunnerDestructor::Wait}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Declared outside the try block, so it is still there when the thread destroys the object
        // that points to it.
        std::atomic<bool> fired{false};
        bool threw = false;
        try {
            // A thread-owned object made before the failure dies with the thread, unfired.
            ThreadRunnerFunc runner(ThreadRunnerFuncProfile(mode, "BadStart"), [&](MsgThread& thread) {
                // With a 60000 ms delay and no stop on firing, this object cannot be what ends the
                // thread.
                new TimedObject(thread, 60000, false, &fired);
                throw std::runtime_error("no start");
            });
        } catch (const std::runtime_error& e) {
            // Type and text must both survive the way from the runner's thread to the constructing
            // one.
            threw = std::string(e.what()) == "no start";
        }
        EXPECT_TRUE(threw);
        EXPECT_FALSE(fired.load());
    }
}

TEST(ThreadRunnerFuncTest, TimeoutRuleTakesPositiveValuesAndTheDefaultForZero) {
    EXPECT_EQ(ThreadRunnerFunc::Timeout(250, 7u), 250u);
    // Zero counts as not set and yields the default, 7; a negative value is fatal, as
    // MisuseIsFatal checks.
    EXPECT_EQ(ThreadRunnerFunc::Timeout(0, 7u), 7u);
}

TEST(ThreadRunnerFuncDeathTest, MisuseIsFatal) {
    struct Case {
        const char* name;
        // A plain function pointer takes captureless lambdas, so a misuse builds its whole state
        // itself, inside the child process.
        void (*misuse)();
        const char* text;
    };
    const Case cases[] = {
        {"negative time-out", [] { static_cast<void>(ThreadRunnerFunc::Timeout(-1, 0)); }, ">>>\nvalue >= 0\n<<<"},
        {"empty run function",
         [] {
             ThreadRunnerFunc runner(ThreadRunnerFuncProfile(RunnerDestructor::Stop, "Empty"),
                                     std::function<void(MsgThread&)>());
         },
         ">>>\nm_runFn\n<<<"},
        {"creation time-out without an out-flag",
         [] {
             ThreadRunnerFuncProfile profile(RunnerDestructor::Stop, "NoFlag");
             profile.m_createTimeoutMs = 50;
             // Nobody opens this latch, so the 50 ms run out. Without the third constructor
             // argument there is no flag to report that through, which makes it fatal.
             ThreadRunnerFunc runner(profile, [](MsgThread&) { Testing::Latch().Wait(); });
         },
         "Creation timeout"},
        {"join twice",
         [] {
             ThreadRunnerFunc runner(ThreadRunnerFuncProfile(RunnerDestructor::Stop, "Twice"), [](MsgThread&) {});
             static_cast<void>(runner.JoinThread());
             // The first join succeeds and marks the thread as joined; the second one trips over
             // that mark.
             static_cast<void>(runner.JoinThread());
         },
         ">>>\n!m_threadJoined\n<<<"},
        {"join time-out in the destructor",
         [] {
             ThreadRunnerFuncProfile profile(RunnerDestructor::Wait, "Forever");
             // An explicit JoinThread that times out returns false, but the same time-out inside
             // the destructor is fatal.
             profile.m_runTimeoutMs = 50;
             ThreadRunnerFunc runner(profile, [](MsgThread&) {});  // nothing ever stops its thread
         },
         "JoinThread\\(\\) && \"Run timeout\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the exit code and the error output must match. The texts are regular expressions,
        // hence the escaped parentheses in some of them.
        EXPECT_EXIT(c.misuse(), testing::ExitedWithCode(Platform::c_fatalExitCode), c.text);
    }
}

// Made by the runner's function from its arguments; finds its thread itself, ends it
// from its first message.
class OneShot : public iCore::MsgObject {
public:
    OneShot(std::atomic<int>* runs, std::atomic<int>* destroyed) : MsgObject(NotOwned), m_destroyed(destroyed) {
        // Posted instead of called, so the stop is handled after the constructor has returned and
        // the object is complete.
        PostLambda([this, runs] {
            runs->fetch_add(1);
            getMsgThread().Stop();
        });
    }
    ~OneShot() override { m_destroyed->fetch_add(1); }

private:
    std::atomic<int>* m_destroyed;
};

TEST(ThreadRunnerFuncTest, RunThreadWithObjectReturnsOnceTheObjectEndedItsThread) {
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    // The arguments after the name go to OneShot's constructor. The call blocks until the thread
    // has ended, so pointers to locals are fine and the counts can be read at once.
    iCore::RunThreadWithObject<OneShot>("OneShot", &runs, &destroyed);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(destroyed.load(), 1);  // by its thread, at the stop
}

class RefusedShot : public iCore::MsgObject {
public:
    RefusedShot() : MsgObject(NotOwned) { throw std::runtime_error("refused"); }
};

TEST(ThreadRunnerFuncTest, RunThreadWithObjectPassesOnTheObjectsConstructorFailure) {
    // The exception is thrown on the new thread and must leave this call with its type kept.
    EXPECT_THROW(iCore::RunThreadWithObject<RefusedShot>("Refused"), std::runtime_error);
}

// Answers on its own thread; notes whether it was destroyed there.
class Echo : public iCore::MsgObject {
public:
    Echo(MsgThread& thread, ThreadOwnershipMode mode, std::atomic<int>* destroyedOnItsThread)
        : MsgObject(thread, mode), m_destroyedOnItsThread(destroyedOnItsThread) {}
    ~Echo() override {
        // Counts a destruction only when it happens on the object's thread, so a count of 1 proves
        // both that it happened and where.
        if (getMsgThread().InCurrentThreadContext()) m_destroyedOnItsThread->fetch_add(1);
    }

    void Ask(Testing::Latch* answered, std::atomic<bool>* onItsThread) {
        PostLambda([this, answered, onItsThread] {
            // Stored before the latch opens, so the waiting test reads the finished answer.
            onItsThread->store(getMsgThread().InCurrentThreadContext());
            answered->Open();
        });
    }

private:
    std::atomic<int>* m_destroyedOnItsThread;
};

class OwnedEcho : public Echo {
public:
    // Fixes the mode to ThreadOwned: the thread destroys the object when it stops.
    OwnedEcho(MsgThread& thread, std::atomic<int>* destroyed) : Echo(thread, ThreadOwned, destroyed) {}
};

class FreeEcho : public Echo {
public:
    // Fixes the mode to NotOwned: the object goes when its handler is reset, while the host's
    // thread runs on.
    FreeEcho(MsgThread& thread, std::atomic<int>* destroyed) : Echo(thread, NotOwned, destroyed) {}
};

TEST(ThreadRunnerFuncTest, ProxyObjectAnswersOnItsOwnThreadAndDiesWithIt) {
    std::atomic<int> destroyed{0};
    auto proxy = iCore::CreateMsgProxyObj<OwnedEcho>(RunnerDestructor::Stop, "Proxy", &destroyed);
    Testing::Latch answered;
    std::atomic<bool> onItsThread{false};
    proxy->Object().Ask(&answered, &onItsThread);
    ASSERT_TRUE(answered.Wait());
    EXPECT_TRUE(onItsThread.load());
    // Ends the proxy's thread; the object must be gone from it by the time this returns.
    proxy.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(ThreadRunnerFuncTest, HostObjectsAnswerOnTheHostThreadAndDieThereWhenTheirHandlerGoes) {
    iCore::ThreadRunnerHost host(RunnerDestructor::Stop, "Host");
    std::atomic<int> destroyed{0};
    auto first = host.CreateObject<FreeEcho>(&destroyed);
    auto second = host.CreateObject<FreeEcho>(&destroyed);
    for (auto* proxy : {first.get(), second.get()}) {
        // A fresh latch per object, since one opened by the first answer would let the second wait
        // pass at once.
        Testing::Latch answered;
        std::atomic<bool> onItsThread{false};
        proxy->Object().Ask(&answered, &onItsThread);
        ASSERT_TRUE(answered.Wait());
        EXPECT_TRUE(onItsThread.load());
    }
    EXPECT_EQ(&first->Object().getMsgThread(), &second->Object().getMsgThread());
    // Called from the test's thread, yet the count rises only for a destruction on the host's
    // thread, so the reset has to hand the work over and wait for it.
    first.reset();
    EXPECT_EQ(destroyed.load(), 1);  // before reset returned
    second.reset();
    EXPECT_EQ(destroyed.load(), 2);
}

// Refuses to be made; its thread goes on.
class Refuser : public iCore::MsgObject {
public:
    // Throws once the base has been built as ThreadOwned, so construction fails after the object
    // was tied to its thread.
    explicit Refuser(MsgThread& thread) : MsgObject(thread, ThreadOwned) { throw std::runtime_error("refused"); }
};

TEST(ThreadRunnerFuncTest, ConstructorExceptionOfAHostedObjectReachesTheCaller) {
    EXPECT_THROW(iCore::CreateMsgProxyObj<Refuser>(RunnerDestructor::Stop, "Refused"), std::runtime_error);

    iCore::ThreadRunnerHost host(RunnerDestructor::Stop, "RefusingHost");
    EXPECT_THROW(host.CreateObject<Refuser>(), std::runtime_error);
    std::atomic<int> destroyed{0};
    auto echo = host.CreateObject<FreeEcho>(&destroyed);  // the host's thread still serves
    Testing::Latch answered;
    std::atomic<bool> onItsThread{false};
    echo->Object().Ask(&answered, &onItsThread);
    ASSERT_TRUE(answered.Wait());
    echo.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
