// Built-in checks of a producer/consumer workload over the bounded mutexed queue: the
// shared total must come out exact under a mutex and with atomic additions, and without
// either it may lose additions but never gain any.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Platform/WaitForever.h"
#include "TestFw2/Check.h"
#include "TestFw2/TestFwStorage.h"
#include "Tests/PlatformTests/DigitGroups.h"
#include "Tests/PlatformTests/UnguardedTotal.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "Utils/FmtFormat.h"
#include "Utils/IBasicInterface.h"
#include "Utils/LockGuard.h"
#include "Utils/MutexedQueue.h"
#include "Utils/ThreadRunFn.h"
#include "Utils/ThreadSyncEvent.h"

namespace {

// A lock that locks nothing.
struct MutexNull {
    void Lock() {}
    void Unlock() {}
};

// The unguarded total: a plain read, then a plain write, so concurrent additions can be
// lost as with an unsynchronised variable, without the undefined behaviour of a data race.
class RacyCounter {
public:
    // The load and the store are separate steps: if two threads both read 10 and add 3 and 4, the
    // later store leaves 13 or 14 instead of 17. Each step is atomic, so a value is never torn.
    RacyCounter& operator+=(std::uint64_t addend) {
        m_value.store(m_value.load(std::memory_order_relaxed) + addend, std::memory_order_relaxed);
        return *this;
    }
    std::uint64_t Value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_value{0};
};

// The three overloads let Run read the final total the same way for a plain integer, an atomic and
// the racy counter.
std::uint64_t Value(std::uint64_t v) { return v; }
std::uint64_t Value(const std::atomic<std::uint64_t>& v) { return v.load(); }
std::uint64_t Value(const RacyCounter& v) { return v.Value(); }

// A job asks for m_addend to be added m_repeat times; with m_stop set it ends the worker that pops
// it, and the other two fields are not read.
struct Job {
    bool m_stop = false;
    std::int32_t m_addend = 0;
    std::uint32_t m_repeat = 0;
};

// m_ok means exact equality of the two totals. The unguarded run passes the totals on instead,
// since a lower total is acceptable there.
struct RunResult {
    bool m_ok = false;
    std::uint64_t m_total = 0;
    std::uint64_t m_expected = 0;
    std::string m_text;
};

// The lock and counter types select the variant under test, while the queue, the jobs and the
// accounting stay the same. The workers capture this, so the object has to outlive them.
template <class TLock, class TCounter>
class MtTest {
public:
    RunResult Run(int threads, std::int64_t durationMs) {
        std::vector<std::unique_ptr<Utils::IVirtualDestroy>> workers;
        for (int i = 0; i < threads; ++i) workers.push_back(Utils::ThreadRunFn([this] { WorkerLoop(); }, ""));

        const std::uint64_t expected = Produce(durationMs);
        // One stop job per worker is enough, because a worker returns on the first one it pops and
        // so cannot take a second.
        for (int i = 0; i < threads; ++i) m_queue.Push(Job{true, 0, 0});
        // The workers have to be finished before m_total is read: in the mutex variant it is a
        // plain integer, and Run reads it without taking the lock.
        for (auto& worker : workers) worker.reset();

        RunResult result;
        const std::uint64_t total = Value(m_total);
        result.m_ok = total == expected;
        result.m_total = total;
        result.m_expected = expected;
        std::string value = PlatformTests::GroupDigits(expected);
        if (!result.m_ok) value += Utils::FmtFormat("( vs {})", PlatformTests::GroupDigits(total));
        // 0x1p-64 is 2 to the power -64, so this is the share of the 64-bit range that the
        // expected sum fills; a sum of 2^63 would show as 50%.
        const double percent = static_cast<double>(expected) * 0x1p-64 * 100;
        result.m_text = Utils::FmtFormat("value {} ({:.2f}%); queue {}", value, percent, GetQueueStats());
        return result;
    }

private:
    void WorkerLoop() {
        for (;;) {
            auto item = m_queue.Pop(Platform::c_waitForever);
            ESS_ASSERT(item);
            const Job& job = item->first;
            if (job.m_stop) return;
            AddJob(job);
        }
    }

    void AddJob(const Job& job) {
        const auto addend = static_cast<std::uint64_t>(job.m_addend);
        if constexpr (std::is_same_v<TLock, Platform::Mutex>) {
            // The guard covers the whole loop, so a job costs one lock acquisition and not one for
            // each of its 10240 or more additions.
            Utils::LockGuard guard(m_lock);
            for (std::uint32_t i = 0; i < job.m_repeat; ++i) m_total += addend;
        } else {
            // Nothing is held here, so additions from different workers interleave one by one and
            // the result depends on the counter type alone.
            for (std::uint32_t i = 0; i < job.m_repeat; ++i) m_total += addend;
        }
    }

    // Pushes jobs until the duration has passed; the result is the sum they add up to.
    std::uint64_t Produce(std::int64_t durationMs) {
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t expected = 0;
        for (std::uint32_t i = 1;; ++i) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            // The time is checked before a job is made, so a duration of zero or less pushes
            // nothing and gives an expected sum of 0.
            if (std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000 >= durationMs) break;
            // Addends cycle through 1 to 4 and repeats through 10240 to 10255. For i = 1 the job
            // adds 2 10241 times, which puts 20482 into the expected sum.
            const Job job{false, static_cast<std::int32_t>((i & 3) + 1), (i & 15) + 10240};
            expected += static_cast<std::uint64_t>(job.m_addend) * job.m_repeat;
            m_queue.Push(job);
        }
        return expected;
    }

    // Reads the queue's counters on a helper thread and hands the text back through a captured
    // reference. Both text and done live on this stack frame, so the function must not go on to
    // use text before the helper has signalled.
    std::string GetQueueStats() {
        std::string text;
        Utils::ThreadSyncEvent done;
        auto reader = Utils::ThreadRunFn(
            [&] {
                const auto stats = m_queue.GetStats();
                text = Utils::FmtFormat("wr {}, rd {}, wrWait {}, maxSize {}", stats.wr, stats.rd, stats.wrWait,
                                        stats.maxSize);
                done.Ready();
            },
            "");
        static_cast<void>(done.Wait(Platform::c_waitForever));  // without limit: true once signalled
        TUT_ASSERT(!text.empty());
        return text;
    }

    Utils::MutexedQueue<Job> m_queue{256, 16};
    TLock m_lock;
    // The empty braces matter for the plain integer variant, which would otherwise start with an
    // indeterminate value.
    TCounter m_total{};
};

template <class TLock, class TCounter>
RunResult RunWorkload() {
    // Each workload gets a new object, so totals and queue counters do not carry over between
    // checks. Four workers consume while the calling thread produces for 1000 ms.
    auto test = std::make_unique<MtTest<TLock, TCounter>>();
    return test->Run(4, 1000);
}

void TestMutexed() {
    const RunResult res = RunWorkload<Platform::Mutex, std::uint64_t>();
    ESS_ASSERT(res.m_ok);
    Utils::FmtCout::Instance().Add(res.m_text.c_str());
}

// No lock is involved: += on std::atomic is a single read-modify-write, so the total must still be
// exact.
void TestAtomic() {
    const RunResult res = RunWorkload<MutexNull, std::atomic<std::uint64_t>>();
    ESS_ASSERT(res.m_ok);
    Utils::FmtCout::Instance().Add(res.m_text.c_str());
}

// Whether updates are lost depends on the machine; that none is ever gained does not.
void TestNoMutex() {
    // m_ok is deliberately not asserted here, because lost additions are a valid outcome; only the
    // bounds on the total are checked.
    const RunResult res = RunWorkload<MutexNull, RacyCounter>();
    PlatformTests::CheckUnguardedTotal(res.m_total, res.m_expected);
    Utils::FmtCout::Instance().Add(res.m_text.c_str());
}

void RegisterThreadingChecks() {
    TestFw2::Test::Register({nullptr, "/Platform/", "Threading-Mutex", TestMutexed, -99});
    TestFw2::Test::Register({nullptr, "/Platform/", "Threading-Atomic", TestAtomic, -99});
    TestFw2::Test::Register({nullptr, "/Platform/", "Threading-NoMutex", TestNoMutex, -99});
}

const Utils::DelayInit::Functor g_registration(RegisterThreadingChecks, "PlatformMultithreadedTest registration", 0);

}  // namespace
