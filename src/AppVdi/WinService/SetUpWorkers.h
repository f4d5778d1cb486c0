#pragma once

// The few threads that run the sessions' blocking set-up steps (owner lookups, process
// starts) in arrival order. A fixed number, so a flood of connections queues jobs instead of
// making a thread each, and no session owns a thread that its destruction would wait for.
// Jobs report back by posting; destroying the workers waits for the jobs that run and drops
// the queued ones unrun, so the owner destroys it after everything a job reports to.
//
// Usage (in the service):
//     SetUpWorkers m_workers;
//     m_workers.Post([addr, done] { done(Lookup(addr)); });

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "Utils/IBasicInterface.h"

namespace AppVdi::WinService {

class SetUpWorkers {
public:
    static constexpr std::size_t c_defaultThreads = 4;

    // threads: at least one.
    explicit SetUpWorkers(std::size_t threads = c_defaultThreads);
    ~SetUpWorkers();
    SetUpWorkers(const SetUpWorkers&) = delete;
    SetUpWorkers& operator=(const SetUpWorkers&) = delete;

    // Queues job; the first free thread runs it. A job must not throw.
    void Post(std::function<void()> job);

private:
    struct Queue;
    void RunJobs();

    std::unique_ptr<Queue> m_queue;
    std::vector<std::unique_ptr<Utils::IVirtualDestroy>> m_threads;  // destroying one joins it
};

}  // namespace AppVdi::WinService
