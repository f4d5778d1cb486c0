#pragma once

// The threads that run the services' blocking set-up steps (owner look-ups, process starts),
// fairly between accounts: each job is posted under the account it works for (the uid the
// kernel recorded for the caller's socket), the accounts take turns (FairQueue), and no
// account runs more than runningPerAccount jobs at once while another account waits: one alone
// with jobs waiting uses the idle threads, up to as many as the pool starts with (fifty
// sessions of one account set up at once do not queue two by two behind threads that idle). However many accounts keep jobs running, an
// account that runs none (a newcomer) finds a thread at once: a job of an account that runs one
// already takes a thread only while every waiting newcomer still has one left free, and a
// newcomer that finds none free gets a thread of its own, up to maxThreads (then it waits for
// the next job to end, first in the turns; root's first job alone gets a thread past
// maxThreads and goes ahead of the turns). An account below its share that finds every
// thread taken while some run jobs beyond their share gets one too, as the share would have
// left it one. So no set of other accounts, however slow their look-ups, holds up an account's
// first jobs; only its own jobs wait for each other.
// The pool starts with `threads` threads and keeps them; a thread it grew beyond them ends once
// it has found no job for idleLimit (each holds what its jobs keep per thread, a netlink socket
// of the look-ups for one). A flood of connections queues jobs instead of making threads (the
// services bound what each account may queue), and no session owns a thread that its
// destruction would wait for. The threads run at the process's own nice, whatever the thread
// that made the pool runs at: a look-up works for a caller not yet known, at no more than an
// ordinary share; a pool for callers not expected runs at a lower priority (its threads'
// nice above the process's), so that however many of them are busy they do not outweigh the
// threads that serve those admitted. Jobs report back by posting; destroying the workers waits for the jobs that
// run and drops the queued ones unrun, so the owner destroys it after everything a job reports
// to.
//
// Usage (in the service):
//     SetUpWorkers m_workers;
//     m_workers.Post(uid, [addr, done] { done(Lookup(addr)); });

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Utils/IBasicInterface.h"

namespace AppVdi::WinService {

class SetUpWorkers {
public:
    static constexpr std::size_t c_defaultThreads = 4;
    static constexpr std::size_t c_defaultRunningPerAccount = 2;
    // Accounts whose first jobs run at once; beyond, newcomers wait one job for a thread.
    static constexpr std::size_t c_defaultMaxThreads = 32;

    // How long a thread beyond the first `threads` waits for a job before it ends.
    static constexpr std::chrono::milliseconds c_defaultIdleLimit{30000};
    // The share of one processor each thread of a pool for callers not expected keeps to
    // (Platform::CapThreadShare): their nice counts only inside the process's group, which
    // weighs as many sessions as the service relays, so a flood's slow look-ups at the lowest
    // nice would still take that weight from every user process starting meanwhile.
    static constexpr double c_strangersProcessorShare = 0.25;

    // threads and runningPerAccount: at least one; maxThreads: at least threads. priority: the
    // threads', relative to the process's nice (Platform::Thread::ApplyToCurrentThread);
    // processorShare: each thread's cap, of one processor (1: none).
    explicit SetUpWorkers(std::size_t threads = c_defaultThreads,
                          std::size_t runningPerAccount = c_defaultRunningPerAccount,
                          std::size_t maxThreads = c_defaultMaxThreads,
                          std::chrono::milliseconds idleLimit = c_defaultIdleLimit,
                          Platform::Thread::Priority priority = Platform::Thread::Priority::Normal,
                          double processorShare = 1.0);
    ~SetUpWorkers();
    SetUpWorkers(const SetUpWorkers&) = delete;
    SetUpWorkers& operator=(const SetUpWorkers&) = delete;

    // Queues job for account; a thread runs it in the account's turn. A job must not throw.
    // Any thread may post.
    void Post(std::uint32_t account, std::function<void()> job);

    // Whether the account's jobs go ahead of those of accounts not preferred, the ones
    // waiting already included (FairQueue::Prefer); the first of a preferred account that
    // finds every thread taken gets one past maxThreads, as root's first does, and a served
    // one (the owner serves it already) up to its share (SetServedShare). For an owner
    // that serves accounts it knows beside a flood of others': it names the accounts it
    // serves. Any thread may call it.
    void Prefer(std::uint32_t account, bool preferred, bool served = false);
    // How many jobs a served account runs at once (FairQueue::SetServedShare), on threads
    // grown past the bound where every one is taken.
    void SetServedShare(std::size_t running);

    // The threads made and not ended.
    std::size_t Threads() const;
    // Waits until at most `threads` threads are left, or for limit; true if they are.
    [[nodiscard]] bool WaitForThreadsAtMost(std::size_t threads, std::chrono::milliseconds limit) const;

private:
    struct Queue;
    void AddThread();
    void RunJobs(std::uint64_t thread);
    // The thread has left RunJobs' loop for good: its handle is joined later, by another.
    void Retire(std::uint64_t thread);

    std::unique_ptr<Queue> m_queue;
    const Platform::Thread::Priority m_priority;
    const double m_processorShare;
    mutable Platform::Mutex m_threadsMutex;
    mutable std::condition_variable_any m_threadEnded;
    // Destroying a handle joins its thread.
    std::map<std::uint64_t, std::unique_ptr<Utils::IVirtualDestroy>> m_threads;
    std::vector<std::unique_ptr<Utils::IVirtualDestroy>> m_ended;  // left their loop, not joined yet
    std::uint64_t m_lastThread = 0;
    bool m_threadsClosed = false;  // destruction has begun: no thread is added
};

}  // namespace AppVdi::WinService
