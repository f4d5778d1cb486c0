#pragma once

#include <functional>
#include <utility>

namespace Utils {

// Holds a lock for a scope: locks in the constructor, unlocks in the destructor. An
// unlock that throws stops the process. May be returned by value; the lock is then
// released once, when the last holder goes out of scope.
class LockGuard {
public:
    // Any object with Lock() and Unlock(), such as the Platform mutexes.
    template <class Lockable>
    explicit LockGuard(Lockable& lockable) {
        lockable.Lock();
        m_unlock = [&lockable] { lockable.Unlock(); };
    }

    ~LockGuard();

    LockGuard(LockGuard&& other) noexcept : m_unlock(std::exchange(other.m_unlock, nullptr)) {}
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    LockGuard& operator=(LockGuard&&) = delete;

private:
    std::function<void()> m_unlock;  // empty when the guard holds nothing
};

}  // namespace Utils
