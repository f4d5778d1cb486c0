/*
 * Checks guards that act when a scope ends: one runs a function, one releases a lock, and one
 * releases a lock that also carries a flag showing it is held. Recording locks reveal the order of
 * calls within a single thread, while a real mutex is probed from a second thread. That thread is
 * joined inside the guarded scope, so its attempt falls while the lock is held.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AbortProcess.h"
#include "Platform/Mutex.h"
#include "Support/AssertionCatcher.h"
#include "Utils/FuncRAII.h"
#include "Utils/LockGuard.h"
#include "Utils/Locker.h"

namespace {

using testing::ElementsAre;

TEST(FuncRAII, RunsItsFunctionOnceHoweverTheScopeEnds) {
    int runs = 0;
    { Utils::FuncRAII guard([&] { ++runs; }); }
    EXPECT_EQ(runs, 1);
    try {
        // Unwinding destroys the guard before the catch block is entered, so the count is already
        // 2 there.
        Utils::FuncRAII guard([&] { ++runs; });
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 2);
}

TEST(FuncRAII, AResetGuardRunsNothing) {
    int runs = 0;
    {
        Utils::FuncRAIIReset guard([&] { ++runs; });
        // Cancels the function for good; the block below shows that the same kind of guard does
        // run it when not reset.
        guard.Reset();
    }
    EXPECT_EQ(runs, 0);
    { Utils::FuncRAIIReset guard([&] { ++runs; }); }
    EXPECT_EQ(runs, 1);
}

// An empty function is refused when the guard is built, not when the scope ends.
TEST(FuncRAII, AGuardAroundNothingIsAnAssertion) {
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { Utils::FuncRAII guard(nullptr); }), L"m_fn");
}

// Records its calls; also what the Locker flag read at each of them.
class CountingLockable {
public:
    void Lock() { m_calls.push_back("Lock"); }
    void Unlock() {
        // Recorded before the possible throw, so a failing unlock is still listed.
        m_calls.push_back("Unlock");
        if (m_throwOnUnlock) throw std::runtime_error("unlock failed");
    }
    std::vector<std::string> m_calls;
    bool m_throwOnUnlock = false;
};

TEST(LockGuard, LocksOnceAndUnlocksOnce) {
    CountingLockable lockable;
    {
        Utils::LockGuard guard(lockable);
        EXPECT_THAT(lockable.m_calls, ElementsAre("Lock"));
    }
    EXPECT_THAT(lockable.m_calls, ElementsAre("Lock", "Unlock"));
}

Utils::LockGuard TakeLock(CountingLockable& lockable) { return Utils::LockGuard(lockable); }

TEST(LockGuard, AGuardReturnedByValueHoldsTheLockUntilTheCallerIsDone) {
    CountingLockable lockable;
    {
        Utils::LockGuard held = TakeLock(lockable);
        EXPECT_THAT(lockable.m_calls, ElementsAre("Lock"));
        // The lock passes to the new guard. Both objects end with this block, and a second Unlock
        // in the list would mean that the old one had still released it.
        Utils::LockGuard moved(std::move(held));
        EXPECT_THAT(lockable.m_calls, ElementsAre("Lock"));
    }
    EXPECT_THAT(lockable.m_calls, ElementsAre("Lock", "Unlock"));
}

TEST(LockGuard, HoldsAPlatformMutexAgainstOtherThreads) {
    Platform::Mutex mutex;
    // Starts as true, so a false result proves that the thread ran and was turned away.
    bool otherGotIt = true;
    {
        Utils::LockGuard guard(mutex);
        std::thread([&] { otherGotIt = mutex.TryLock(0); }).join();
    }
    EXPECT_FALSE(otherGotIt);
    // The successful attempt takes the mutex, so it must be unlocked again before it is destroyed.
    EXPECT_TRUE(mutex.TryLock(0));
    mutex.Unlock();
}

// The exception leaves Unlock while the guard is being destroyed. The process ends with the fatal
// code, after a report that names the guard, the exception type and its text.
TEST(LockGuardDeathTest, AnUnlockThatThrowsStopsTheProcess) {
    EXPECT_EXIT(
        {
            CountingLockable lockable;
            lockable.m_throwOnUnlock = true;
            Utils::LockGuard guard(lockable);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode),
        "Halt on unexpected exception at location Utils::LockGuard\n.*Exception type 'std::runtime_error' info "
        "'unlock failed'");
}

// Records the flag each time the lock is taken or released.
class FlagWatchingLock : public Platform::details::ILockable {
public:
    void Lock() override { m_flagSeen.push_back(m_pWatched->m_locked.load()); }
    void Unlock() override { m_flagSeen.push_back(m_pWatched->m_locked.load()); }
    bool TryLock(std::int32_t) override { return true; }

    // Must be set before the first Lock or Unlock, since both read the flag through it.
    Utils::LockableWithFlag* m_pWatched = nullptr;
    std::vector<int> m_flagSeen;
};

// The flag is set after Lock and cleared before Unlock, so a set flag implies a held lock. The
// reverse does not hold: for a moment at either end the lock is held and the flag is 0.
TEST(Locker, TheFlagIsSetOnlyWhileTheLockIsHeld) {
    FlagWatchingLock lock;
    Utils::LockableWithFlag withFlag(lock);
    // The two objects refer to each other, so this link can be made only after both exist.
    lock.m_pWatched = &withFlag;
    EXPECT_EQ(withFlag.m_locked.load(), 0);
    {
        Utils::Locker locker(withFlag);
        EXPECT_EQ(withFlag.m_locked.load(), 1);
    }
    EXPECT_EQ(withFlag.m_locked.load(), 0);
    // At Lock the flag was still clear; at Unlock it was already clear again.
    EXPECT_THAT(lock.m_flagSeen, ElementsAre(0, 0));
}

TEST(Locker, ExcludesOtherThreads) {
    Platform::Mutex mutex;
    Utils::LockableWithFlag withFlag(mutex);
    // -1 is neither flag value used here, so 1 can only come from the thread's own reading.
    int otherSaw = -1;
    bool otherGotIt = true;
    {
        Utils::Locker locker(withFlag);
        std::thread([&] {
            otherSaw = withFlag.m_locked.load();
            otherGotIt = mutex.TryLock(0);
        }).join();
    }
    EXPECT_EQ(otherSaw, 1);
    EXPECT_FALSE(otherGotIt);
}

}  // namespace
