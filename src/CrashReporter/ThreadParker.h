#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace CrashReporter {

// Stops every other thread of the process for a moment (a dump that copies their stacks, a
// code patch that must not be executed half-written): each one is sent a real-time signal
// whose handler records the thread's registers and waits until it is released. Threads
// that block the signal, or do not answer within the time-out, are left running and are
// not listed. One parking at a time in the process; never called from a signal handler.
class ThreadParker {
public:
    static constexpr std::size_t c_maxThreads = 256;
    static constexpr std::size_t c_registerCount = 23;  // x86-64 gregs, the kernel's order

    struct Parked {
        pid_t m_tid = 0;
        std::array<std::uint64_t, c_registerCount> m_registers{};
        // Where the thread continues when released; its own instruction pointer unless moved.
        std::uint64_t m_resumePc = 0;
        std::uint64_t Pc() const;
        std::uint64_t Sp() const;
    };

    // Parks the others; answerTimeoutMs bounds the wait for each thread's answer.
    explicit ThreadParker(std::uint32_t answerTimeoutMs = 500);
    // Releases them (and moves the instruction pointers that were changed).
    ~ThreadParker();
    ThreadParker(const ThreadParker&) = delete;
    ThreadParker& operator=(const ThreadParker&) = delete;

    std::size_t Count() const { return m_count; }
    Parked& At(std::size_t index);

private:
    std::size_t m_count = 0;
};

}  // namespace CrashReporter
