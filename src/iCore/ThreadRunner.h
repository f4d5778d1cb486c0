#pragma once

// Runs one object of type T on a message thread of its own until the object reports that
// its work is done, until it shows no activity for longer than the run time-out, or until
// its thread stops, all within one blocking call on the caller's thread. Made for checks
// that drive an object under test to completion under a time limit.
//
// Usage:
//     class Probe : public iCore::MsgObject {
//     public:
//         Probe(iCore::IThreadRunner& runner, Params& params)
//             : MsgObject(runner.GetThread(), NotOwned), m_runner(runner) { Start(params); }
//         void OnFinished() { m_runner.DoneFlag() = 1; }  // ends the run with success
//     ...
//     iCore::ThreadRunner runner(5000);
//     bool ok = runner.Run<Probe>("Probe", params, &observer, 50);
//
// T is made, runs and is deleted on the runner's thread; T(IThreadRunner&, P&) binds
// itself to GetThread(). When the thread stops under the run, the thread itself destroys
// the object at its stop; the runner never deletes it on another thread. An exception that
// escapes a message on the thread goes to the observer; without one, it ends the process.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "ESS/Assert.h"
#include "Platform/Thread.h"
#include "Utils/IBasicInterface.h"
#include "Utils/SafeRef.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgProcessor.h"
#include "iCore/MsgThread.h"

namespace iCore {

// The runner as the object under run sees it.
class IThreadRunner : public Utils::IBasicInterface {
public:
    virtual MsgThread& GetThread() = 0;
    // Set to 1 when the work is finished: the run ends with success.
    virtual std::atomic<std::int32_t>& DoneFlag() = 0;
    // Records activity: the run time-out counts again from now.
    virtual void KeepAlive() = 0;
};

// What the caller of a run observes; each operation does nothing unless overridden. The
// message-exception operations run on the runner's thread, the others on the caller's.
class IThreadRunnerEvents : public Utils::IBasicInterface {
public:
    virtual void OnCreateFailed(IThreadRunner& /*runner*/) {}
    virtual void OnTimeout(IThreadRunner& /*runner*/) {}
    virtual void OnThreadStopped(IThreadRunner& /*runner*/) {}
    // handled = true lets the thread go on with its next message.
    virtual void OnMsgException(IThreadRunner& /*runner*/, const std::exception& /*e*/, bool& /*handled*/) {}
    // Not called by the runner.
    virtual void OnSecondaryMsgException(IThreadRunner& /*runner*/, const std::exception& /*e*/, bool& /*handled*/) {}
};

namespace TR {

// The state a run shares between the caller, the runner's thread and its tasks.
class Helper : public IThreadRunner {
public:
    explicit Helper(MsgThread& thread) : m_thread(&thread) {}

    MsgThread& GetThread() override { return *m_thread; }
    std::atomic<std::int32_t>& DoneFlag() override { return m_done; }
    void KeepAlive() override { m_activity.store(true); }

    bool Done() const { return m_done.load() != 0; }
    // Whether there was activity since the last call.
    bool TakeActivity() { return m_activity.exchange(false); }

    // On the runner's thread only: the keepers of objects the runner made, by object.
    void AddKeeper(const void* object, Utils::IVirtualDestroy* keeper);
    Utils::IVirtualDestroy* TakeKeeper(const void* object);

private:
    MsgThread* m_thread;
    std::atomic<std::int32_t> m_done{0};
    std::atomic<bool> m_activity{false};
    std::map<const void*, Utils::IVirtualDestroy*> m_keepers;
};

// Routes exceptions that escape messages on the runner's thread to the observer.
class HookThread : public Utils::SafeRefServer, public IMsgProcessorErrorHook {
public:
    // mode false forwards to OnMsgException, true to OnSecondaryMsgException.
    HookThread(Helper* helper, IThreadRunnerEvents* events, bool mode)
        : m_helper(helper), m_events(events), m_mode(mode) {}

    // Without an observer, fatal: "HookThread is null; " + what happened.
    void OnMsgException(const std::exception& e, MsgBase* pMsg, bool& handled) override;

private:
    Helper* m_helper;
    IThreadRunnerEvents* m_events;
    bool m_mode;
};

// Owns an object the runner made and deletes it when the thread's destroy list goes, so
// a thread that stops under the run still destroys the object on itself.
template <class T>
class ObjectKeeper : public Utils::IVirtualDestroy {
public:
    explicit ObjectKeeper(T* p) : m_p(p) {}
    ~ObjectKeeper() override { delete m_p; }
    ObjectKeeper(const ObjectKeeper&) = delete;
    ObjectKeeper& operator=(const ObjectKeeper&) = delete;

private:
    T* m_p;
};

template <class T, class P>
class Creator : public MsgThread::AsyncTask {
public:
    Creator(P* params, boost::shared_ptr<Helper> runner) : m_params(params), m_runner(std::move(runner)) {}

    void Execute() override {
        T* p = nullptr;
        try {
            p = new T(*m_runner, *m_params);
        } catch (...) {
            m_failed.store(1);
            throw;  // on to the thread's error hooks, like any exception of a message
        }
        bool ownedByThread = false;
        if constexpr (std::is_base_of_v<MsgObject, T>) ownedByThread = p->OwnershipMode() == MsgObject::ThreadOwned;
        if (!ownedByThread) {
            auto* keeper = new ObjectKeeper<T>(p);
            m_runner->GetThread().AddObjectToDestroyList(keeper);
            m_runner->AddKeeper(p, keeper);
        }
        m_result.store(p);
    }

    T* Result() const { return m_result.load(); }
    bool Failed() const { return m_failed.load() != 0; }

private:
    std::atomic<T*> m_result{nullptr};
    P* m_params;
    boost::shared_ptr<Helper> m_runner;
    std::atomic<std::int32_t> m_failed{0};
};

template <class T>
class Destructor : public MsgThread::AsyncTask {
public:
    Destructor(T* pObject, boost::shared_ptr<Helper> runner) : m_pObject(pObject), m_runner(std::move(runner)) {
        ESS_ASSERT(m_pObject);
    }

    void Execute() override {
        if (Utils::IVirtualDestroy* keeper = m_runner->TakeKeeper(m_pObject); keeper != nullptr) {
            m_runner->GetThread().RemoveObjectFromDestroyList(keeper);
            delete keeper;  // and with it the object
        } else {
            delete m_pObject;
        }
        m_done.store(1);
    }

    bool Done() const { return m_done.load() != 0; }

private:
    T* m_pObject;
    boost::shared_ptr<Helper> m_runner;
    std::atomic<std::int32_t> m_done{0};
};

}  // namespace TR

class ThreadRunner {
public:
    // runTimeoutMs: the longest time without activity a run accepts; 0 or less, no limit.
    explicit ThreadRunner(int runTimeoutMs) : m_runTimeoutMs(runTimeoutMs) {}
    ThreadRunner(const ThreadRunner&) = delete;
    ThreadRunner& operator=(const ThreadRunner&) = delete;

    void SetPriority(Platform::Thread::Priority priority) { m_priority = priority; }
    // 0 switches the creation and deletion limits off.
    void SetCreateTimeoutMs(int createTimeoutMs) { m_createTimeoutMs = createTimeoutMs; }

    // The whole run: true when T set its completion flag, false otherwise (creation
    // failed, run time-out, thread stopped). events may be null.
    template <class T, class P>
    bool Run(const std::string& name, P& params, IThreadRunnerEvents* events, int pollMs) {
        m_pollMs = pollMs;
        RunScope scope(*this, name, events);
        T* object = AsyncCreate<T, P>(params);
        if (object == nullptr) {
            if (events != nullptr) events->OnCreateFailed(getThreadRunner());
            return false;
        }
        bool result = false;
        try {
            result = Wait(events);
        } catch (...) {
            AsyncDelete(object);
            throw;
        }
        AsyncDelete(object);
        return result;
    }

    // Makes T on the runner's thread and waits for it; null when T's constructor threw.
    // The object is valid while the thread runs.
    template <class T, class P>
    T* AsyncCreate(P& params) {
        auto creator = boost::make_shared<TR::Creator<T, P>>(&params, m_helper);
        MsgThread& thread = getThreadRunner().GetThread();
        thread.RunAsyncTask(creator);
        PollCreation([&] { return creator->Result() != nullptr || creator->Failed() || !thread.IsRunning(); });
        return creator->Result();
    }

    // Deletes an object made by AsyncCreate on the runner's thread and waits for it. When
    // the thread has stopped, its stop has destroyed the object already: nothing is left.
    template <class T>
    void AsyncDelete(T* object) {
        MsgThread& thread = getThreadRunner().GetThread();
        if (!thread.IsRunning()) return;
        auto destructor = boost::make_shared<TR::Destructor<T>>(object, m_helper);
        if (!thread.TryRunAsyncTask(destructor)) return;
        PollDeletion([&] { return destructor->Done() || !thread.IsRunning(); });
    }

    // For use while a run is in progress.
    IThreadRunner& getThreadRunner();

    // The wait step of Run.
    bool Wait(IThreadRunnerEvents* events);

private:
    // The thread, its helper and its error hook for one run; the thread goes first.
    class RunScope {
    public:
        RunScope(ThreadRunner& runner, const std::string& name, IThreadRunnerEvents* events);
        ~RunScope();
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;

    private:
        std::unique_ptr<TR::HookThread> m_hook;
        std::unique_ptr<MsgThread> m_thread;
    };

    void PollCreation(const std::function<bool()>& finished) const;
    void PollDeletion(const std::function<bool()>& finished) const;

    static constexpr std::uint32_t c_pollStepMs = 50;
    static constexpr std::uint32_t c_deleteTimeoutMs = 45000;

    Platform::Thread::Priority m_priority = Platform::Thread::Priority::BelowNormal;
    int m_runTimeoutMs;
    int m_pollMs = 50;
    int m_createTimeoutMs = 45000;
    boost::shared_ptr<TR::Helper> m_helper;
};

}  // namespace iCore
