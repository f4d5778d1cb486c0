#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// A pointer-sized value holding the operating system's thread id (gettid()).
// Ids are compared for equality only; their text is the unsigned decimal value.
using ThreadId = std::uintptr_t;

ThreadId GetCurrentThreadID();
std::string ThreadIdToString(ThreadId id);

// The calling thread's registered name + " (" + id + ")", or the id alone.
std::string CurrentThreadText();

}  // namespace Platform
