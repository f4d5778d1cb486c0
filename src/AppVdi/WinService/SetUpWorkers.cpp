#include "AppVdi/WinService/SetUpWorkers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "AppVdi/WinService/FairQueue.h"
#include "ESS/Assert.h"
#include "Platform/SchedulingShare.h"
#include "Platform/Thread.h"
#include "Utils/ThreadRunFn.h"

namespace AppVdi::WinService {

struct SetUpWorkers::Queue {
    // Alone, an account runs at most as many jobs as the pool starts with: the threads grown
    // for others stay theirs (a slow account that took each as it fell idle would leave the
    // next newcomer none).
    Queue(std::size_t runningPerAccount, std::size_t threads, std::size_t maxThreads,
          std::chrono::milliseconds idleLimit)
        : m_jobs(runningPerAccount, std::max(threads, runningPerAccount)),
          m_baseThreads(threads),
          m_threads(threads),
          m_maxThreads(maxThreads),
          m_idleLimit(idleLimit),
          m_idle(threads) {}

    // A thread that takes a job now leaves one free for each newcomer still waiting.
    bool MayTakeJobOfRunningAccount() const { return m_idle > m_jobs.WaitingNewcomers(); }

    // Counts in one more thread when a newcomer finds every thread taken, or an account below
    // its share finds the threads its share would have kept taken by jobs beyond others'
    // shares, while the pool may grow; the caller makes it outside the lock. Root's first job
    // has one thread kept past the bound, as has the first of a preferred account, and the
    // accounts the owner serves as many as one of them may run at once: every other account
    // may be waiting at it.
    bool Grow() {
        const bool shareTaken = m_jobs.Borrowed() > 0 && m_jobs.WaitingBelowShare() > m_idle;
        if (m_jobs.ServedWaitsBelowShare() && m_idle == 0 && m_threads < m_maxThreads + m_jobs.ServedShare()) {
            ++m_threads;
            ++m_idle;
            return true;
        }
        const std::size_t bound = m_maxThreads + (FirstWaits() ? 1 : 0);
        if ((m_jobs.WaitingNewcomers() <= m_idle && !shareTaken) || m_threads >= bound) return false;
        ++m_threads;
        ++m_idle;
        return true;
    }

    // A job that goes ahead of the turns waits with none of its account's running.
    bool FirstWaits() const { return m_jobs.RootWaitsFirst() || m_jobs.PreferredWaitsBelowShare(); }

    Platform::Mutex m_mutex;
    std::condition_variable_any m_wake;
    FairQueue m_jobs;
    const std::size_t m_baseThreads;  // kept however long they idle
    std::size_t m_threads;            // made or being made, not ended
    const std::size_t m_maxThreads;
    const std::chrono::milliseconds m_idleLimit;
    std::size_t m_idle;              // threads not running a job, those being made included
    bool m_stopping = false;
};

SetUpWorkers::SetUpWorkers(std::size_t threads, std::size_t runningPerAccount, std::size_t maxThreads,
                           std::chrono::milliseconds idleLimit, Platform::Thread::Priority priority,
                           double processorShare)
    : m_queue(std::make_unique<Queue>(runningPerAccount, threads, maxThreads, idleLimit)),
      m_priority(priority),
      m_processorShare(processorShare) {
    ESS_ASSERT(threads > 0 && maxThreads >= threads);
    for (std::size_t i = 0; i < threads; ++i) AddThread();
}

SetUpWorkers::~SetUpWorkers() {
    std::vector<FairQueue::Job> dropped;
    {
        std::lock_guard<Platform::Mutex> lock(m_queue->m_mutex);
        m_queue->m_stopping = true;
        dropped = m_queue->m_jobs.TakeAll();
    }
    m_queue->m_wake.notify_all();
    std::map<std::uint64_t, std::unique_ptr<Utils::IVirtualDestroy>> threads;
    std::vector<std::unique_ptr<Utils::IVirtualDestroy>> ended;
    {
        // A worker may be adding a thread: it adds none from here on.
        std::lock_guard<Platform::Mutex> lock(m_threadsMutex);
        m_threadsClosed = true;
        threads.swap(m_threads);
        ended.swap(m_ended);
    }
    // Joined outside the lock: a thread that ends meanwhile retires under it.
    threads.clear();
    ended.clear();
}  // the dropped jobs are destroyed here, unrun, after the threads have ended

void SetUpWorkers::AddThread() {
    std::vector<std::unique_ptr<Utils::IVirtualDestroy>> ended;
    {
        std::lock_guard<Platform::Mutex> lock(m_threadsMutex);
        ended.swap(m_ended);
        if (m_threadsClosed) return;
        const std::uint64_t id = ++m_lastThread;
        m_threads.emplace(id, Utils::ThreadRunFn([this, id] { RunJobs(id); }, "SetUp"));
    }
    // Joined outside the lock: they have left their loop and end without it.
}

void SetUpWorkers::Retire(std::uint64_t thread) {
    {
        std::lock_guard<Platform::Mutex> lock(m_threadsMutex);
        // Not found once destruction has taken the handles: it joins this thread itself.
        const auto it = m_threads.find(thread);
        if (it == m_threads.end()) return;
        m_ended.push_back(std::move(it->second));
        m_threads.erase(it);
    }
    m_threadEnded.notify_all();
}

std::size_t SetUpWorkers::Threads() const {
    std::lock_guard<Platform::Mutex> lock(m_threadsMutex);
    return m_threads.size();
}

bool SetUpWorkers::WaitForThreadsAtMost(std::size_t threads, std::chrono::milliseconds limit) const {
    std::unique_lock<Platform::Mutex> lock(m_threadsMutex);
    return m_threadEnded.wait_for(lock, limit, [this, threads] { return m_threads.size() <= threads; });
}

void SetUpWorkers::Post(std::uint32_t account, std::function<void()> job) {
    ESS_ASSERT(job);
    bool grow = false;
    {
        std::lock_guard<Platform::Mutex> lock(m_queue->m_mutex);
        Queue& q = *m_queue;
        q.m_jobs.Push(account, std::move(job));
        grow = q.Grow();
    }
    // Made outside the lock: the new thread takes it at once.
    if (grow) AddThread();
    m_queue->m_wake.notify_one();
}

void SetUpWorkers::Prefer(std::uint32_t account, bool preferred, bool served) {
    bool grow = false;
    {
        std::lock_guard<Platform::Mutex> lock(m_queue->m_mutex);
        m_queue->m_jobs.Prefer(account, preferred, served);
        grow = (preferred || served) && m_queue->Grow();
    }
    // Its jobs waiting already may have a thread past the bound now.
    if (grow) AddThread();
    m_queue->m_wake.notify_one();
}

void SetUpWorkers::SetServedShare(std::size_t running) {
    std::lock_guard<Platform::Mutex> lock(m_queue->m_mutex);
    m_queue->m_jobs.SetServedShare(running);
}

void SetUpWorkers::RunJobs(std::uint64_t thread) {
    // Made by whatever thread needed it, maybe one above normal priority, whose nice it took.
    Platform::Thread::ApplyToCurrentThread(m_priority);
    Platform::CapThreadShare(m_processorShare);
    Queue& q = *m_queue;
    for (;;) {
        std::optional<FairQueue::Next> next;
        bool moreWaiting = false;
        bool grow = false;
        {
            std::unique_lock<Platform::Mutex> lock(q.m_mutex);
            const auto found = [&q, &next] {
                if (q.m_stopping) return true;
                next = q.m_jobs.Pop(q.MayTakeJobOfRunningAccount());
                return next.has_value();
            };
            if (q.m_threads <= q.m_baseThreads) {
                q.m_wake.wait(lock, found);
            } else if (!q.m_wake.wait_for(lock, q.m_idleLimit, found)) {
                // Idle for the limit: this one ends while the pool is above its first threads,
                // else (others ended first) it waits again.
                if (q.m_threads <= q.m_baseThreads) continue;
                --q.m_threads;
                --q.m_idle;
                lock.unlock();
                Retire(thread);
                return;
            }
            if (q.m_stopping) return;  // a job popped by this last look is dropped unrun
            --q.m_idle;
            moreWaiting = q.m_jobs.Waiting() > 0;
            // The job taken may have been the one the last growth was for, while the same
            // account's next one still finds no thread its share would have kept.
            grow = q.Grow();
        }
        if (grow) AddThread();
        // Another idle thread may take the next job now that this one is taken.
        if (moreWaiting) q.m_wake.notify_one();
        const auto started = FairQueue::Clock::now();
        next->m_job();
        next->m_job = nullptr;  // what it holds goes before the account counts it as ended
        bool beyondBound = false;
        {
            std::lock_guard<Platform::Mutex> lock(q.m_mutex);
            const auto ended = FairQueue::Clock::now();
            q.m_jobs.Done(next->m_account, ended - started, ended);
            // The thread kept for root and the preferred accounts ends with their jobs: it
            // serves no other account.
            beyondBound = q.m_threads > q.m_maxThreads && !q.FirstWaits();
            if (beyondBound) {
                --q.m_threads;
            } else {
                ++q.m_idle;
            }
        }
        if (beyondBound) {
            Retire(thread);
            return;
        }
        // The account may run another job now, maybe on a thread that sleeps.
        q.m_wake.notify_all();
    }
}

}  // namespace AppVdi::WinService
