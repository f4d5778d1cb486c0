#pragma once

// The few threads that run the services' blocking set-up steps (owner look-ups, process
// starts), fairly between accounts: each job is posted under the account it works for (the
// uid the kernel recorded for the caller's socket), the accounts take turns (FairQueue), and
// no account runs more than runningPerAccount jobs at once, so one account's jobs never
// take every thread nor make another account's job wait behind them all. A fixed number of
// threads, so a flood of connections queues jobs instead of making a thread each (the
// services bound what each account may queue), and no session owns a thread that its
// destruction would wait for. Jobs report back by posting; destroying the workers waits for
// the jobs that run and drops the queued ones unrun, so the owner destroys it after
// everything a job reports to.
//
// Usage (in the service):
//     SetUpWorkers m_workers;
//     m_workers.Post(uid, [addr, done] { done(Lookup(addr)); });

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Utils/IBasicInterface.h"

namespace AppVdi::WinService {

class SetUpWorkers {
public:
    static constexpr std::size_t c_defaultThreads = 4;
    static constexpr std::size_t c_defaultRunningPerAccount = 2;

    // threads and runningPerAccount: at least one.
    explicit SetUpWorkers(std::size_t threads = c_defaultThreads,
                          std::size_t runningPerAccount = c_defaultRunningPerAccount);
    ~SetUpWorkers();
    SetUpWorkers(const SetUpWorkers&) = delete;
    SetUpWorkers& operator=(const SetUpWorkers&) = delete;

    // Queues job for account; a free thread runs it in the account's turn. A job must not throw.
    void Post(std::uint32_t account, std::function<void()> job);

private:
    struct Queue;
    void RunJobs();

    std::unique_ptr<Queue> m_queue;
    std::vector<std::unique_ptr<Utils::IVirtualDestroy>> m_threads;  // destroying one joins it
};

}  // namespace AppVdi::WinService
