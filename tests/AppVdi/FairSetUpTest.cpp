// The set-up threads' turns between accounts, the quota of connections being looked up and
// the limits taken from the configuration: one account's connections and jobs never make
// another account wait behind them all.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppVdi/WinService/FairQueue.h"
#include "AppVdi/WinService/LookupQuota.h"
#include "AppVdi/WinService/SetUpWorkers.h"
#include "Platform/SchedulingShare.h"
#include "Platform/Thread.h"
#include "Support/Latch.h"
#include "Support/WorkWithRests.h"

namespace {

using AppVdi::WinService::FairQueue;
using AppVdi::WinService::LookupAdmission;
using AppVdi::WinService::LookupLimits;
using AppVdi::WinService::LookupQuota;
using AppVdi::WinService::SetUpWorkers;

// Steps on a queue, one word each: "+A1" queues job A1 of account A, "A1" expects Pop to
// give it (and runs it), "." expects Pop to give nothing, "dA" ends a running job of A, "*A"
// prefers A and "~A" prefers it no more. Account R is root.
std::string RunSteps(std::size_t runningPerAccount, std::size_t runningAlone, const std::vector<std::string>& steps) {
    FairQueue queue(runningPerAccount, runningAlone);
    const auto account = [](char name) { return name == 'R' ? 0u : static_cast<std::uint32_t>(1000 + name); };
    std::string ran;
    for (const std::string& step : steps) {
        if (step[0] == '+') {
            queue.Push(account(step[1]), [&ran, label = step.substr(1)] { ran = label; });
        } else if (step[0] == 'd') {
            queue.Done(account(step[1]));
        } else if (step[0] == '*' || step[0] == '~') {
            queue.Prefer(account(step[1]), step[0] == '*');
        } else {
            const std::optional<FairQueue::Next> next = queue.Pop();
            ran = ".";
            if (next) {
                next->m_job();
                if (next->m_account != account(ran[0])) return step + ": the job of another account";
            }
            if (ran != step) return "expected " + step + ", got " + ran;
        }
    }
    return "ok";
}

TEST(FairQueue, AccountsTakeTurnsAndNoneRunsMoreThanItsShare) {
    struct Case {
        std::string m_label;
        std::size_t m_runningPerAccount;
        std::vector<std::string> m_steps;
        std::size_t m_runningAlone = 100;
    };
    const Case cases[] = {
        {"one job a turn, in the order the accounts came", 4,
         {"+A1", "+A2", "+A3", "+B1", "+B2", "+C1", "A1", "B1", "C1", "A2", "B2", "A3", "."}},
        {"a latecomer waits for one job of each account ahead, not for their queues", 8,
         {"+A1", "+A2", "+A3", "+A4", "+A5", "A1", "A2", "+B1", "A3", "B1", "A4", "A5", "."}},
        {"an account at its share is passed over until a job ends, while another waits", 2,
         {"+A1", "+A2", "+A3", "+B1", "+B2", "+B3", "A1", "B1", "A2", "B2", ".", "dA", "A3", "B3", "."}},
        {"the only account waiting goes beyond its share", 2,
         {"+A1", "+A2", "+A3", "+A4", "A1", "A2", "A3", "A4", "."}},
        {"one beyond the share waits again once another account waits", 1,
         {"+A1", "+A2", "+A3", "A1", "A2", "+B1", "+B2", "B1", ".", "dA", "dA", "A3", "B2", "."}},
        {"alone, up to its bound", 1, {"+A1", "+A2", "+A3", "+A4", "A1", "A2", "A3", ".", "dA", "A4", "."}, 3},
        {"its turn stays while it waits for its share", 1,
         {"+A1", "+A2", "+B1", "+B2", "+C1", "A1", "B1", "C1", ".", "dB", "B2", "dA", "A2", "."}},
        {"an idle account starts again at the end of the turns", 1,
         {"+A1", "A1", "dA", "+B1", "+A2", "B1", "A2", "."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_label);
        EXPECT_EQ(RunSteps(c.m_runningPerAccount, c.m_runningAlone, c.m_steps), "ok");
    }
}

// The accounts the owner serves go ahead of those it serves nothing, taking turns among
// themselves, whenever they came; root's first job still goes first.
TEST(FairQueue, PreferredAccountsGoAheadOfTheOthersTurns) {
    struct Case {
        std::string m_label;
        std::size_t m_runningPerAccount;
        std::vector<std::string> m_steps;
    };
    const Case cases[] = {
        {"jobs queued before the preference go ahead too", 1,
         {"+A1", "+B1", "+C1", "+C2", "+A2", "*C", "C1", "A1", "B1", ".", "dC", "C2", "dA", "A2", "."}},
        {"preferred accounts take turns among themselves", 1,
         {"+A1", "+P1", "+P2", "+Q1", "+Q2", "*P", "*Q", "P1", "Q1", "A1", "dP", "dQ", "P2", "Q2", "."}},
        {"at its share a preferred account waits like any other", 2,
         {"+A1", "+A2", "+A3", "+P1", "+P2", "+P3", "*P", "P1", "P2", "A1", "A2", ".", "dP", "P3", "A3", "."}},
        {"no longer preferred, it takes its turn again", 1,
         {"+A1", "+B1", "+P1", "*P", "~P", "A1", "B1", "P1", "."}},
        {"root's first job goes ahead of the preferred", 1,
         {"+P1", "+A1", "+A2", "*P", "+R1", "+R2", "R1", "P1", "A1", ".", "dR", "R2"}},
        {"the only account waiting still goes beyond its share", 1,
         {"+P1", "+P2", "*P", "P1", "P2", "."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_label);
        EXPECT_EQ(RunSteps(c.m_runningPerAccount, 100, c.m_steps), "ok");
    }
}

// Among the preferred, the account whose jobs took the threads least lately goes first,
// whichever came first; its use fades by half every half-life, and accounts not preferred keep
// their turns whatever they used.
TEST(FairQueue, APreferredAccountThatUsedTheThreadsLeastGoesFirst) {
    using namespace std::chrono_literals;
    const FairQueue::Clock::time_point t0{};
    const auto popped = [](FairQueue& queue, FairQueue::Clock::time_point now) {
        const std::optional<FairQueue::Next> next = queue.Pop(true, now);
        return next ? static_cast<int>(next->m_account) : -1;
    };
    struct Case {
        std::string m_label;
        std::chrono::milliseconds m_slowTook;   // the slow account's last job
        std::chrono::milliseconds m_quickTook;  // the quick one's
        FairQueue::Clock::duration m_later;     // since they ended
        bool m_preferred;
        int m_first;
    };
    const Case cases[] = {
        {"the one that used less goes first", 3000ms, 20ms, 0s, true, 2},
        {"equal use: turns", 20ms, 20ms, 0s, true, 1},
        {"use halves each half-life, the difference with it", 3000ms, 1000ms, 60s, true, 2},
        {"not preferred: turns whatever the use", 3000ms, 20ms, 0s, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_label);
        FairQueue queue(1);
        for (const std::uint32_t account : {1u, 2u}) {
            queue.Prefer(account, c.m_preferred);
            queue.Push(account, [] {});
        }
        ASSERT_EQ(popped(queue, t0), 1);
        ASSERT_EQ(popped(queue, t0), 2);
        queue.Done(1, c.m_slowTook, t0 + 3s);
        queue.Done(2, c.m_quickTook, t0 + 3s);
        queue.Push(1, [] {});  // the slow one comes first
        queue.Push(2, [] {});
        EXPECT_EQ(popped(queue, t0 + 3s + c.m_later), c.m_first);
    }
}

TEST(FairQueue, CountsAndTakeAllLeaveTheRunningJobsCounted) {
    FairQueue queue(1);
    for (int i = 0; i < 3; ++i) queue.Push(7, [] {});
    queue.Push(8, [] {});
    const std::optional<FairQueue::Next> next = queue.Pop();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(queue.Waiting(), 3u);
    EXPECT_EQ(queue.Waiting(7), 2u);
    EXPECT_EQ(queue.Running(7), 1u);
    EXPECT_EQ(queue.TakeAll().size(), 3u);
    EXPECT_EQ(queue.Waiting(), 0u);
    EXPECT_EQ(queue.Running(7), 1u);
    EXPECT_FALSE(queue.Pop().has_value());
    queue.Done(7);
    EXPECT_EQ(queue.Running(7), 0u);
}

// What the pool reads to grow for an account below its share: the jobs beyond their shares,
// counted until as many of their account's jobs have ended.
TEST(FairQueue, JobsBeyondTheShareAreCountedUntilTheShareIsKeptAgain) {
    FairQueue queue(1);
    for (int i = 0; i < 4; ++i) queue.Push(7, [] {});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Pop().has_value());  // alone: beyond its share
    EXPECT_EQ(queue.Borrowed(), 2u);
    queue.Push(8, [] {});
    queue.Push(8, [] {});
    EXPECT_EQ(queue.WaitingBelowShare(), 1u);
    const std::optional<FairQueue::Next> newcomer = queue.Pop();
    ASSERT_TRUE(newcomer.has_value());
    EXPECT_EQ(newcomer->m_account, 8u);
    EXPECT_EQ(queue.WaitingBelowShare(), 0u);
    EXPECT_FALSE(queue.Pop().has_value());  // both at their shares and waiting: none beyond
    queue.Done(7);
    EXPECT_EQ(queue.Borrowed(), 1u);
    queue.Done(7);
    EXPECT_EQ(queue.Borrowed(), 0u);
    EXPECT_FALSE(queue.Pop().has_value());
    queue.Done(7);
    EXPECT_EQ(queue.Borrowed(), 0u);
    const std::optional<FairQueue::Next> next = queue.Pop();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->m_account, 7u);
}

// Account 1, the only one with jobs waiting, keeps every thread the pool started with busy
// (its share of two binds only while another account waits) and has many more queued;
// account 2's one job runs meanwhile, on a thread the pool adds for it.
TEST(SetUpWorkers, OneAccountAloneUsesEveryThreadAndHoldsUpNoOtherAccountsJob) {
    Testing::Latch release;
    Testing::Latch otherRan;
    std::atomic<int> runningOfFirst{0};
    std::atomic<int> mostOfFirst{0};
    {
        SetUpWorkers workers(4, 2);
        struct OpenAtEnd {
            Testing::Latch& m_latch;
            ~OpenAtEnd() { m_latch.Open(); }
        } openAtEnd{release};  // before the workers go, even when a check failed
        for (int i = 0; i < 20; ++i) {
            workers.Post(1, [&] {
                const int now = ++runningOfFirst;
                int most = mostOfFirst.load();
                while (now > most && !mostOfFirst.compare_exchange_weak(most, now)) {
                }
                release.Wait();
                --runningOfFirst;
            });
        }
        EXPECT_TRUE(Testing::Eventually([&] { return runningOfFirst.load() == 4; }));
        workers.Post(2, [&] { otherRan.Open(); });
        EXPECT_TRUE(otherRan.Wait());
        EXPECT_EQ(mostOfFirst.load(), 4);
        EXPECT_EQ(workers.Threads(), 5u);
    }
    EXPECT_EQ(mostOfFirst.load(), 4);  // also once the thread grown for account 2 fell idle
}

// Jobs that hold their thread until released, counted by account.
class BlockingJobs {
public:
    ~BlockingJobs() { m_release.Open(); }  // before the workers go, even when a check failed

    std::function<void()> Job(std::uint32_t account) {
        return [this, account] {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                std::size_t& now = m_running[account];
                ++now;
                m_most[account] = std::max(m_most[account], now);
            }
            m_release.Wait();
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_running[account];
        };
    }
    std::size_t Running(std::uint32_t account) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running[account];
    }
    std::size_t Most(std::uint32_t account) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_most[account];
    }
    void Release() { m_release.Open(); }

private:
    Testing::Latch m_release;
    std::mutex m_mutex;
    std::map<std::uint32_t, std::size_t> m_running;
    std::map<std::uint32_t, std::size_t> m_most;
};

// Two, then three accounts keep every job they may run blocked (slow look-ups) with many more
// queued, the first of them alone at first and so on every thread; each further account
// still gets its share at once, the first job of root and of each newcomer still runs at
// once, and no account that came while another waited runs more than its share.
TEST(SetUpWorkers, AccountsThatKeepJobsRunningNeverHoldUpAnotherAccountsFirstJobs) {
    for (const std::uint32_t busyAccounts : {2u, 3u}) {
        SCOPED_TRACE(busyAccounts);
        BlockingJobs blocking;
        SetUpWorkers workers(4, 2);
        for (std::uint32_t a = 1; a <= busyAccounts; ++a) {
            for (int i = 0; i < 20; ++i) workers.Post(1000 + a, blocking.Job(1000 + a));
            const std::size_t want = a == 1 ? 4 : 2;
            EXPECT_TRUE(Testing::Eventually([&] { return blocking.Running(1000 + a) == want; })) << "account " << a;
        }
        for (const std::uint32_t newcomer : {0u, 2000u, 2001u}) {
            Testing::Latch ran;
            workers.Post(newcomer, [&ran] { ran.Open(); });
            EXPECT_TRUE(ran.Wait(std::chrono::seconds(2))) << "account " << newcomer;
        }
        EXPECT_EQ(blocking.Most(1001), 4u);
        for (std::uint32_t a = 2; a <= busyAccounts; ++a) EXPECT_EQ(blocking.Most(1000 + a), 2u);
        blocking.Release();
    }
}

// The threads run at the priority the pool is given, relative to the process's nice, whatever
// the thread that posts runs at: the strangers' pool below the ordinary.
TEST(SetUpWorkers, ThreadsRunAtThePriorityGiven) {
    const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    for (const auto priority : {Platform::Thread::Priority::Normal, Platform::Thread::Priority::Lowest}) {
        SetUpWorkers workers(1, 1, 2, SetUpWorkers::c_defaultIdleLimit, priority);
        std::promise<int> nice;
        workers.Post(7, [&nice] { nice.set_value(::getpriority(PRIO_PROCESS, 0)); });
        EXPECT_EQ(nice.get_future().get(), Platform::Thread::NiceFor(priority, processNice));
    }
}

// A pool's threads keep to the share of a processor it is given (the strangers' a quarter
// each); the ordinary pool's never rest. The share tried is small, and the threads at the
// normal priority: a thread that a loaded host leaves less than its share works within it and
// rests for nothing (a quarter had been missed so under sanitizers and load).
TEST(SetUpWorkers, ThreadsKeepToTheProcessorShareGiven) {
    using namespace std::chrono_literals;
    static_assert(SetUpWorkers::c_strangersProcessorShare < 1.0);
    for (const double share : {1.0, 0.02}) {
        SCOPED_TRACE(share);
        SetUpWorkers workers(1, 1, 2, SetUpWorkers::c_defaultIdleLimit, Platform::Thread::Priority::Normal, share);
        std::promise<std::chrono::nanoseconds> rested;
        workers.Post(7, [&rested] {
            Support::WorkWithRests(40ms);  // 20 ms past the burst: about a second's rest at 2 %
            rested.set_value(Platform::ThreadRested());
        });
        const std::chrono::nanoseconds took = rested.get_future().get();
        if (share < 1.0) {
            EXPECT_GT(took, 0ns);
        } else {
            EXPECT_EQ(took, 0ns);
        }
    }
}

// The pool grows for newcomers only up to its bound; past it a newcomer waits for a job to end,
// and root's first job alone gets a thread of its own.
TEST(SetUpWorkers, ThePoolGrowsForNewcomersUpToItsBound) {
    BlockingJobs blocking;
    SetUpWorkers workers(1, 2, 3);
    for (std::uint32_t a = 1; a <= 3; ++a) {
        for (int i = 0; i < 3; ++i) workers.Post(a, blocking.Job(a));
    }
    ASSERT_TRUE(Testing::Eventually(
        [&] { return blocking.Running(1) + blocking.Running(2) + blocking.Running(3) == 3; }));
    EXPECT_EQ(workers.Threads(), 3u);
    EXPECT_EQ(blocking.Running(1), 1u);  // the second jobs leave the threads to the newcomers
    std::atomic<bool> newcomerRan{false};
    Testing::Latch ran;
    workers.Post(4, [&] {
        newcomerRan = true;
        ran.Open();
    });
    EXPECT_FALSE(ran.Wait(std::chrono::milliseconds(100)));  // no fourth thread
    EXPECT_EQ(workers.Threads(), 3u);
    // Root's first job has a thread kept past the bound, and goes ahead of the newcomer's.
    Testing::Latch rootRan;
    workers.Post(0, [&] {
        EXPECT_FALSE(newcomerRan.load());
        rootRan.Open();
    });
    EXPECT_TRUE(rootRan.Wait(std::chrono::seconds(2)));
    EXPECT_TRUE(workers.WaitForThreadsAtMost(3, std::chrono::seconds(5)));  // it ends with root's job
    EXPECT_FALSE(newcomerRan.load());
    blocking.Release();
    EXPECT_TRUE(ran.Wait());
    EXPECT_TRUE(newcomerRan.load());
}

// Like the strangers' pool: its two threads are held by slow jobs of accounts the owner serves
// nothing, with more of theirs queued. An account it serves gets a thread past the bound at
// once, runs its jobs one after the other on it, ahead of the others' queued earlier, and the
// thread ends with them: the others' next job waits for theirs to end.
TEST(SetUpWorkers, APreferredAccountsJobsRunAheadOfTheOthersOnAThreadPastTheBound) {
    constexpr int c_jobs = 5;
    std::atomic<bool> othersRan{false};
    std::atomic<int> preferredRan{0};
    Testing::Latch othersDone;
    Testing::Latch preferredDone;
    BlockingJobs blocking;  // all outlive the workers
    SetUpWorkers workers(1, 1, 2);
    workers.Post(1, blocking.Job(1));
    workers.Post(2, blocking.Job(2));
    ASSERT_TRUE(Testing::Eventually([&] { return blocking.Running(1) + blocking.Running(2) == 2; }));
    workers.Post(3, [&] {
        othersRan = true;
        othersDone.Open();
    });
    for (int i = 0; i < c_jobs; ++i) {
        workers.Post(9, [&] {
            if (othersRan.load()) ADD_FAILURE() << "the others' job ran first";
            if (++preferredRan == c_jobs) preferredDone.Open();
        });
    }
    EXPECT_EQ(workers.Threads(), 2u);  // not preferred yet: it waits like the others
    workers.Prefer(9, true);
    EXPECT_TRUE(preferredDone.Wait());
    EXPECT_EQ(preferredRan.load(), c_jobs);
    EXPECT_TRUE(workers.WaitForThreadsAtMost(2, std::chrono::seconds(5)));  // it ends with them
    EXPECT_FALSE(othersRan.load());
    blocking.Release();
    EXPECT_TRUE(othersDone.Wait());
}

// An account it serves, with a share of three, runs three slow jobs side by side on threads
// grown past the bound, however many newcomers of others wait (they would each keep a thread
// from an account that runs one already), and never a fourth; once they end, the threads
// past the bound go and the others' jobs run. Only preferred, it runs one past the bound.
TEST(SetUpWorkers, AServedAccountRunsItsShareSideBySidePastTheBound) {
    constexpr std::size_t c_share = 3;
    BlockingJobs others;     // all outlive the workers
    BlockingJobs preferred;
    Testing::Latch newcomerRan;
    SetUpWorkers workers(1, 1, 2);
    workers.SetServedShare(c_share);
    workers.Post(1, others.Job(1));
    workers.Post(2, others.Job(2));
    ASSERT_TRUE(Testing::Eventually([&] { return others.Running(1) + others.Running(2) == 2; }));
    for (std::uint32_t a = 3; a < 8; ++a) workers.Post(a, [&newcomerRan] { newcomerRan.Open(); });
    workers.Prefer(9, true);
    for (std::size_t i = 0; i < c_share + 2; ++i) workers.Post(9, preferred.Job(9));
    ASSERT_TRUE(Testing::Eventually([&] { return preferred.Running(9) == 1; }));
    EXPECT_FALSE(Testing::Eventually([&] { return preferred.Running(9) > 1; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(workers.Threads(), 3u);
    workers.Prefer(9, true, true);
    ASSERT_TRUE(Testing::Eventually([&] { return preferred.Running(9) == c_share; }));
    EXPECT_EQ(workers.Threads(), 2 + c_share);
    EXPECT_FALSE(Testing::Eventually([&] { return preferred.Running(9) > c_share; }, std::chrono::milliseconds(300)));
    preferred.Release();
    others.Release();
    EXPECT_TRUE(newcomerRan.Wait());
    EXPECT_TRUE(workers.WaitForThreadsAtMost(2, std::chrono::seconds(5)));
    EXPECT_EQ(preferred.Most(9), c_share);
}

// A flood of newcomers grows the pool to its bound; once their jobs are done and the threads
// idle past the limit, those grown end and the first stay, and the pool grows again for the
// next flood.
TEST(SetUpWorkers, ThreadsGrownForAFloodEndOnceIdle) {
    constexpr std::size_t c_first = 2;
    constexpr std::size_t c_bound = 12;
    constexpr std::chrono::milliseconds c_idle{200};
    BlockingJobs floods[2];  // outlive the workers: a first thread may still be leaving a job
    SetUpWorkers workers(c_first, 1, c_bound, c_idle);
    for (BlockingJobs& blocking : floods) {
        SCOPED_TRACE(&blocking == floods ? "first flood" : "second flood");
        for (std::uint32_t a = 1; a <= c_bound; ++a) workers.Post(a, blocking.Job(a));
        ASSERT_TRUE(Testing::Eventually([&] {
            std::size_t running = 0;
            for (std::uint32_t a = 1; a <= c_bound; ++a) running += blocking.Running(a);
            return running == c_bound;
        }));
        EXPECT_EQ(workers.Threads(), c_bound);
        blocking.Release();
        EXPECT_TRUE(workers.WaitForThreadsAtMost(c_first, std::chrono::seconds(10))) << workers.Threads();
        EXPECT_EQ(workers.Threads(), c_first);
    }
    // The first threads stay however long they idle, and still run jobs.
    EXPECT_FALSE(workers.WaitForThreadsAtMost(c_first - 1, 3 * c_idle));
    Testing::Latch ran;
    workers.Post(7, [&ran] { ran.Open(); });
    EXPECT_TRUE(ran.Wait());
}

TEST(LookupQuota, EachAccountAndTheHostHoldAtMostTheirCaps) {
    LookupLimits limits;
    limits.m_perAccount = 2;
    limits.m_perHost = 3;
    LookupQuota quota(limits);
    std::map<std::string, LookupQuota::Ticket> held;
    struct Step {
        std::string m_label;  // "<uid> <ticket name>", or "drop <ticket name>"
        LookupAdmission m_admission;
    };
    const Step steps[] = {
        {"1000 a", LookupAdmission::Admit},         {"1000 b", LookupAdmission::Admit},
        {"1000 c", LookupAdmission::RefuseAccount}, {"65534 d", LookupAdmission::Admit},
        {"65533 e", LookupAdmission::RefuseHost},   {"65534 f", LookupAdmission::RefuseHost},
        {"drop a", LookupAdmission::Admit},         {"1000 g", LookupAdmission::Admit},
        {"1000 h", LookupAdmission::RefuseAccount}, {"drop d", LookupAdmission::Admit},
        {"65533 i", LookupAdmission::Admit},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.m_label);
        const std::size_t blank = step.m_label.find(' ');
        const std::string name = step.m_label.substr(blank + 1);
        if (step.m_label.rfind("drop", 0) == 0) {
            held.erase(name);
            continue;
        }
        LookupQuota::Taken taken = quota.Take(static_cast<std::uint32_t>(std::stoul(step.m_label.substr(0, blank))));
        EXPECT_EQ(taken.m_admission, step.m_admission);
        EXPECT_EQ(taken.m_ticket != nullptr, step.m_admission == LookupAdmission::Admit);
        if (taken.m_ticket) held[name] = taken.m_ticket;
    }
    EXPECT_EQ(quota.Held(1000), 2u);
    EXPECT_EQ(quota.Held(65533), 1u);
    EXPECT_EQ(quota.Held(), 3u);
}

// A full host: root (under its own cap) and an account holding at least two fewer than the
// account holding the most take that account's newest place (ties: the higher uid's), which is
// told; root's places, places without an evict function and an account's kept places are never
// taken; kept ones pass the caps.
TEST(LookupQuota, WhenTheHostIsFullRootAndAccountsHoldingFewerTakeTheNewestPlaceOfTheMost) {
    LookupQuota quota(LookupLimits{3, 4, LookupLimits::c_defaultBudget});
    std::map<std::string, LookupQuota::Ticket> held;
    std::vector<std::string> evicted;
    struct Step {
        std::uint32_t m_account;
        std::string m_name;
        LookupAdmission m_admission;
        std::string m_evicts;  // the place taken, if any
        std::size_t m_kept = 0;
    };
    const Step steps[] = {
        {1000, "a", LookupAdmission::Admit, ""},       {1000, "b", LookupAdmission::Admit, ""},
        {1000, "c", LookupAdmission::Admit, ""},       {2000, "d", LookupAdmission::Admit, ""},
        {2000, "e", LookupAdmission::Admit, "c"},      {2000, "f", LookupAdmission::RefuseHost, ""},
        {3000, "g", LookupAdmission::Admit, "e"},      {0, "r1", LookupAdmission::Admit, "b"},
        {5000, "k", LookupAdmission::Admit, "", 1},    {5000, "l", LookupAdmission::RefuseHost, "", 1},
        {0, "r2", LookupAdmission::Admit, "g"},        {0, "r3", LookupAdmission::Admit, "d"},
        {0, "r4", LookupAdmission::RefuseAccount, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.m_name);
        const std::size_t before = evicted.size();
        const std::string name = step.m_name;
        LookupQuota::Taken taken = quota.Take(
            step.m_account, [&evicted, name] { evicted.push_back(name); }, step.m_kept);
        EXPECT_EQ(taken.m_admission, step.m_admission);
        if (taken.m_ticket) held[step.m_name] = taken.m_ticket;
        if (step.m_evicts.empty()) {
            EXPECT_EQ(evicted.size(), before);
            continue;
        }
        ASSERT_EQ(evicted.size(), before + 1);
        EXPECT_EQ(evicted.back(), step.m_evicts);
        EXPECT_TRUE(LookupQuota::Evicted(held.at(evicted.back())));
        EXPECT_NE(evicted.back(), "k");  // kept: never taken
        EXPECT_NE(evicted.back().front(), 'r');  // root's: never taken
    }
    EXPECT_FALSE(LookupQuota::Evicted(held.at("a")));
    EXPECT_EQ(quota.Held(0), 3u);
    EXPECT_EQ(quota.Held(5000), 1u);
    EXPECT_EQ(quota.Held(), 5u);  // the bound and the one kept place
    held.clear();  // a taken place is given back once only
    EXPECT_EQ(quota.Held(), 0u);
}

// A ticket goes with the job that carries it, to whatever thread drops it; copies count once.
TEST(LookupQuota, ATicketCountsUntilItsLastCopyGoesOnAnyThread) {
    LookupQuota quota(LookupLimits{1, 1, LookupLimits::c_defaultBudget});
    LookupQuota::Ticket ticket = quota.Take(5).m_ticket;
    ASSERT_NE(ticket, nullptr);
    LookupQuota::Ticket copy = ticket;
    ticket.reset();
    EXPECT_EQ(quota.Held(5), 1u);
    EXPECT_EQ(quota.Take(6).m_admission, LookupAdmission::RefuseHost);
    std::thread([moved = std::move(copy)]() mutable { moved.reset(); }).join();
    EXPECT_EQ(quota.Held(), 0u);
    EXPECT_EQ(quota.Take(6).m_admission, LookupAdmission::Admit);  // dropped at once
    // One that outlives its quota gives its place back to nothing.
    LookupQuota::Ticket late;
    {
        LookupQuota gone(LookupLimits{});
        late = gone.Take(7).m_ticket;
    }
    late.reset();
}

TEST(LookupQuota, TheHostsCapStaysWellBelowTheDescriptorLimit) {
    struct Case {
        int m_perAccount;
        int m_perHost;
        int m_budgetMs;
        std::uint64_t m_descriptors;
        std::size_t m_wantPerAccount;
        std::size_t m_wantPerHost;
        std::chrono::milliseconds m_wantBudget;
    };
    const std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {16, 256, 2000, 65536, 16, 256, std::chrono::milliseconds(2000)},
        {16, 256, 2000, 1024, 16, 128, std::chrono::milliseconds(2000)},
        {16, 256, 2000, unlimited, 16, 256, std::chrono::milliseconds(2000)},
        {3, 5000, 10, 8000, 3, 1000, std::chrono::milliseconds(10)},
        {0, 0, 0, 0, 1, 1, std::chrono::milliseconds(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m_perHost) + " on the host, " + std::to_string(c.m_descriptors) + " descriptors");
        const LookupLimits limits =
            AppVdi::WinService::LookupLimitsFor(c.m_perAccount, c.m_perHost, c.m_budgetMs, c.m_descriptors);
        EXPECT_EQ(limits.m_perAccount, c.m_wantPerAccount);
        EXPECT_EQ(limits.m_perHost, c.m_wantPerHost);
        EXPECT_EQ(limits.m_budget, c.m_wantBudget);
    }
}

}  // namespace
