#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "Utils/IBasicInterface.h"

namespace Platform {
namespace details {

// The one locking interface of the program.
class ILockable : public Utils::IBasicInterface {
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // ms > 0: tries until the steady-clock deadline; ms <= 0: one attempt.
    [[nodiscard]] virtual bool TryLock(std::int32_t ms) = 0;

    // Standard lockable names, so std::lock_guard and std::unique_lock work too.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(0); }
};

// The steady-clock deadline ms milliseconds from now, saturated instead of wrapping.
std::chrono::steady_clock::time_point DeadlineAfterMs(std::int64_t ms);

template <class M>
class BaseMutex final : public ILockable {
public:
    void Lock() override { m_mutex.lock(); }
    void Unlock() override { m_mutex.unlock(); }
    [[nodiscard]] bool TryLock(std::int32_t ms) override {
        if (ms <= 0) return m_mutex.try_lock();
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer does not see locks taken by pthread_mutex_clocklock: poll instead.
        const auto deadline = DeadlineAfterMs(ms);
        while (!m_mutex.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
#else
        return m_mutex.try_lock_until(DeadlineAfterMs(ms));
#endif
    }

private:
    M m_mutex;
};

}  // namespace details

// Owns a lockable over the standard timed mutex (not recursive).
template <class M>
class OwnedMutex : public details::ILockable {
public:
    OwnedMutex() : m_impl(std::make_unique<details::BaseMutex<M>>()) {}
    void Lock() override { m_impl->Lock(); }
    void Unlock() override { m_impl->Unlock(); }
    [[nodiscard]] bool TryLock(std::int32_t ms) override { return m_impl->TryLock(ms); }
    details::ILockable& Lockable() { return *m_impl; }

private:
    std::unique_ptr<details::BaseMutex<M>> m_impl;
};

using Mutex = OwnedMutex<std::timed_mutex>;
using MutexRecursive = OwnedMutex<std::recursive_timed_mutex>;

}  // namespace Platform
