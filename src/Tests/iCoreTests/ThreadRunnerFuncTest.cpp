/*
 * Runs short-lived threads under runners and checks how they end, by setting sleeps and delayed
 * closures against the runner's limits. The first three checks get their result through a local
 * declared outside the runner's scope, so it outlives the runner and is read after the destructor.
 * The last check hosts an object in two ways and waits for an event that a closure on the object's
 * thread signals.
 */
#include "Tests/iCoreTests/ThreadRunnerFuncTest.h"

#include <memory>
#include <type_traits>

#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Platform/Sleep.h"
#include "Platform/WaitForever.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/ThreadSyncEvent.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/ThreadRunnerFunc.h"
#include "iCore/ThreadRunnerProxyObj.h"

namespace {

using Event = boost::shared_ptr<Utils::ThreadSyncEvent>;

iCore::ThreadRunnerFuncProfile Profile(iCore::RunnerDestructor mode, const char* name, int createTimeoutMs,
                                       int runTimeoutMs) {
    iCore::ThreadRunnerFuncProfile profile(mode, name);
    profile.m_priority = Platform::Thread::Priority::BelowNormal;
    profile.m_createTimeoutMs = createTimeoutMs;
    profile.m_runTimeoutMs = runTimeoutMs;
    profile.m_anyThreadWait = false;
    return profile;
}

// Stops its own thread from a closure after the delay; the thread destroys it as it ends,
// and it reports then whether its closure ran.
class ObjWithTimer : public iCore::MsgObject {
public:
    ObjWithTimer(iCore::MsgThread& thread, int delayMs, const boost::function<void(bool)>& report)
        : iCore::MsgObject(thread, ThreadOwned), m_report(report) {
        auto closure = [this] {
            // Set before the stop, so that the destructor, which runs as the thread ends, reports
            // true.
            m_done = true;
            getMsgThread().Stop();
        };
        if (delayMs > 0) {
            PostDelayed(closure, delayMs, false);
        } else {
            PostLambda(closure);
        }
    }
    ~ObjWithTimer() override { m_report(m_done); }

private:
    bool m_done = false;
    boost::function<void(bool)> m_report;
};

// Holds its share of the check's event; bound as its base binds (deleted by its creator, or
// thread-owned).
template <class Base>
class X : public Base {
public:
    // Both constructors take the same parameters; the requires clauses let them coexist and leave
    // one for each base.
    X(iCore::MsgThread& thread, Event event)
    requires std::is_same_v<Base, iCore::MsgObject> : Base(thread, iCore::MsgObject::NotOwned),
                                                      m_event(std::move(event)) {}
    X(iCore::MsgThread& thread, Event event)
    requires std::is_same_v<Base, iCore::MsgObjectOwned> : Base(thread), m_event(std::move(event)) {}

    const Event& GetEvent() const { return m_event; }

private:
    Event m_event;
};

template <class Base>
void SignalAfter100Ms(X<Base>& object) {
    // The closure gets its own share of the event, so it needs neither the object nor this local
    // when it runs.
    Event event = object.GetEvent();
    object.PostDelayed([event] { event->Ready(); }, 100, false);
}

void TestCreateTimeout() {
    int sleepMs = 1000;
    bool timedOut = false;
    {
        // The start-up function sleeps 1000 ms against a creation limit of 500 ms, so timedOut
        // must come back true.
        iCore::ThreadRunnerFunc runner(
            Profile(iCore::RunnerDestructor::Stop, "TestCreateTimeout", 500, 0),
            [&sleepMs](iCore::MsgThread&) { Platform::SleepMs(sleepMs); }, &timedOut);
    }
    const bool timeout = timedOut;
    TUT_ASSERT(timeout);
}

// Runs an ObjWithTimer with that delay under a runner of that mode, destroyed at once.
boost::optional<bool> RunObjWithTimer(iCore::RunnerDestructor mode, const char* name, int delayMs) {
    // Empty until the object is destroyed; then false if its closure had not run, true if it had.
    boost::optional<bool> timerDone;
    {
        iCore::ThreadRunnerFunc runner(Profile(mode, name, 0, 0), [&](iCore::MsgThread& thread) {
            new ObjWithTimer(thread, delayMs, [&timerDone](bool done) { timerDone = done; });
        });
    }
    return timerDone;
}

void TestStopMode() {
    // The 5000 ms are far from over when the runner is destroyed, so the object must go with its
    // closure not run. The first assertion tests only that a report came, the second its value.
    const boost::optional<bool> timerDone = RunObjWithTimer(iCore::RunnerDestructor::Stop, "TestStopMode", 5000);
    TUT_ASSERT(timerDone);
    TUT_ASSERT(!timerDone.get());
}

void TestWaitMode() {
    // Here the destructor has to last until the closure stops the thread, after about 500 ms.
    const boost::optional<bool> timerDone = RunObjWithTimer(iCore::RunnerDestructor::Wait, "TestWaitMode", 500);
    TUT_ASSERT(timerDone);
    TUT_ASSERT(timerDone.get());
}

void TestRunTimeout() {
    // The closure stops the thread after 1000 ms, but the join gives up at 500 ms and returns
    // false; the destructor then waits for the thread's own end.
    iCore::ThreadRunnerFunc runner(Profile(iCore::RunnerDestructor::Wait, "TestWaitMode", 0, 500),
                                   [](iCore::MsgThread& thread) { new ObjWithTimer(thread, 1000, [](bool) {}); });
    const bool ok = runner.JoinThread();
    TUT_ASSERT(!ok);
}

void ThreadRunnerProxyObjTest() {
    {
        auto event = boost::make_shared<Utils::ThreadSyncEvent>(true);
        auto proxy = iCore::CreateMsgProxyObj<X<iCore::MsgObjectOwned>>(iCore::RunnerDestructor::Stop,
                                                                        "ThreadRunnerProxyObjTest", event);
        SignalAfter100Ms(proxy->Object());
        // Without this wait the reset could end the thread before the 100 ms are over. A closure
        // that never runs makes the check hang here, not fail.
        static_cast<void>(event->Wait(Platform::c_waitForever));  // without limit: true once signalled
        proxy.reset();
    }
    iCore::ThreadRunnerHost host(iCore::RunnerDestructor::Stop, "ThreadRunnerProxyObjTest");
    auto event = boost::make_shared<Utils::ThreadSyncEvent>(true);
    auto handler = host.CreateObject<X<iCore::MsgObject>>(event);
    SignalAfter100Ms(handler->Object());
    static_cast<void>(event->Wait(Platform::c_waitForever));
    // Releases the object while the host it was created on still exists.
    handler.reset();
}

}  // namespace

namespace iCoreTests {

void RunThreadRunnerFuncTest() {
    TestCreateTimeout();
    TestStopMode();
    TestWaitMode();
    TestRunTimeout();
    ThreadRunnerProxyObjTest();
}

}  // namespace iCoreTests
