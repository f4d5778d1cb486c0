#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Mutex.h"

namespace Utils {

// A lock with a flag that tells, to any thread, whether a Locker holds it.
struct LockableWithFlag {
    explicit LockableWithFlag(Platform::details::ILockable& lockable) : m_pLockable(&lockable) {}

    Platform::details::ILockable* m_pLockable;
    std::atomic<std::int32_t> m_locked{0};  // 1 while a Locker holds the lock
};

// Holds the lock of a LockableWithFlag for a scope and keeps its flag.
class Locker {
public:
    explicit Locker(LockableWithFlag& lock) : m_pLock(&lock) {
        m_pLock->m_pLockable->Lock();
        m_pLock->m_locked.exchange(1);
    }

    virtual ~Locker() {
        m_pLock->m_locked.exchange(0);
        m_pLock->m_pLockable->Unlock();
    }

    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

private:
    LockableWithFlag* m_pLock;
};

}  // namespace Utils
