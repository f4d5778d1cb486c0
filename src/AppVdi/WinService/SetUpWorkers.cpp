#include "AppVdi/WinService/SetUpWorkers.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "AppVdi/WinService/FairQueue.h"
#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Utils/ThreadRunFn.h"

namespace AppVdi::WinService {

struct SetUpWorkers::Queue {
    explicit Queue(std::size_t runningPerAccount) : m_jobs(runningPerAccount) {}
    Platform::Mutex m_mutex;
    std::condition_variable_any m_wake;
    FairQueue m_jobs;
    bool m_stopping = false;
};

SetUpWorkers::SetUpWorkers(std::size_t threads, std::size_t runningPerAccount)
    : m_queue(std::make_unique<Queue>(runningPerAccount)) {
    ESS_ASSERT(threads > 0);
    for (std::size_t i = 0; i < threads; ++i) m_threads.push_back(Utils::ThreadRunFn([this] { RunJobs(); }, "SetUp"));
}

SetUpWorkers::~SetUpWorkers() {
    std::vector<FairQueue::Job> dropped;
    {
        std::lock_guard<Platform::Mutex> lock(m_queue->m_mutex);
        m_queue->m_stopping = true;
        dropped = m_queue->m_jobs.TakeAll();
    }
    m_queue->m_wake.notify_all();
    m_threads.clear();
}  // the dropped jobs are destroyed here, unrun, after the threads have ended

void SetUpWorkers::Post(std::uint32_t account, std::function<void()> job) {
    ESS_ASSERT(job);
    {
        std::lock_guard<Platform::Mutex> lock(m_queue->m_mutex);
        m_queue->m_jobs.Push(account, std::move(job));
    }
    m_queue->m_wake.notify_one();
}

void SetUpWorkers::RunJobs() {
    Queue& q = *m_queue;
    for (;;) {
        std::optional<FairQueue::Next> next;
        {
            std::unique_lock<Platform::Mutex> lock(q.m_mutex);
            q.m_wake.wait(lock, [&q, &next] {
                if (q.m_stopping) return true;
                next = q.m_jobs.Pop();
                return next.has_value();
            });
            if (q.m_stopping) return;  // a job popped by this last look is dropped unrun
        }
        next->m_job();
        next->m_job = nullptr;  // what it holds goes before the account counts it as ended
        {
            std::lock_guard<Platform::Mutex> lock(q.m_mutex);
            q.m_jobs.Done(next->m_account);
        }
        // The account may run another job now, maybe on a thread that sleeps.
        q.m_wake.notify_all();
    }
}

}  // namespace AppVdi::WinService
