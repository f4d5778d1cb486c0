#include "iCore/MsgThread.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>
#include <typeinfo>

#include <boost/make_shared.hpp>
#include <fmt/format.h>

#include "AsioUtils/OwnIoContext.h"
#include "ESS/Raise.h"
#include "Platform/OsTryCatch.h"
#include "Platform/TypeName.h"
#include "Platform/WaitForever.h"
#include "Utils/Executor.h"
#include "Utils/SpinPayoff.h"
#include "Utils/ThreadSyncEvent.h"
#include "iCore/AsyncTasker.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThreadLog.h"
#include "iCore/MsgThreadRegistry.h"

namespace iCore {

namespace {

// A thread with its own sockets looks at their completions at least this often while it
// keeps itself busy.
constexpr int c_messagesBetweenIoPolls = 16;

}  // namespace

MsgThread::VirtualInvokeTask::VirtualInvokeTask(Utils::IVirtualInvoke* pInvoke) : m_invoke(pInvoke) {
    ESS_ASSERT(pInvoke != 0);
}

void MsgThread::VirtualInvokeTask::Execute() {
    ESS_ASSERT(m_invoke != 0);
    m_invoke->Invoke();
    m_invoke.reset();
}

MsgThread::MsgCleanerQueue::~MsgCleanerQueue() {
    for (std::size_t i = 0; i < m_count; ++i) delete m_inline[i];
    for (MsgBase* p : m_more) delete p;
}

void MsgThread::MsgCleanerQueue::Add(MsgBase* p) {
    ESS_ASSERT(p);
    if (m_count < m_inline.size()) {
        m_inline[m_count++] = p;
    } else {
        m_more.push_back(p);
    }
}

MsgThread::MsgThread(const std::string& name, Platform::Thread::Priority priority, bool autoStart, bool relaxedChecks)
    : Platform::Thread(name),
      m_objectChecks(!relaxedChecks),
      m_ownerThreadId(Platform::Thread::GetCurrentThreadID()),
      m_priority(priority) {
    m_processor.SetWatch(m_watchdogUser.Watched() ? &m_watchdogUser : nullptr);
    if (autoStart) Run();
}

MsgThread::~MsgThread() {
    ESS_ASSERT(m_ownerThreadId == Platform::Thread::GetCurrentThreadID());
    if (IsRunning()) {
        Stop();
        Wait(10000, true);
    }
    // Joins a thread whose loop ended by itself; its members are still needed until then.
    Join();
    m_asyncDelList.clear();
    m_destroyList.clear();
}

void MsgThread::Run() {
    ESS_ASSERT(m_state == StIdle);
    m_startEvent = boost::make_shared<Utils::ThreadSyncEvent>(true);
    try {
        start(m_priority);
    } catch (...) {
        m_startEvent->Abandon();
        throw;
    }
    static_cast<void>(m_startEvent->Wait(Platform::c_waitForever));  // without limit: true once signalled
    ESS_ASSERT(m_state != StIdle);
}

void MsgThread::ThrowNotRunning() const {
    const Platform::ThreadId id = getID();
    std::ostringstream text;
    text << "Can't execute PutMsg because thread " << Name() << "[" << reinterpret_cast<const void*>(id)
         << "] is not running";
    ESS::Throw<ESS::Exception>(ESS_LOCATION, text.str());
}

bool MsgThread::TryPutMsg(MsgBase* pMsg) {
    if (InCurrentThreadContext()) {
        // Its own thread needs no lock: only it touches the working queue.
        if (m_state.load(std::memory_order_relaxed) != StRunning) return false;
        PutOwn(pMsg);
        return true;
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_state.load(std::memory_order_relaxed) != StRunning) return false;
    m_incomingQueue.push_back(pMsg);
    m_hasIncoming.store(1, std::memory_order_relaxed);
    ++m_wakeUpCount;
    WakeUpLocked();
    return true;
}

void MsgThread::PutOwn(MsgBase* pMsg) {
    if (m_sleeping.load(std::memory_order_relaxed) == 0) {
        m_workQueue.push_back(pMsg);
        return;
    }
    // A socket completion run while the loop waits in its I/O context: the loop counts as
    // idle, and what an idle loop holds is read by other threads under the lock.
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_incomingQueue.push_back(pMsg);
    m_hasIncoming.store(1, std::memory_order_relaxed);
}

void MsgThread::WakeUpLocked() {
    // Only a sleeping loop needs the signal: it set m_sleeping under this lock and
    // releases the lock only inside the wait, so no wake-up can be lost (one posted into
    // the I/O context before its wait began ends that wait at once).
    if (m_sleeping.load(std::memory_order_relaxed) == 0) return;
    if (!m_io) {
        m_wakeUp.notify_one();
    } else if (!m_ioWakePosted) {
        m_ioWakePosted = true;
        m_io->WakeUp();
    }
}

std::shared_ptr<AsioUtils::OwnIoContext> MsgThread::IoContext() {
    ESS_ASSERT(InCurrentThreadContext());
    if (m_io) return m_io;
    auto io = std::make_shared<AsioUtils::OwnIoContext>();
    if (m_state.load(std::memory_order_relaxed) == StStopped) {
        io->End();  // the loop is over: nothing will run it, callers elsewhere run their work themselves
        return io;
    }
    io->TakeReadyWork();  // the loop runs it before every wait
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_io = io;
    return io;
}

void MsgThread::EndIo() {
    std::shared_ptr<AsioUtils::OwnIoContext> io;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        io.swap(m_io);
    }
    if (io) io->End();
}

void MsgThread::PutMsg(MsgBase* pMsg) {
    if (!TryPutMsg(pMsg)) ThrowNotRunning();
}

void MsgThread::Stop() {
    if (!IsRunning()) return;
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_stopRequested.store(1);
    if (!InCurrentThreadContext()) {
        ++m_wakeUpCount;
        WakeUpLocked();
    }
}

void MsgThread::Wait(int /*timeoutMs*/, bool stop) {
    ESS_ASSERT(!InCurrentThreadContext());
    if (stop) Stop();
    if (Platform::Thread::State() == 0) return;  // never started
    {
        std::unique_lock<std::mutex> lock(m_endLock);
        ThreadLog::WaitCheck before;
        while (!m_endCond.wait_for(lock, std::chrono::seconds(10), [this] { return m_ended; })) {
            // No limit, but a hang shows: who waits for whom, and on which message.
            // The message's type, not its text: the message may be deleted meanwhile. A
            // thread that was not asked to stop and idles, or handles one message after
            // another, is no hang (see WaitLooksStuck).
            const std::type_info* pType = m_watchdogUser.CurrentMsgType();
            const ThreadLog::WaitCheck now{m_stopRequested.load() != 0, pType != nullptr, m_watchdogUser.Activity()};
            const bool stuck = ThreadLog::WaitLooksStuck(now, before);
            before = now;
            if (!stuck) continue;
            ThreadLog::WaitingForThread(Name(), pType != nullptr ? Platform::FormatTypeidName(pType->name()) : "<none>");
        }
    }
    Join();
}

bool MsgThread::WaitLoopEnded(std::uint32_t timeoutMs) {
    if (Platform::Thread::State() == 0) return true;
    std::unique_lock<std::mutex> lock(m_endLock);
    return m_endCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_ended; });
}

bool MsgThread::InCurrentThreadContext() const {
    return m_threadId.load(std::memory_order_relaxed) == Platform::Thread::GetCurrentThreadID();
}

void MsgThread::AssertContext() const {
    if (!InCurrentThreadContext()) ESS_ASSERT(false && "Not in thread context");
}

void MsgThread::AddObjectToDestroyList(Utils::IVirtualDestroy* p) {
    ESS_ASSERT(InCurrentThreadContext());
    ESS_ASSERT(IsRunning());
    ESS_ASSERT(p != 0);
    m_destroyList.emplace_back(p);
}

void MsgThread::RemoveObjectFromDestroyList(Utils::IVirtualDestroy* p) {
    ESS_ASSERT(InCurrentThreadContext());
    ESS_ASSERT(IsRunning());
    ESS_ASSERT(p != 0);
    if (m_destroyingList) return;
    auto i = std::find_if(m_destroyList.begin(), m_destroyList.end(), [p](const auto& item) { return item.get() == p; });
    ESS_ASSERT(i != m_destroyList.end());
    i->release();  // the caller is destroying it
    m_destroyList.erase(i);
}

void MsgThread::AddToAsyncDelList(const boost::function<void()>& f) {
    ESS_ASSERT(f);
    m_asyncDelList.push_back(std::make_unique<Utils::FuncRAII>(f));
    AsyncVirtualInvoke(new Utils::VIFunctor<>([this] { m_asyncDelList.clear(); }));
}

void MsgThread::AsyncVirtualInvoke(Utils::IVirtualInvoke* pInvoke) {
    ESS_ASSERT(pInvoke != 0);
    RunAsyncTask(boost::make_shared<VirtualInvokeTask>(pInvoke));
}

template <class MakeMsg>
bool MsgThread::PutToTasker(MakeMsg makeMsg) {
    if (InCurrentThreadContext()) {
        if (!IsRunning()) return false;
        ESS_ASSERT(m_asyncTasker.get() != 0);
        PutOwn(makeMsg(m_asyncTasker.get()));
        return true;
    }
    // The tasker lives exactly while the thread runs (both change under this lock).
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_state.load(std::memory_order_relaxed) != StRunning) return false;
    ESS_ASSERT(m_asyncTasker.get() != 0);
    m_incomingQueue.push_back(makeMsg(m_asyncTasker.get()));
    m_hasIncoming.store(1, std::memory_order_relaxed);
    ++m_wakeUpCount;
    WakeUpLocked();
    return true;
}

bool MsgThread::TryRunAsyncTask(boost::shared_ptr<AsyncTask> task) {
    ESS_ASSERT(task.get() != 0);
    return PutToTasker([&task](AsyncTasker* pTasker) -> MsgBase* {
        using Msg = MsgParam<AsyncTasker*, void (AsyncTasker::*)(boost::shared_ptr<AsyncTask>), boost::shared_ptr<AsyncTask>>;
        return new Msg(pTasker, &AsyncTasker::ExecuteTask, task, false);
    });
}

void MsgThread::RunAsyncTask(boost::shared_ptr<AsyncTask> task) {
    if (!TryRunAsyncTask(std::move(task))) ThrowNotRunning();
}

void MsgThread::RunStrong(const boost::function<void()>& fn) {
    ESS_ASSERT(fn);
    // Made only once the message is sure to be queued: a refused fn must not run.
    const bool queued = PutToTasker([&fn](AsyncTasker* pTasker) -> MsgBase* {
        using Msg = MsgParam<AsyncTasker*, void (AsyncTasker::*)(AsyncTasker::DtorExec*), AsyncTasker::DtorExec*>;
        return new Msg(pTasker, &AsyncTasker::IgnoreDtorExec, new AsyncTasker::DtorExec(fn), false);
    });
    if (!queued) ThrowNotRunning();
}

void MsgThread::MoveToCleaner(MsgObject* pObject, Queue& queue, MsgCleanerQueue& cleaner) {
    const std::size_t count = queue.size();
    for (std::size_t i = 0; i < count; ++i) {
        MsgBase* pMsg = queue.front();
        queue.pop_front();
        ESS_ASSERT(pMsg);
        if (pMsg->IsDestinationTo(pObject)) {
            cleaner.Add(pMsg);
        } else {
            queue.push_back(pMsg);
        }
    }
}

void MsgThread::MsgObjectDestroyed(MsgObject* pObject) {
    AssertContext();
    if (const MsgBase* p = m_processor.CurrentMsg(); p != nullptr) {
        ESS_ASSERT(!p->IsDestinationTo(pObject) && "Delete self!");
    }
    ++m_objDestroyed;
    {
        MsgCleanerQueue cleaner;  // its messages die after the lock, outside the queues
        if (m_state.load(std::memory_order_relaxed) != StStopped) {
            std::lock_guard<std::mutex> lock(m_queueLock);
            m_workQueue.insert(m_workQueue.end(), m_incomingQueue.begin(), m_incomingQueue.end());
            m_incomingQueue.clear();
        }
        MoveToCleaner(pObject, m_workQueue, cleaner);
    }
    TimerManager().MsgObjectDestroyed(pObject);
}

MsgThread::Stats MsgThread::GetStats() const {
    if (IsRunning() && !InCurrentThreadContext()) {
        std::lock_guard<std::mutex> lock(m_queueLock);
        ESS_ASSERT(m_sleeping);
        return Stats{m_processedCount, m_waitCount, static_cast<std::int32_t>(m_workQueue.size()), m_objCreated.load(),
                     m_objDestroyed};
    }
    return Stats{m_processedCount, m_waitCount, static_cast<std::int32_t>(m_workQueue.size()), m_objCreated.load(),
                 m_objDestroyed};
}

bool MsgThread::GetStatsIfIdle(Stats& stats) const {
    if (InCurrentThreadContext()) {
        stats = GetStats();
        return true;
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (IsRunning() && m_sleeping.load() == 0) return false;
    if (!IsRunning() && Platform::Thread::State() == 1) return false;  // stopping: the loop thread still works
    stats = Stats{m_processedCount, m_waitCount, static_cast<std::int32_t>(m_workQueue.size()), m_objCreated.load(),
                  m_objDestroyed};
    return true;
}

int MsgThread::GenerateCheck() { return static_cast<int>(m_checkRandom.Next(0xFFFFFFFF)); }

void MsgThread::run() {
    m_threadId.store(Platform::Thread::GetCurrentThreadID());
    if (Platform::Thread::ProcessorsOfCurrentThread() > 1) m_ioLookBeforeSleep = c_spinBeforeSleep;
    {
        // Other threads read the tasker under this lock while the state says running.
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_state.store(StRunning, std::memory_order_release);
        m_asyncTasker = boost::make_shared<AsyncTasker>(*this);
    }
    m_startEvent->Ready();

    auto body = [this] { Body(); };
    Utils::ExecuterWrapper executor(body);
    std::unique_ptr<Utils::ExceptionInfo> escaped = Platform::OsTryCatch(executor, Platform::enOsTCTDefault);
    if (escaped) ESS::HaltOnUnexpected(*escaped, L"MsgThread::run");
    MarkEnded();
}

void MsgThread::Body() {
    // Registered for the whole body: objects destroyed at stop may still ask for their thread.
    MsgThreadRegistration registration(*this);
    ProcessQueue();
    FinishLists();
    FreeAllMessagesInQueue();
    m_asyncTasker.reset();
    EndIo();
    CheckObjectLeak();
}

void MsgThread::ProcessQueue() {
    if (m_stopRequested.load() != 0) return;
    for (;;) {
        int n = 0;
        while (!m_workQueue.empty() && m_stopRequested.load(std::memory_order_relaxed) == 0) {
            MsgBase* pMsg = m_workQueue.front();
            m_workQueue.pop_front();
            m_watchdogUser.MsgStarted(pMsg);
            m_processor.DoProcessMsg(pMsg);
            m_watchdogUser.MsgEnded();
            ++m_processedCount;
            if (m_io) m_io->CountWork();
            ++n;
            if (n >= 4 && m_hasIncoming.load(std::memory_order_relaxed) != 0) break;
            // The completions of the thread's own sockets come through no queue: a thread
            // that keeps giving itself work still looks at them now and then.
            if (n >= c_messagesBetweenIoPolls && m_io) break;
        }
        if (!FetchOrSleep()) return;
    }
}

namespace {

// The loop's own, one per thread: whether its spins have been finding messages.
thread_local Utils::SpinPayoff t_spin;

}  // namespace

void MsgThread::SpinForIncoming() const {
    // A sender streaming messages usually puts the next one within a few microseconds:
    // looking a little while costs less than falling asleep and being woken by a system
    // call on the sender's side for each message. Bounded in time, not in turns: a pause
    // lasts from a few to over a hundred cycles depending on the processor.
    const auto deadline = std::chrono::steady_clock::now() + c_spinBeforeSleep;
    for (unsigned i = 1;; ++i) {
        if (m_hasIncoming.load(std::memory_order_relaxed) != 0 || m_stopRequested.load(std::memory_order_relaxed) != 0) {
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return;
            // The sender may share this processor: it runs first.
            std::this_thread::yield();
        }
    }
}

bool MsgThread::FetchOrSleep() {
    if (m_io) {
        // Socket completions that are ready run between the batches of messages, so a
        // stream of messages cannot starve the sockets; a poll runs a bounded number of
        // them, so a stream of reads cannot starve the messages. A thread about to sleep
        // needs no look here: its wait in the I/O context looks first. Sends that went out
        // at once, and reads that found their data, complete first: they need no look. A
        // socket's messages that it reads one after the other as the owner handles each
        // come in turns of their own: the look (a system call) is made once for a batch of
        // them, not once for each.
        m_io->RunReady();
        m_io->CountWork();
        const bool busy = !m_workQueue.empty() || m_hasIncoming.load(std::memory_order_relaxed) != 0 || m_io->HasReady();
        if (busy && m_io->LookDue()) m_io->Poll();
    } else if (m_workQueue.empty() && t_spin.ShouldLook()) {
        SpinForIncoming();
        t_spin.Looked(m_hasIncoming.load(std::memory_order_relaxed) != 0);
    }
    std::unique_lock<std::mutex> lock(m_queueLock);
    for (bool slept = false;; slept = true) {
        if (m_stopRequested.load(std::memory_order_relaxed) != 0) return false;
        // What arrived during a sleep is fetched before the loop lets go of the lock: a
        // socket completion run in the sleep put its messages here, and those of the next
        // completions must queue behind them.
        if (!m_incomingQueue.empty()) {
            if (m_workQueue.empty()) {
                m_workQueue.swap(m_incomingQueue);  // the common case: no copy
            } else {
                m_workQueue.insert(m_workQueue.end(), m_incomingQueue.begin(), m_incomingQueue.end());
                m_incomingQueue.clear();
            }
            m_hasIncoming.store(0, std::memory_order_relaxed);
            return true;
        }
        if (!m_workQueue.empty() || slept || (m_io && m_io->HasReady())) return true;
        m_sleeping.store(1);
        m_watchdogUser.GoingIdle();
        if (m_io) {
            SleepInIo(lock);
        } else {
            const std::uint32_t seen = m_wakeUpCount;
            m_wakeUp.wait(lock, [this, seen] { return m_wakeUpCount != seen; });
        }
        m_sleeping.store(0);
        ++m_waitCount;
    }
}

void MsgThread::SleepInIo(std::unique_lock<std::mutex>& lock) {
    m_ioWakePosted = false;
    lock.unlock();
    // One completion (whose messages go to the incoming queue), or a wake-up from a put.
    // After a completion that brought messages, the others that are ready run too (the
    // look costs a system call): the messages that came together are handled as one batch,
    // so that the sends they make queue behind the first one and go out in one write,
    // instead of a send's completion running between every two of them: a thread that
    // relays a stream of messages saves a system call per message at each end.
    // A thread with a single socket has no other socket's completions to gather, and that
    // socket's next read is tried before the thread waits again (as its completion ends,
    // or, for a WebSocket, once the owner has handled the message): it leaves the look out
    // (a request answered in turn then costs a system call less at each end).
    // Before it sleeps, the wait keeps looking for a short while, for the same reason as
    // SpinForIncoming: a peer that answers within microseconds finds this thread awake,
    // and its send wakes nobody. A sleeper costs the sender a wake-up, and the answer
    // waits until the sleeper's processor is back.
    const bool completed = m_io->RunOne(m_ioLookBeforeSleep);
    if (completed && m_hasIncoming.load(std::memory_order_relaxed) != 0 && m_io->SeveralSockets()) m_io->Poll();
    lock.lock();
}

void MsgThread::FinishLists() {
    m_asyncDelList.clear();
    m_destroyingList = true;
    for (auto& p : m_destroyList) p.reset();
    m_destroyList.clear();
    m_destroyingList = false;
    static_cast<void>(TimerManager().RemoveThreadTimers(this));
}

void MsgThread::FreeAllMessagesInQueue() {
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_state.store(StStopped, std::memory_order_release);
        m_workQueue.insert(m_workQueue.end(), m_incomingQueue.begin(), m_incomingQueue.end());
        m_incomingQueue.clear();
    }
    // Refused from here on, so the queue only shrinks. The destructors run without the
    // lock (one may stop a timer, whose lock comes before ours), one at a time from the
    // front: an object one of them destroys still finds its own messages in the queue.
    while (!m_workQueue.empty()) {
        MsgBase* p = m_workQueue.front();
        m_workQueue.pop_front();
        ESS_ASSERT(p);
        delete p;
    }
}

void MsgThread::CheckObjectLeak() const {
    const std::int32_t created = m_objCreated.load();
    if (m_objectChecks && created != m_objDestroyed) {
        ESS_HALT(fmt::format("Msg object leak: created {} != destroyed {}", created, m_objDestroyed));
    }
}

void MsgThread::MarkEnded() {
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        m_ended = true;
    }
    m_endCond.notify_all();
}

}  // namespace iCore
