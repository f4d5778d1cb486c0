#pragma once

#include "Platform/ThreadId.h"

namespace Utils {

// Remembers the thread that made it; Assert stops the process when called on another
// thread. A diagnostic for thread-confined objects, not a lock.
class ThreadContextChecker {
public:
    // Bound to the calling thread; the destructor asserts the thread too.
    ThreadContextChecker();
    // An unbound checker: Assert does nothing, Current is refused.
    struct Unbound {};
    explicit ThreadContextChecker(Unbound);
    // Bound to the calling thread, with or without the destruction check.
    explicit ThreadContextChecker(bool checkOnDestroy);
    ~ThreadContextChecker();

    bool Current() const;
    void Assert() const;

private:
    bool m_empty;
    Platform::ThreadId m_id;
    bool m_checkOnDestroy;
};

}  // namespace Utils
