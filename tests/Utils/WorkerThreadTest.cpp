/*
 * Checks the order, thread and lifetime rules of the worker threads that CreateBackgroundThread
 * returns. Closures are queued with Exec or ExecSync, and a later ExecSync or the worker's
 * destruction is the barrier after which the test thread reads their results. A latch holds the
 * worker busy where a test needs a time-out or a backlog.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/WaitForever.h"
#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"
#include "Utils/ThreadNames.h"
#include "Utils/WorkerThread.h"

namespace {

constexpr std::uint32_t c_noLimit = Platform::c_waitForever;

// What the worker did, in order; written on the worker, read after synchronisation.
struct Journal {
    void Add(const std::string& s) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(s);
    }
    std::vector<std::string> Items() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_items;
};

TEST(WorkerThread, RunsFunctionsInTheOrderGivenOnItsNamedThread) {
    Journal journal;
    auto worker = Utils::CreateBackgroundThread("NetStat");
    for (const char* s : {"a", "b", "c"}) worker->Exec([&journal, s] { journal.Add(s); });
    std::string name;
    // Queued behind the three closures, so its return also means that the journal is complete and
    // name may be read.
    EXPECT_TRUE(worker->ExecSync(
        [&] { name = Utils::ThreadNames::Instance().GetName(Platform::GetCurrentThreadID()); }, c_noLimit));
    EXPECT_EQ(journal.Items(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(name, "NetStat/main");
}

TEST(WorkerThread, ASyncCallFromTheWorkerItselfRunsInline) {
    auto worker = Utils::CreateBackgroundThread("W");
    bool inner = false;
    bool innerResult = false;
    // The outer closure occupies the worker, so an inner call that was queued could not finish
    // within a limit of 0.
    EXPECT_TRUE(worker->ExecSync([&] { innerResult = worker->ExecSync([&] { inner = true; }, 0); }, c_noLimit));
    EXPECT_TRUE(inner);
    EXPECT_TRUE(innerResult);
}

TEST(WorkerThread, ATimedOutSyncCallStillRunsLater) {
    auto worker = Utils::CreateBackgroundThread("W");
    Testing::Latch release;
    std::atomic<bool> done{false};
    // The closure still refers to release and done after this call gives up, so the barrier
    // further down must pass before those locals go away.
    EXPECT_FALSE(worker->ExecSync(
        [&] {
            release.Wait();
            done = true;
        },
        10));
    EXPECT_FALSE(done.load());
    release.Open();
    EXPECT_TRUE(worker->ExecSync([] {}, c_noLimit));  // queued behind it
    EXPECT_TRUE(done.load());
}

TEST(WorkerThread, DestructionDrainsTheQueueFirst) {
    Journal journal;
    Testing::Latch release;
    {
        // The inner scope destroys the worker before the journal is read, while journal and
        // release outlive it.
        auto worker = Utils::CreateBackgroundThread("W");
        worker->Exec([&release] { release.Wait(); });
        for (int i = 0; i < 5; ++i) worker->Exec([&journal, i] { journal.Add(std::to_string(i)); });
        release.Open();
    }
    EXPECT_EQ(journal.Items(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST(WorkerThread, EmptyFunctionsAreRefused) {
    auto worker = Utils::CreateBackgroundThread("W");
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { worker->Exec({}); }), L"f");
    EXPECT_EQ(catcher.Catch([&] { static_cast<void>(worker->ExecSync({}, c_noLimit)); }), L"f");
}

}  // namespace
