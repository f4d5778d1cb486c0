/*
 * Compares the calling thread's id with the one stored at construction; the destructor repeats the
 * comparison only when that was chosen at construction.
 */
#include "Utils/ThreadContextChecker.h"

#include "ESS/Assert.h"

namespace Utils {

ThreadContextChecker::ThreadContextChecker() : ThreadContextChecker(true) {}

ThreadContextChecker::ThreadContextChecker(Unbound) : m_empty(true), m_id(0), m_checkOnDestroy(false) {}

ThreadContextChecker::ThreadContextChecker(bool checkOnDestroy)
    : m_empty(false), m_id(Platform::GetCurrentThreadID()), m_checkOnDestroy(checkOnDestroy) {}

ThreadContextChecker::~ThreadContextChecker() {
    if (m_checkOnDestroy) Assert();
}

bool ThreadContextChecker::Current() const {
    ESS_ASSERT(!m_empty);
    return Platform::GetCurrentThreadID() == m_id;
}

void ThreadContextChecker::Assert() const {
    // Must come before Current, which itself asserts on an unbound checker.
    if (m_empty) return;
    ESS_ASSERT(Current());
}

}  // namespace Utils
