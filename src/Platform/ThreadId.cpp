/*
 * Reads the kernel's thread id once per thread and hands it out as an unsigned pointer-sized
 * value, with a text form that adds the registered name when there is one.
 */
#include "Platform/ThreadId.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Utils/ThreadNames.h"

namespace Platform {

namespace {

// The id must survive the round trip through the pointer-sized value.
void ValidateThreadIdConversion(pid_t tid) {
    const ThreadId id = static_cast<ThreadId>(static_cast<std::uint32_t>(tid));
    if (tid <= 0 || static_cast<pid_t>(id) != tid) {
        std::fputs("SysValidateThreadIdConvertion\n", stderr);
        std::abort();
    }
}

}  // namespace

ThreadId GetCurrentThreadID() {
    static std::once_flag validated;
    // Cached per thread, so later calls make no system call. call_once runs the check on the first
    // calling thread, whose own tid is therefore the one examined.
    thread_local const pid_t tid = ::gettid();
    std::call_once(validated, [] { ValidateThreadIdConversion(tid); });
    return static_cast<ThreadId>(static_cast<std::uint32_t>(tid));
}

std::string ThreadIdToString(ThreadId id) { return std::to_string(id); }

std::string CurrentThreadText() {
    const ThreadId id = GetCurrentThreadID();
    const std::string name = Utils::ThreadNames::Instance().GetName(id);
    if (name.empty()) return ThreadIdToString(id);
    return name + " (" + ThreadIdToString(id) + ")";
}

}  // namespace Platform
