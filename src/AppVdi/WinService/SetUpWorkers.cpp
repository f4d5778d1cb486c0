#include "AppVdi/WinService/SetUpWorkers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Utils/ThreadRunFn.h"

namespace AppVdi::WinService {

struct SetUpWorkers::Queue {
    Platform::Mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
};

SetUpWorkers::SetUpWorkers(std::size_t threads) : m_queue(std::make_unique<Queue>()) {
    ESS_ASSERT(threads > 0);
    for (std::size_t i = 0; i < threads; ++i) m_threads.push_back(Utils::ThreadRunFn([this] { RunJobs(); }, "SetUp"));
}

SetUpWorkers::~SetUpWorkers() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<Platform::Mutex> lock(m_queue->m_mutex);
        m_queue->m_stopping = true;
        dropped.swap(m_queue->m_jobs);
    }
    m_queue->m_wake.notify_all();
    m_threads.clear();
}  // the dropped jobs are destroyed here, unrun, after the threads have ended

void SetUpWorkers::Post(std::function<void()> job) {
    ESS_ASSERT(job);
    {
        std::lock_guard<Platform::Mutex> lock(m_queue->m_mutex);
        m_queue->m_jobs.push_back(std::move(job));
    }
    m_queue->m_wake.notify_one();
}

void SetUpWorkers::RunJobs() {
    Queue& q = *m_queue;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<Platform::Mutex> lock(q.m_mutex);
            q.m_wake.wait(lock, [&q] { return q.m_stopping || !q.m_jobs.empty(); });
            if (q.m_stopping) return;
            job = std::move(q.m_jobs.front());
            q.m_jobs.pop_front();
        }
        job();
    }
}

}  // namespace AppVdi::WinService
