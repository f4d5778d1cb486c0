/*
 * Checks the timed locking of the plain and the recursive mutex. The typed tests run the same
 * cases on both, with ForeignHolder keeping the lock on another thread, since a recursive mutex
 * would simply let its own thread in again. The remaining tests cover the counting of levels and
 * the arithmetic of deadlines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <thread>

#include "Platform/Mutex.h"

namespace {

using namespace std::chrono_literals;

// Holds a lock on another thread until released; every wait is bounded.
class ForeignHolder {
public:
    explicit ForeignHolder(Platform::details::ILockable& lock)
        : m_thread([this, &lock] {
              lock.Lock();
              m_locked.set_value();
              m_release.get_future().wait_for(30s);
              lock.Unlock();
          }) {
        // The constructor returns only after the other thread has the lock; otherwise a test could
        // try the mutex too early and get it.
        EXPECT_EQ(m_locked.get_future().wait_for(10s), std::future_status::ready);
    }
    ~ForeignHolder() {
        // Released before the join, or the join would wait out the thread's 30 seconds.
        m_release.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_locked;
    std::promise<void> m_release;
    // Declared last because members are built in this order and the thread uses both promises as
    // soon as it starts.
    std::thread m_thread;
};

template <class M>
class MutexTest : public testing::Test {};
using MutexTypes = testing::Types<Platform::Mutex, Platform::MutexRecursive>;
TYPED_TEST_SUITE(MutexTest, MutexTypes);

TYPED_TEST(MutexTest, TryLockWithZeroTakesAFreeLockAndFailsAtOnceOnAHeldOne) {
    TypeParam mutex;
    EXPECT_TRUE(mutex.TryLock(0));
    mutex.Unlock();
    ForeignHolder holder(mutex);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mutex.TryLock(0));
    // A negative time-out counts as zero.
    EXPECT_FALSE(mutex.TryLock(-5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TYPED_TEST(MutexTest, TryLockWithATimeOutWaitsAboutThatLongOnTheSteadyClock) {
    TypeParam mutex;
    ForeignHolder holder(mutex);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mutex.TryLock(50));
    // One millisecond of slack is left below the 50 requested.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 49ms);
}

// Three levels are taken and two given back, so another thread still fails; the third Unlock frees
// the mutex.
TEST(Mutex, TheRecursiveMutexCountsLevelsOfOneOwner) {
    Platform::MutexRecursive mutex;
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock(0));
    mutex.Lock();
    mutex.Unlock();
    mutex.Unlock();
    {
        auto other = std::async(std::launch::async, [&] { return mutex.TryLock(0); });
        EXPECT_FALSE(other.get());
    }
    mutex.Unlock();
    auto other = std::async(std::launch::async, [&] {
        const bool taken = mutex.TryLock(0);
        // Only the owning thread may unlock, so it is done here and not by the test's thread.
        if (taken) mutex.Unlock();
        return taken;
    });
    EXPECT_TRUE(other.get());
}

TEST(Mutex, AVeryLargeTimeOutSaturatesInsteadOfWrapping) {
    using Clock = std::chrono::steady_clock;
    // Adding this many milliseconds to the current time would overflow the clock's range, so the
    // result stops at its maximum. The 32-bit maximum, 2147483647 ms, is about 24.8 days and fits,
    // hence the check against 24 days.
    EXPECT_EQ(Platform::details::DeadlineAfterMs(std::numeric_limits<std::int64_t>::max()), Clock::time_point::max());
    const auto deadline = Platform::details::DeadlineAfterMs(std::numeric_limits<std::int32_t>::max());
    EXPECT_GT(deadline, Clock::now() + 24h * 24);
    Platform::Mutex mutex;
    EXPECT_TRUE(mutex.TryLock(std::numeric_limits<std::int32_t>::max()));
    mutex.Unlock();
}

}  // namespace
