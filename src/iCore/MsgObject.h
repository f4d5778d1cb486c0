#pragma once

// A message object is bound for its whole life to one message thread and used only there;
// other threads reach it by messages. Create it on its thread (from a message of that
// thread); destroy it there too, or, from inside one of its own messages, with
// AsyncDelete(). Its queued messages are deleted unexecuted when it is destroyed.
//
// Usage:
//     class Worker : public iCore::MsgObject {
//     public:
//         explicit Worker(iCore::MsgThread& t) : MsgObject(t, NotOwned) {}
//         void Ping() { PostLambda([this] { ++m_count; }); }  // from any thread
//     private:
//         int m_count = 0;
//     };

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "ESS/Assert.h"
#include "Utils/CallOutcome.h"
#include "Utils/IBasicInterface.h"
#include "Utils/SafeRef.h"
#include "iCore/ICheckObject.h"
#include "iCore/MayBeEmpty.h"
#include "iCore/MsgTemplates.h"
#include "iCore/MsgThread.h"

namespace iCore {

class IMsgTimer;
class ITimerManager;

// What a holder of a message object may do without knowing its class.
class IMsgObject : public Utils::IBasicInterface {
public:
    // Queues a message; an object under destruction refuses it with an ESS::Exception.
    virtual void PutMsg(MsgBase* pMsg) = 0;
    virtual bool IsMsgThread(MsgThread* pThread) = 0;
};

class MsgObjectBase : public ICheckObject,
                      public virtual Utils::IVirtualDestroy,
                      public virtual IMsgObject,
                      public virtual Utils::SafeRefServer {
public:
    virtual ITimerManager& GetTimerManager() = 0;
    virtual bool getDestroyRequested() const = 0;

    // The same answer without a virtual call: a message asks it while another thread may
    // be inside the object's destructor, rewriting its virtual tables.
    bool DestroyRequested() const { return m_destroyRequested.Get() != 0; }

protected:
    ~MsgObjectBase() override { m_checkSignature.Set(0); }

    struct AtomicFlag {
        std::atomic<std::int32_t> m_value{0};
        std::int32_t Get() const { return m_value.load(std::memory_order_acquire); }
        void Set(std::int32_t value) { m_value.exchange(value); }
    };

    AtomicFlag m_destroyRequested;  // written by a destroying thread, read by messages
};

class MsgObject : public MsgObjectBase {
public:
    enum ThreadOwnershipMode : std::int32_t { NotOwned = 0, ThreadOwned = 1 };

    // On thread, while it runs. ThreadOwned: the thread destroys the object at its stop
    // unless someone did before.
    MsgObject(MsgThread& thread, ThreadOwnershipMode mode);
    // The same on the message thread running the caller (CurrentMsgThread()).
    explicit MsgObject(ThreadOwnershipMode mode);
    ~MsgObject() override;

    MsgThread& getMsgThread() const { return *m_thread; }
    ThreadOwnershipMode OwnershipMode() const { return m_ownershipMode; }
    // With object checks on: the calling thread is the bound thread.
    void CheckContext() const;

    // raiseOnDestroy: an object under destruction refuses the message with an exception
    // (true) or stops the process (false). The thread owns an accepted message.
    void PutMsgToThread(MsgBase* pMsg, bool raiseOnDestroy);

    // As PutMsgToThread(pMsg, false), except that a thread no longer running refuses the
    // message with false instead of an exception (the message stays the caller's).
    [[nodiscard]] bool TryPutMsgToThread(MsgBase* pMsg);

    void PutMsg(MsgBase* pMsg) override { PutMsgToThread(pMsg, true); }
    bool IsMsgThread(MsgThread* pThread) override { return pThread == m_thread.Get(); }
    bool getDestroyRequested() const override { return DestroyRequested(); }
    ITimerManager& GetTimerManager() override;

    // Runs fn on the object's thread after the messages already queued; from any thread.
    // One allocation: the message holds the callable itself.
    template <class F>
    void PostLambda(F fn) {
        PutMsgToThread(NewFunctorMsg(std::move(fn)), false);
    }

    // Runs fn on the object's thread through its queue, never inline; from any thread. With a
    // delay above 0 the delay counts from when the object's thread takes the request, and
    // repeat runs fn every delayMs until the object is destroyed.
    void PostDelayed(const boost::function<void()>& fn, int delayMs, bool repeat);

    // On the object's thread: runs fn after delayMs (> 0), and again every delayMs when
    // periodic, until the object is destroyed. Above 15 days throws and arms nothing.
    void RunDelayed(const boost::function<void()>& fn, int delayMs, bool periodic);

    // Deletes the object on its thread after the messages queued before (at the latest at
    // the thread's stop): the way for an object to delete itself from its own message.
    void AsyncDelete();

    // Stores 1 into *flag on the thread once everything queued before has run.
    void AsyncSetReadyForDeleteFlag(std::atomic<std::int32_t>* flag);

    // The destroy processing on the bound thread for a destruction started elsewhere.
    void OnDestroy(boost::shared_ptr<Utils::CallOutcome> outcome);

    // How long a destruction from another thread waits for the bound thread.
    static constexpr std::uint32_t c_crossThreadDestroyTimeoutMs = 10000;

protected:
    template <class Fn>
    void RunFunctor(Fn& fn) {
        if constexpr (details::c_mayBeEmpty<Fn>) {
            ESS_CHECKED_CALL(fn);
        } else {
            fn();
        }
    }

private:
    friend void PostToMsgObject(MsgObject& owner, std::function<void()> fn);

    // A message that runs fn on this object's thread, holding the callable itself.
    template <class F>
    MsgBase* NewFunctorMsg(F fn) {
        using Fn = std::decay_t<F>;
        return new MsgParam<MsgObject*, void (MsgObject::*)(Fn&), Fn>(this, &MsgObject::RunFunctor<Fn>, std::move(fn),
                                                                      true);
    }

    void CondAssertNotDestroyReq(bool raise) const;
    void CondAssertNotDestroyed(bool raise) const;

    static void WaitForStoppingThread(MsgThread& thread);

    class DelayRunner;

    Utils::SafeRef<MsgThread> m_thread;
    AtomicFlag m_destroyProcessed;
    ThreadOwnershipMode m_ownershipMode = NotOwned;
    std::unique_ptr<DelayRunner> m_delayRunner;  // made on first use
};

// Bound to the given thread and destroyed by it at its stop unless destroyed before.
class MsgObjectOwned : public MsgObject {
public:
    explicit MsgObjectOwned(MsgThread& thread) : MsgObject(thread, ThreadOwned) {}
};

// The same, bound to the message thread running the caller.
class MsgObjectThreadOwned : public MsgObject {
public:
    MsgObjectThreadOwned() : MsgObject(ThreadOwned) {}
};

// Runs the destroy processing of an object whose destruction began on another thread.
// Settles its outcome as dropped when the thread deletes it unrun (or refuses it).
class AsyncExecuteDestroyTask : public MsgThread::AsyncTask {
public:
    AsyncExecuteDestroyTask(MsgObject* pObject, boost::shared_ptr<Utils::CallOutcome> outcome)
        : m_pObject(pObject), m_outcome(std::move(outcome)) {}
    ~AsyncExecuteDestroyTask() override;
    AsyncExecuteDestroyTask(const AsyncExecuteDestroyTask&) = delete;
    AsyncExecuteDestroyTask& operator=(const AsyncExecuteDestroyTask&) = delete;
    void Execute() override { m_pObject->OnDestroy(m_outcome); }

private:
    MsgObject* m_pObject;
    boost::shared_ptr<Utils::CallOutcome> m_outcome;
};

class AsyncSetReadyForDeleteFlagTask : public MsgThread::AsyncTask {
public:
    explicit AsyncSetReadyForDeleteFlagTask(std::atomic<std::int32_t>* flag) : m_flag(flag) {}
    void Execute() override { m_flag->exchange(1); }

private:
    std::atomic<std::int32_t>* m_flag;
};

}  // namespace iCore
