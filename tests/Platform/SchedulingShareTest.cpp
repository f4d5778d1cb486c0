// The group nice that asks for a number of shares of the processors, and setting it on a
// process of the test's own (a session of its own: its group is its alone); a thread's cap at
// a share of one processor.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/SchedulingShare.h"
#include "Support/WorkWithRests.h"

namespace {

TEST(SchedulingShare, AskingForSharesGivesTheNiceOfAboutThatWeight) {
    struct Case {
        std::size_t shares;
        int nice;
    };
    // Each step of nice weighs 1.25 times the next: 1.25^3 = 1.95, 1.25^10 = 9.3,
    // 1.25^18 = 55; the range ends at -20.
    const std::vector<Case> cases = {{0, 0}, {1, 0}, {2, -3}, {10, -10}, {50, -18}, {100000, -20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shares);
        EXPECT_EQ(Platform::GroupNiceForShares(c.shares), c.nice);
    }
}

// Root only (a lower nice needs the privilege), and where the kernel groups by session.
TEST(SchedulingShare, AProcessOfASessionOfItsOwnSetsItsGroupNice) {
    if (::geteuid() != 0 || ::access("/proc/self/autogroup", W_OK) != 0) GTEST_SKIP() << "needs root and autogroup";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setsid() < 0 || !Platform::SetOwnGroupNice(-7)) ::_exit(2);
        std::ifstream in("/proc/self/autogroup");
        std::string line;
        std::getline(in, line);
        ::_exit(line.ends_with(" nice -7") ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The thread's own policy changes, not its process's, and a thread it starts takes it on;
// its nice stays.
TEST(SchedulingShare, ABatchThreadKeepsItsNiceAndPassesBatchOnToItsThreads) {
    const int processPolicy = ::sched_getscheduler(0);
    int policy = -1;
    int inherited = -1;
    int niceBefore = 0;
    int niceAfter = 0;
    std::thread batch([&] {
        const auto tid = static_cast<id_t>(::gettid());
        // A nice of its own, where there is room above: raising needs no privilege.
        const int given = ::getpriority(PRIO_PROCESS, tid);
        if (given < 19) {
            ASSERT_EQ(::setpriority(PRIO_PROCESS, tid, given + 1), 0);
        }
        niceBefore = ::getpriority(PRIO_PROCESS, tid);
        ASSERT_TRUE(Platform::SetCurrentThreadBatch());
        policy = ::sched_getscheduler(0);
        niceAfter = ::getpriority(PRIO_PROCESS, tid);
        std::thread([&] { inherited = ::sched_getscheduler(0); }).join();
    });
    batch.join();
    EXPECT_EQ(policy, SCHED_BATCH);
    EXPECT_EQ(inherited, SCHED_BATCH);
    EXPECT_EQ(niceAfter, niceBefore);
    EXPECT_EQ(::sched_getscheduler(0), processPolicy);
}

// A thread capped at a share of a processor rests for as long as it worked past its share,
// beyond a first burst: its work takes at least work / share of time, however loaded the host
// (load only lengthens it). Uncapped, or within the burst, it never rests.
TEST(SchedulingShare, AThreadCappedAtAShareRestsForTheWorkPastIt) {
    using namespace std::chrono_literals;
    struct Case {
        double share;
        std::chrono::milliseconds work;
        bool rests;
    };
    const std::vector<Case> cases = {{1.0, 100ms, false}, {0.25, 10ms, false}, {0.25, 100ms, true}, {0.1, 50ms, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "share " << c.share << ", work " << c.work.count() << " ms");
        std::chrono::nanoseconds rested{0};
        std::chrono::nanoseconds took{0};
        std::thread([&] {
            Platform::CapThreadShare(c.share);
            const auto start = std::chrono::steady_clock::now();
            Support::WorkWithRests(c.work);
            took = std::chrono::steady_clock::now() - start;
            rested = Platform::ThreadRested();
        }).join();
        if (!c.rests) {
            EXPECT_EQ(rested, 0ns);
            continue;
        }
        EXPECT_GT(rested, 0ns);
        // Within the burst and a look's millisecond of work.
        const auto earned = std::chrono::duration_cast<std::chrono::nanoseconds>((c.work - Platform::c_threadShareBurst - 1ms) / c.share);
        EXPECT_GE(took, earned);
    }
    EXPECT_EQ(Platform::ThreadRested(), 0ns);  // another thread's cap is not this one's
}

}  // namespace
