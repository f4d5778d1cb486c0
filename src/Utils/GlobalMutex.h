#pragma once

namespace Utils {

// The process-wide Utils lock (recursive): serialises console lines, the reference count
// of the shared I/O context and the self-check runner. Waits without limit.
void GlobalMutexLock();
void GlobalMutexUnlock();

// Created right after GlobalMutexLock; releases the lock when the scope ends, also on an
// exception.
class GlobalMutexGuard {
public:
    GlobalMutexGuard() = default;
    ~GlobalMutexGuard() { GlobalMutexUnlock(); }
    GlobalMutexGuard(const GlobalMutexGuard&) = delete;
    GlobalMutexGuard& operator=(const GlobalMutexGuard&) = delete;
};

}  // namespace Utils
