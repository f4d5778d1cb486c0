// Built-in check of mutex-guarded values: plain use, and many threads counting on one value.

#include <cstdint>
#include <list>
#include <memory>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/Mutexed.h"
#include "Utils/ThreadRunFn.h"

namespace {

struct Pair {
    int m_a = 0;
    int m_b = 0;
};

void SimpleUse() {
    Utils::Mutexed<std::unique_ptr<int>> owned(std::make_unique<int>(10));
    { auto p = owned.Lock(); }

    // The default-made Pair starts with both fields at 0, so the sum in the block below adds
    // nothing to m_a.
    Utils::Mutexed<Pair> pair;
    // The temporary lock lives until the semicolon, so it is gone before the block below locks
    // again.
    pair.Lock()->m_a = 1;
    {
        auto p = pair.Lock();
        p->m_a += p->m_b;
    }

    Utils::Mutexed<int> zero(0);
    Utils::Mutexed<int> one(1);
    zero = one;  // both share one body now
    *one.Lock() = 7;
    TUT_ASSERT(*zero.Lock() == 7);
}

void ManyThreads() {
    constexpr int c_threads = 512;
    constexpr int c_rounds = 1024;
    constexpr std::uint64_t c_start = 0xFFFFFF00;
    // Starts 0x100 below 2^32, so the count carries into the upper half while the threads run.
    Utils::Mutexed<std::uint64_t> value(c_start);
    {
        std::list<std::unique_ptr<Utils::IVirtualDestroy>> threads;
        for (int i = 0; i < c_threads; ++i) {
            // Each closure holds its own copy of value, but copies share one body, so all threads
            // count on the same number.
            threads.push_back(Utils::ThreadRunFn(
                [value] {
                    // Read, add and write all happen inside one full expression, under the one
                    // temporary lock.
                    for (int r = 0; r < c_rounds; ++r) ++*value.Lock();
                },
                "test"));
        }
    }  // joins every thread
    auto p = value.Lock();
    // 512 * 1024 is 0x80000, and 0xFFFFFF00 + 0x80000 gives 0x10007FF00.
    const std::uint64_t val = 0x10007FF00;
    TUT_ASSERT(*p == val);
}

}  // namespace

namespace UtilsTests {

void MutexedTest() {
    SimpleUse();
    ManyThreads();
}

}  // namespace UtilsTests
