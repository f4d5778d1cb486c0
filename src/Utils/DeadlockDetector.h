#pragma once

#include <functional>
#include <string>

#include "Platform/ThreadId.h"

namespace Utils::DeadlockDetector {

// Registers that thread `from` waits in a synchronous call to thread `to`. A second
// registration of the same pair, or one while `to` waits for `from`, is fatal and names
// both threads. Returns the function that removes the registration (call it exactly once).
std::function<void()> RegisterBlock(Platform::ThreadId from, Platform::ThreadId to);

// The failure text: text + "; " + from's text + " -> " + to's text, a thread's text being
// its registered name + " (" + id + ")" or the id alone.
std::string FailureText(const std::string& text, Platform::ThreadId from, Platform::ThreadId to);

}  // namespace Utils::DeadlockDetector
