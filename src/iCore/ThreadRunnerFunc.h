#pragma once

// A message thread of its own for a bounded lifetime. The runner starts a host thread,
// which creates the message thread and runs the given function on it; the constructor
// returns once that function has returned, so the objects it made are ready to take
// messages. Destroying the runner ends the message thread in the profile's end mode
// (stop it, or wait until one of its objects stops it) and joins both threads.
//
// Usage:
//     iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Stop, "Worker");
//     Worker* worker = nullptr;
//     iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread& t) { worker = new Worker(t); });
//     ... post to worker ...
//     // the runner's destruction stops the thread; Worker is thread-owned and dies with it
//
// Only the host thread stops and destroys the message thread. Unless the profile says
// m_anyThreadWait, the runner is joined and destroyed on the thread that constructed it.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "Platform/Thread.h"
#include "iCore/MayBeEmpty.h"
#include "iCore/MsgThread.h"

namespace Utils {
class ThreadSyncEvent;
}

namespace iCore {

// How the host thread ends the message thread once told to finish.
enum class RunnerDestructor : std::int32_t {
    Stop = 0,  // request a stop, then wait for the thread
    Wait = 1,  // wait until something on the thread stops it
};

struct ThreadRunnerFuncProfile {
    ThreadRunnerFuncProfile(RunnerDestructor destructor, const std::string& name)
        : m_destructor(destructor), m_name(name) {}

    RunnerDestructor m_destructor;
    std::string m_name;  // the message thread's; the host thread is "Host" + this
    Platform::Thread::Priority m_priority = Platform::Thread::Priority::BelowNormal;
    std::int32_t m_createTimeoutMs = 0;  // 0: no limit
    std::int32_t m_runTimeoutMs = 0;     // limit of JoinThread; 0: no limit
    bool m_anyThreadWait = false;        // any thread may join and destroy the runner
};

class ThreadRunnerFunc : public Platform::Thread {
public:
    using RunFn = std::function<void(MsgThread&)>;

    // Returns once runFn has returned on the new message thread. When the creation
    // time-out expires first: with timedOut given, *timedOut is set and the runner is
    // returned (it must still be destroyed, which waits for it); without, a fatal
    // "Creation timeout". An exception of runFn stops the message thread, whatever the end
    // mode, and is rethrown here once both threads ended.
    template <class F>
    ThreadRunnerFunc(const ThreadRunnerFuncProfile& profile, const F& runFn, bool* timedOut = nullptr)
        : ThreadRunnerFunc(profile, Wrap(runFn), timedOut, 0) {}

    // Joins unless joined; a join that times out here is fatal ("Run timeout").
    ~ThreadRunnerFunc() override;

    // Tells the host thread to finish and waits for it within the profile's run time-out;
    // false on time-out (the runner then counts as joined). Called once.
    [[nodiscard]] bool JoinThread();

    // value > 0: value; 0: def; negative: fatal.
    static unsigned int Timeout(int value, unsigned int def);

protected:
    void run() override;

private:
    ThreadRunnerFunc(const ThreadRunnerFuncProfile& profile, RunFn runFn, bool* timedOut, int);

    // Any callable taking the thread; a result is ignored, an empty function stays empty.
    template <class F>
    static RunFn Wrap(const F& fn) {
        if constexpr (details::c_mayBeEmpty<F>) {
            if (!fn) return RunFn();
        }
        return [fn](MsgThread& thread) { static_cast<void>(fn(thread)); };
    }

    ThreadRunnerFuncProfile m_profile;
    RunFn m_runFn;
    // Shared with the host thread, which may signal after the waiter gave up.
    boost::shared_ptr<Utils::ThreadSyncEvent> m_startedEvent;
    boost::shared_ptr<Utils::ThreadSyncEvent> m_stopEvent;
    boost::shared_ptr<Utils::ThreadSyncEvent> m_finishedEvent;
    std::exception_ptr m_runError;  // written by the host before it signals started
    bool m_threadJoined = false;
};

// Runs a thread around one T made from args (it finds its thread with CurrentMsgThread())
// until something on the thread stops it; the thread destroys the object at its stop.
template <class T, class... Args>
void RunThreadWithObject(const std::string& name, Args&&... args) {
    ThreadRunnerFunc runner(ThreadRunnerFuncProfile(RunnerDestructor::Wait, name),
                            [&](MsgThread& thread) { thread.AddObjectToDestroyList(new T(args...)); });
}

}  // namespace iCore
