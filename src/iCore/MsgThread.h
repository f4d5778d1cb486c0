#pragma once

// A message thread: one system thread that runs the messages queued for the message
// objects bound to it, one at a time and in queue order, with no lock held. Other threads
// reach its objects only by putting messages; a thread putting to itself takes no lock.
//
// Usage:
//     iCore::MsgThread thread("Worker", Platform::Thread::Priority::Normal, true, false);
//     ... create message objects on it (from its own messages) and post to them ...
//     thread.Wait(0, true);   // stop and join, without a time limit: queued messages are
//                             // deleted without running
//
// The object is created, waited for and destroyed by one owner thread, never by itself.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "ESS/Assert.h"
#include "Platform/Thread.h"
#include "Utils/FuncRAII.h"
#include "Utils/IBasicInterface.h"
#include "Utils/Random.h"
#include "Utils/SafeRef.h"
#include "Utils/VirtualInvoke.h"
#include "iCore/ICheckObject.h"
#include "iCore/ITimerManager.h"
#include "iCore/MsgBase.h"
#include "iCore/MsgProcessor.h"
#include "iCore/TimerThreadUser.h"

namespace AsioUtils {
class OwnIoContext;
}

namespace Utils {
class ThreadContext;
class ThreadSyncEvent;
}  // namespace Utils

namespace iCore {

class AsyncTasker;
class MsgObject;

class MsgThread : public Platform::Thread, boost::noncopyable, public ICheckGenerator, public Utils::SafeRefServer {
public:
    enum RunState : std::int32_t { StIdle = 0, StRunning = 1, StStopped = 2 };

    struct Stats {
        std::int32_t msgProcessed = 0;
        std::int32_t waitCount = 0;
        std::int32_t queueSize = 0;  // the working queue only
        std::int32_t objCreated = 0;
        std::int32_t objDestroyed = 0;
    };

    // Work run on the thread after the messages already queued.
    class AsyncTask {
    public:
        virtual void Execute() = 0;
        virtual ~AsyncTask() = default;
    };

    // Runs an invoke object once, then deletes it.
    class VirtualInvokeTask : public AsyncTask {
    public:
        explicit VirtualInvokeTask(Utils::IVirtualInvoke* pInvoke);
        void Execute() override;

    private:
        std::unique_ptr<Utils::IVirtualInvoke> m_invoke;
    };

    // Messages to delete; the first 16 need no allocation of their own.
    class MsgCleanerQueue {
    public:
        MsgCleanerQueue() = default;
        ~MsgCleanerQueue();
        MsgCleanerQueue(const MsgCleanerQueue&) = delete;
        MsgCleanerQueue& operator=(const MsgCleanerQueue&) = delete;

        void Add(MsgBase* p);
        std::size_t Size() const { return m_count + m_more.size(); }

    private:
        std::array<MsgBase*, 16> m_inline{};
        std::size_t m_count = 0;
        std::vector<MsgBase*> m_more;
    };

    // relaxedChecks: objects may be created and destroyed from other threads, and no
    // leak check is made at stop (self-checks only; production threads pass false).
    MsgThread(const std::string& name, Platform::Thread::Priority priority, bool autoStart, bool relaxedChecks);
    ~MsgThread();

    // Starts the thread and returns once its loop is ready to take messages.
    void Run();

    // Takes ownership of the message. A thread that is not running refuses it with an
    // ESS::Exception and the message stays the caller's.
    void PutMsg(MsgBase* pMsg);
    // The same without the exception: false when refused (the message stays the caller's).
    [[nodiscard]] bool TryPutMsg(MsgBase* pMsg);

    // Asks the loop to end after the running message; does not wait.
    void Stop();
    // Optionally stops, then joins the thread; without a time limit (timeoutMs is not
    // applied), logging the thread and its running message every 10 s while it waits.
    void Wait(int timeoutMs, bool stop);

    // True once the loop's thread has finished its stop (at once for a thread never
    // started); false when that did not happen within timeoutMs.
    [[nodiscard]] bool WaitLoopEnded(std::uint32_t timeoutMs);

    bool InCurrentThreadContext() const;
    bool IsRunning() const { return m_state.load(std::memory_order_acquire) == StRunning; }
    void AssertContext() const;
    bool ObjectChecks() const { return m_objectChecks; }

    // Objects the thread destroys at stop, in order of addition (on the thread only).
    void AddObjectToDestroyList(Utils::IVirtualDestroy* p);
    void RemoveObjectFromDestroyList(Utils::IVirtualDestroy* p);

    // f runs on the thread after the messages queued before, at the latest at stop.
    void AddToAsyncDelList(const boost::function<void()>& f);
    template <class T>
    void AsyncDelete(T* p) {
        ESS_ASSERT(p != 0);
        AddToAsyncDelList([p] { delete p; });
    }

    // Tasks run in queue order with every other message; callable from any thread.
    void AsyncVirtualInvoke(Utils::IVirtualInvoke* pInvoke);
    void RunAsyncTask(boost::shared_ptr<AsyncTask> task);
    // The same without the exception: false when the thread no longer runs.
    [[nodiscard]] bool TryRunAsyncTask(boost::shared_ptr<AsyncTask> task);
    // fn runs on the thread even when the thread stops before reaching it.
    void RunStrong(const boost::function<void()>& fn);
    // A handle through which any thread runs work on this thread (posted, never inline);
    // the caller owns it. A delay above 0 runs the work that much later, once.
    std::unique_ptr<Utils::ThreadContext> CreateContext();

    // The destroy processing of a bound object, on the thread: its queued messages are
    // deleted unexecuted.
    void MsgObjectDestroyed(MsgObject* pObject);

    // From another thread only while the loop sleeps ("m_sleeping").
    Stats GetStats() const;
    // From any thread: the statistics when the loop is idle (read under the queue lock, so
    // the idle state and the figures belong together); false while it is busy.
    [[nodiscard]] bool GetStatsIfIdle(Stats& stats) const;

    int GenerateCheck() override;

    // The I/O context of the sockets owned on this thread, made on first use (on the
    // thread only). From then on the loop runs their completions between messages and,
    // when idle, waits in the context instead: a put, a timer or a completion wakes it, so
    // a socket's event is handled where it completes and a send starts where it is made.
    std::shared_ptr<AsioUtils::OwnIoContext> IoContext();

    MsgProcessor& Processor() { return m_processor; }
    // The running message (on the thread), null between messages.
    MsgBase* CurrentMsg() const { return m_processor.CurrentMsg(); }
    TimerThreadUser& WatchdogUser() { return m_watchdogUser; }
    ITimerManager& TimerManager() const { return m_watchdogUser.TimerManager(); }

protected:
    void run() override;

private:
    friend class AsyncTasker;

    using Queue = std::deque<MsgBase*>;

    void Body();
    void ProcessQueue();
    void SpinForIncoming() const;
    static constexpr std::chrono::microseconds c_spinBeforeSleep{20};
    // How long a thread with sockets looks at them before it sleeps: c_spinBeforeSleep, or
    // not at all on a thread that has one processor only, where each look (a system call
    // and a yield) takes the processor from the peer it waits for.
    std::chrono::microseconds m_ioLookBeforeSleep{0};
    // Moves the incoming queue behind the working one; false when the thread should stop.
    bool FetchOrSleep();
    // The idle wait of a thread with an I/O context; entered and left under the queue lock.
    void SleepInIo(std::unique_lock<std::mutex>& lock);
    // Under the queue lock: wakes the loop if it sleeps.
    void WakeUpLocked();
    // On the thread: queues a message behind the working queue.
    void PutOwn(MsgBase* pMsg);
    void EndIo();
    void FinishLists();
    void FreeAllMessagesInQueue();
    void CheckObjectLeak() const;
    void MarkEnded();
    // Builds a message for the asynchronous tasker and puts it; on another thread under
    // the queue lock, so the tasker cannot go while the message is being made. False (and
    // nothing built) when the thread does not run.
    template <class MakeMsg>
    bool PutToTasker(MakeMsg makeMsg);
    [[noreturn]] void ThrowNotRunning() const;
    static void MoveToCleaner(MsgObject* pObject, Queue& queue, MsgCleanerQueue& cleaner);

    // Grouped by who writes them, each group on cache lines of its own: the loop thread
    // writes the first for every message, senders read the second and write the third for
    // every put. Sharing a line would make every message bounce it between the cores.

    // Written by the loop thread. The registration at the timer thread comes first: the
    // timer thread outlives everything the message thread holds.
    TimerThreadUser m_watchdogUser{0};
    Queue m_workQueue;
    std::int32_t m_processedCount = 0;
    std::int32_t m_waitCount = 0;
    std::int32_t m_objDestroyed = 0;
    MsgProcessor m_processor;
    Utils::Random m_checkRandom{1};
    boost::shared_ptr<AsyncTasker> m_asyncTasker;
    std::vector<std::unique_ptr<Utils::IVirtualDestroy>> m_destroyList;
    bool m_destroyingList = false;
    std::vector<std::unique_ptr<Utils::FuncRAII>> m_asyncDelList;

    // Read by senders, seldom written.
    alignas(64) std::atomic<Platform::ThreadId> m_threadId{0};
    std::atomic<std::int32_t> m_state{StIdle};
    std::atomic<std::int32_t> m_stopRequested{0};
    bool m_objectChecks;
    Platform::ThreadId m_ownerThreadId;
    Platform::Thread::Priority m_priority;
    ThreadMsgCounterChecker m_msgCounterChecker;
    std::atomic<std::int32_t> m_objCreated{0};

    // Written by senders, under the queue lock that guards the incoming queue, the stop
    // request and the moment of going to sleep.
    alignas(64) mutable std::mutex m_queueLock;
    Queue m_incomingQueue;
    std::atomic<std::int32_t> m_hasIncoming{0};
    std::atomic<std::int32_t> m_sleeping{0};
    std::condition_variable m_wakeUp;
    std::uint32_t m_wakeUpCount = 0;
    // Set by the loop thread under the lock; while it sleeps in it, a wake-up is posted once.
    std::shared_ptr<AsioUtils::OwnIoContext> m_io;
    bool m_ioWakePosted = false;

    alignas(64) boost::shared_ptr<Utils::ThreadSyncEvent> m_startEvent;
    // Set when run() has returned: Wait watches it to report a long wait.
    std::mutex m_endLock;
    std::condition_variable m_endCond;
    bool m_ended = false;

    friend class MsgObject;  // counts its creation in m_objCreated
};

}  // namespace iCore
